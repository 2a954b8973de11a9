// The character, string and integer conversions of the format engine, and
// the emission of their text with fill, sign and prefix.
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "checked_internal.h"
#include "format_conversions.h"

namespace cmdlink::checked {
namespace {

// Turns one fetched argument into text and hands it to the writer with its padding. The three
// converters each leave a text pointer, a length and a wide mark in the shared record, and all end
// in WriteText, which reads these with the flags, the field width and the prefix. The text may lie
// in the caller's string, in a constant here or in the record's own buffer, so the record must
// stay in place until the output is done. Integers also need the radix, digit table and prefix
// that SecSetUpInteger stores beforehand.
constexpr wchar_t kWideNull[] = L"(null)";
constexpr char kNarrowNull[] = "(null)";
constexpr char kNilPointer[] = "(nil)";

// Scratch for one multibyte sequence: glibc's MB_LEN_MAX and one more.
constexpr int kMultibyteScratch = 17;

// Converts and writes one character at a time. textLength counts wide characters, not bytes, so a
// character of three bytes in a field of 5 gets four fills and takes 7 bytes.
void WriteWide(const SecFormatAttr &attr, SecFormatWriter &out)
{
    const int saved = errno; // a character without a multibyte form sets it
    for (int i = 0; i < attr.textLength && !out.Stopped(); ++i) {
        char scratch[kMultibyteScratch] = {};
        const int n = SecWctombLocal(scratch, attr.text.wide[i]);
        if (n < 1) {
            errno = saved;
            out.Invalidate();
            return;
        }
        out.Write(scratch, n);
    }
}

// Fill, prefix, zeros, text, trailing fill: each one piece for the writer.
void WriteText(SecFormatAttr &attr, SecFormatWriter &out)
{
    // Zero or negative when the text fills the field. The tests below keep a negative count from
    // Fill, which would accept it and move its cursor backwards.
    const int fill = attr.fieldWidth - attr.prefixLength - attr.textLength;
    attr.fillCount = fill;
    // With both flags set neither leading branch matches, so left alignment wins over zeros.
    const int justify = attr.flags & (SEC_FLAG_LEFT | SEC_FLAG_ZERO);
    if (fill > 0 && justify == 0) {
        out.Fill(' ', fill);
    }
    if (attr.prefixLength > 0) {
        out.Write(attr.prefix, attr.prefixLength);
    }
    // Zeros follow the prefix: -42 in a zero-filled field of 6 has a fill of 3 and gives -00042.
    if (fill > 0 && justify == SEC_FLAG_ZERO) {
        out.Fill('0', fill);
    }
    if (attr.textIsWide != 0) {
        WriteWide(attr, out);
    } else {
        out.Write(attr.text.narrow, attr.textLength);
    }
    if (fill > 0 && (justify & SEC_FLAG_LEFT) != 0) {
        out.Fill(' ', fill);
    }
}

bool IsWide(const SecFormatAttr &attr)
{
    return (attr.flags & (SEC_FLAG_LONG | SEC_FLAG_WIDE)) != 0;
}

// Lengths beyond INT_MAX cannot fit any destination; they are cut anyway.
int ClampLength(size_t length)
{
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// Digits of magnitude in front of end, in the given power-of-two radix.
template <unsigned Shift>
char *PowerOfTwoDigits(char *end, uint64_t magnitude, const char *digits)
{
    constexpr uint64_t mask = (uint64_t{1} << Shift) - 1;
    // Zero yields no digits at all; the caller's minimum length supplies its 0.
    while (magnitude != 0) {
        *--end = digits[magnitude & mask];
        magnitude >>= Shift;
    }
    return end;
}

char *DecimalDigits(char *end, uint64_t magnitude)
{
    // Once this loop ends the rest fits 32 bits, so the narrowing below loses nothing.
    while (magnitude > UINT32_MAX) {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    // 32-bit division is cheaper; most values end up here at once.
    for (auto m = static_cast<uint32_t>(magnitude); m != 0; m /= 10) {
        *--end = static_cast<char>('0' + m % 10);
    }
    return end;
}

} // namespace

void SecConvertChar(SecFormatAttr &attr, int value, SecFormatWriter &out)
{
    attr.flags &= ~SEC_FLAG_ZERO; // characters are filled with spaces only
    attr.textLength = 1;
    if (IsWide(attr)) {
        // Placement new starts a wchar_t's lifetime inside the char buffer, which must be aligned
        // for one.
        attr.text.wide = ::new (static_cast<void *>(attr.convertBuffer)) wchar_t(static_cast<wchar_t>(value));
        attr.textIsWide = 1;
    } else {
        attr.convertBuffer[0] = static_cast<char>(value);
        attr.text.narrow = attr.convertBuffer;
        attr.textIsWide = 0;
    }
    WriteText(attr, out);
}

void SecConvertString(SecFormatAttr &attr, const void *value, SecFormatWriter &out)
{
    attr.flags &= ~SEC_FLAG_ZERO;
    const int precision = attr.precision;
    if (IsWide(attr)) {
        const wchar_t *text = value != nullptr ? static_cast<const wchar_t *>(value) : kWideNull;
        attr.text.wide = text;
        attr.textIsWide = 1;
        attr.textLength = ClampLength(precision < 0 ? std::wcslen(text)
                                                    : ::wcsnlen(text, static_cast<size_t>(precision)));
    } else {
        const char *text = value != nullptr ? static_cast<const char *>(value) : kNarrowNull;
        attr.text.narrow = text;
        attr.textIsWide = 0;
        // Bounded by the precision: the string need not be terminated within it.
        attr.textLength = ClampLength(precision < 0 ? std::strlen(text)
                                                    : strnlen(text, static_cast<size_t>(precision)));
    }
    WriteText(attr, out);
}

void SecConvertInteger(SecFormatAttr &attr, uint64_t bits, SecFormatWriter &out)
{
    constexpr int kWideValue = SEC_FLAG_LONG | SEC_FLAG_LONGLONG | SEC_FLAG_I64 | SEC_FLAG_PTRDIFF |
                               SEC_FLAG_SIZE | SEC_FLAG_INTMAX;
    int flags = attr.flags;
    const bool isSigned = (flags & SEC_FLAG_SIGNED) != 0;

    // The value table; the parser already read 64 bits or an int.
    uint64_t value;
    // Signed cases widen through int64 sign extension, so an int -1 that arrived as 0xFFFFFFFF is
    // seen as negative below. With hh, 200 becomes -56.
    if ((flags & (SEC_FLAG_I64 | SEC_FLAG_LONGLONG | SEC_FLAG_LONG)) != 0) {
        value = bits;
    } else if ((flags & SEC_FLAG_CHAR) != 0) {
        value = isSigned ? static_cast<uint64_t>(static_cast<int8_t>(bits)) : static_cast<uint8_t>(bits);
    } else if ((flags & SEC_FLAG_SHORT) != 0) {
        value = isSigned ? static_cast<uint64_t>(static_cast<int16_t>(bits)) : static_cast<uint16_t>(bits);
    } else if ((flags & (SEC_FLAG_PTRDIFF | SEC_FLAG_SIZE | SEC_FLAG_INTMAX)) != 0) {
        value = bits;
    } else {
        value = isSigned ? static_cast<uint64_t>(static_cast<int32_t>(bits)) : static_cast<uint32_t>(bits);
    }

    uint64_t magnitude = value;
    if (isSigned && static_cast<int64_t>(value) < 0) {
        flags |= SEC_FLAG_NEGATIVE;
        // Unsigned subtraction also handles the lowest int64, whose magnitude of 2^63 has no
        // signed form.
        magnitude = 0 - value;
    }
    if ((flags & kWideValue) == 0) {
        magnitude = static_cast<uint32_t>(magnitude);
    }

    // Digits are stored downwards from here, without a terminator, since the length is carried
    // separately.
    char *const end = attr.convertBuffer + SEC_CONVERT_BUFFER_SIZE;
    char *text = end;
    if (magnitude == 0) {
        attr.prefixLength = 0; // no 0x for zero
    } else if (attr.radix == 10) {
        text = DecimalDigits(end, magnitude);
    } else if (attr.radix == 16) {
        text = PowerOfTwoDigits<4>(end, magnitude, attr.digits);
    } else {
        text = PowerOfTwoDigits<3>(end, magnitude, attr.digits);
    }

    int minimum = 1;
    if (attr.precision >= 0) {
        // SecSetUpInteger gives every pointer a precision of 0, which must not cost it the zero
        // fill.
        if ((flags & SEC_FLAG_POINTER) == 0) {
            flags &= ~SEC_FLAG_ZERO; // a precision turns zero fill off
        }
        // The cap keeps the zero loop inside the buffer. Precision 0 leaves the value 0 without
        // any text.
        minimum = attr.precision < SEC_CONVERT_BUFFER_SIZE ? attr.precision : SEC_CONVERT_BUFFER_SIZE;
    }
    while (end - text < minimum) {
        *--text = '0';
    }
    // Adds a zero only where none leads: 8 becomes 010, but with precision 5 it stays 00010.
    if ((flags & SEC_FLAG_FORCE_OCTAL) != 0 && (text == end || *text != '0')) {
        *--text = '0';
    }
    attr.text.narrow = text;
    attr.textLength = static_cast<int>(end - text);
    attr.textIsWide = 0;

    if (isSigned) {
        char sign = '\0';
        if ((flags & SEC_FLAG_NEGATIVE) != 0) {
            sign = '-';
        } else if ((flags & SEC_FLAG_SIGN) != 0) {
            sign = '+';
        } else if ((flags & SEC_FLAG_SPACE) != 0) {
            sign = ' ';
        }
        if (sign != '\0') {
            attr.prefix[0] = sign;
            attr.prefixLength = 1;
        }
    }
    // A null pointer has neither digits nor prefix by now, so this text stands alone, padded with
    // spaces.
    if ((flags & SEC_FLAG_POINTER) != 0 && value == 0) {
        attr.text.narrow = kNilPointer;
        attr.textLength = 5;
        flags &= ~SEC_FLAG_ZERO;
    }
    // WriteText picks the fill from the record, so the local flags must be stored first.
    attr.flags = flags;
    WriteText(attr, out);
}

} // namespace cmdlink::checked
