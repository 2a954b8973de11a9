// The character, string and integer conversions of the format engine, and
// the emission of their text with fill, sign and prefix.
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <type_traits>

#include "conversions.h"
#include "format_internal.h"

namespace cmdlink::checked {
namespace {

constexpr wchar_t kWideNull[] = L"(null)";
constexpr char kNarrowNull[] = "(null)";
constexpr char kNilPointer[] = "(nil)";

// Scratch for one multibyte sequence: glibc's MB_LEN_MAX and one more.
constexpr int kMultibyteScratch = 17;

[[gnu::noinline]] void WriteWide(const SecFormatAttr &attr, SecFormatWriter &out)
{
    const int saved = errno; // a character without a multibyte form sets it
    for (int i = 0; i < attr.textLength && !out.Stopped(); ++i) {
        char scratch[kMultibyteScratch] = {};
        const int n = SecWctombLocal(scratch, attr.text.wide[i]);
        if (n < 1 || n > MB_LEN_MAX) {
            errno = saved;
            out.Invalidate();
            return;
        }
        out.Write(scratch, n);
    }
}

// Fill, prefix, zeros, text, trailing fill: each one piece for the writer.
[[gnu::noinline]] void WritePadded(SecFormatAttr &attr, SecFormatWriter &out, int fill)
{
    const int justify = attr.flags & (SEC_FLAG_LEFT | SEC_FLAG_ZERO);
    if (fill > 0 && justify == 0) {
        out.Fill(' ', fill);
    }
    if (attr.prefixLength > 0) {
        out.Write(attr.prefix, attr.prefixLength);
    }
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

// Most conversions are a narrow text alone: that is one piece.
inline void WriteText(SecFormatAttr &attr, SecFormatWriter &out)
{
    const int fill = attr.fieldWidth - attr.prefixLength - attr.textLength;
    attr.fillCount = fill;
    if (__builtin_expect(fill <= 0 && attr.prefixLength == 0 && attr.textIsWide == 0, 1)) {
        out.Write(attr.text.narrow, attr.textLength);
    } else {
        WritePadded(attr, out, fill);
    }
}

bool IsWide(const SecFormatAttr &attr)
{
    return (attr.flags & (SEC_FLAG_LONG | SEC_FLAG_WIDE)) != 0;
}

// Digits of magnitude in front of end, in the given power-of-two radix.
template <unsigned Shift>
char *PowerOfTwoDigits(char *end, uint64_t magnitude, const char *digits)
{
    constexpr uint64_t mask = (uint64_t{1} << Shift) - 1;
    while (magnitude != 0) {
        *--end = digits[magnitude & mask];
        magnitude >>= Shift;
    }
    return end;
}

// "00" to "99": decimal digits come two at a time, halving the divisions.
constexpr struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (std::size_t i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} kDigitPairs;

char *PutPair(char *end, unsigned pair)
{
    end -= 2;
    __builtin_memcpy(end, &kDigitPairs.text[2 * static_cast<std::size_t>(pair)], 2);
    return end;
}

// 32-bit division is cheaper; four digits a step, then two, then one.
[[gnu::always_inline]] inline char *DecimalDigits32(char *end, uint32_t m)
{
    while (m >= 10000) {
        const uint32_t rest = m % 10000;
        m /= 10000;
        end = PutPair(end, rest % 100);
        end = PutPair(end, rest / 100);
    }
    if (m >= 100) {
        end = PutPair(end, m % 100);
        m /= 100;
    }
    if (m >= 10) {
        return PutPair(end, m);
    }
    if (m != 0) {
        *--end = static_cast<char>('0' + m);
    }
    return end;
}

char *DecimalDigits(char *end, uint64_t magnitude)
{
    while (magnitude > UINT32_MAX) {
        const auto pair = static_cast<unsigned>(magnitude % 100);
        magnitude /= 100;
        end = PutPair(end, pair);
    }
    return DecimalDigits32(end, static_cast<uint32_t>(magnitude));
}

} // namespace

void SecConvertChar(SecFormatAttr &attr, int value, SecFormatWriter &out)
{
    attr.flags &= ~SEC_FLAG_ZERO; // characters are filled with spaces only
    attr.textLength = 1;
    if (IsWide(attr)) {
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
        attr.textLength = SecClampLength(precision < 0 ? std::wcslen(text)
                                                       : ::wcsnlen(text, static_cast<size_t>(precision)));
    } else {
        const char *text = value != nullptr ? static_cast<const char *>(value) : kNarrowNull;
        attr.text.narrow = text;
        attr.textIsWide = 0;
        // Bounded by the precision: the string need not be terminated within it.
        attr.textLength =
            SecClampLength(precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(precision)));
    }
    WriteText(attr, out);
}

namespace {

// The low bits of an integer argument as a value of type Signed, or of its
// unsigned twin, widened to 64 bits again.
template <typename Signed>
[[gnu::always_inline]] inline uint64_t Narrowed(uint64_t bits, bool isSigned)
{
    using Unsigned = std::make_unsigned_t<Signed>;
    return isSigned ? static_cast<uint64_t>(static_cast<Signed>(bits)) : static_cast<Unsigned>(bits);
}

void ConvertIntegerInFull(SecFormatAttr &attr, uint64_t bits, SecFormatWriter &out)
{
    constexpr int kWideValue =
        SEC_FLAG_LONG | SEC_FLAG_LONGLONG | SEC_FLAG_I64 | SEC_FLAG_PTRDIFF | SEC_FLAG_SIZE | SEC_FLAG_INTMAX;
    // The record's fields are read once: the digit stores below go through
    // char pointers, after which the compiler would read them again.
    int flags = attr.flags;
    int prefixLength = attr.prefixLength;
    const int precision = attr.precision;
    const int fieldWidth = attr.fieldWidth;
    const bool isSigned = (flags & SEC_FLAG_SIGNED) != 0;

    char *const buffer = attr.convertBuffer;
    char *const end = buffer + SEC_CONVERT_BUFFER_SIZE;
    char *text = end;

    // The value table; the parser already read 64 bits or an int. l, ll and
    // I64 win over hh and h, which win over j, z and t.
    uint64_t value = bits;
    if ((flags & (SEC_FLAG_I64 | SEC_FLAG_LONGLONG | SEC_FLAG_LONG)) == 0) {
        if ((flags & SEC_FLAG_CHAR) != 0) {
            value = Narrowed<int8_t>(bits, isSigned);
        } else if ((flags & SEC_FLAG_SHORT) != 0) {
            value = Narrowed<int16_t>(bits, isSigned);
        } else if ((flags & (SEC_FLAG_PTRDIFF | SEC_FLAG_SIZE | SEC_FLAG_INTMAX)) == 0) {
            value = Narrowed<int32_t>(bits, isSigned);
        }
    }

    uint64_t magnitude = value;
    if (isSigned && static_cast<int64_t>(value) < 0) {
        flags |= SEC_FLAG_NEGATIVE;
        magnitude = 0 - value;
    }
    if ((flags & kWideValue) == 0) {
        magnitude = static_cast<uint32_t>(magnitude);
    }

    if (magnitude == 0) {
        prefixLength = 0; // no 0x for zero
    } else if (attr.radix == 10) {
        text = DecimalDigits(end, magnitude);
    } else if (attr.radix == 16) {
        text = PowerOfTwoDigits<4>(end, magnitude, attr.digits);
    } else {
        text = PowerOfTwoDigits<3>(end, magnitude, attr.digits);
    }

    int minimum = 1;
    if (precision >= 0) {
        if ((flags & SEC_FLAG_POINTER) == 0) {
            flags &= ~SEC_FLAG_ZERO; // a precision turns zero fill off
        }
        minimum = precision < SEC_CONVERT_BUFFER_SIZE ? precision : SEC_CONVERT_BUFFER_SIZE;
    }
    while (end - text < minimum) {
        *--text = '0';
    }
    if ((flags & SEC_FLAG_FORCE_OCTAL) != 0 && (text == end || *text != '0')) {
        *--text = '0';
    }
    int textLength = static_cast<int>(end - text);

    // A set-up that asked for 0x has stored it; prefixLength says which.
    char prefix0 = prefixLength > 0 ? attr.prefix[0] : '\0';
    const char prefix1 = prefixLength > 1 ? attr.prefix[1] : '\0';
    if (isSigned) {
        if ((flags & (SEC_FLAG_NEGATIVE | SEC_FLAG_SIGN | SEC_FLAG_SPACE)) != 0) {
            prefix0 = (flags & SEC_FLAG_NEGATIVE) != 0 ? '-' : (flags & SEC_FLAG_SIGN) != 0 ? '+' : ' ';
            prefixLength = 1;
        }
    }
    if ((flags & SEC_FLAG_POINTER) != 0 && value == 0) {
        text = const_cast<char *>(kNilPointer); // only read
        textLength = 5;
        flags &= ~SEC_FLAG_ZERO;
    } else if (prefixLength > 0 && text - buffer >= prefixLength &&
               ((flags & (SEC_FLAG_ZERO | SEC_FLAG_LEFT)) != SEC_FLAG_ZERO ||
                fieldWidth <= prefixLength + textLength)) {
        // No zeros go between sign or 0x and the digits: one piece instead of two.
        text -= prefixLength;
        text[0] = prefix0;
        if (prefixLength == 2) {
            text[1] = prefix1;
        }
        textLength += prefixLength;
        prefixLength = 0;
    }
    attr.prefix[0] = prefix0;
    attr.prefixLength = prefixLength;
    attr.text.narrow = text;
    attr.textLength = textLength;
    attr.textIsWide = 0;
    attr.flags = flags;
    WriteText(attr, out);
}

} // namespace

void SecConvertInteger(SecFormatAttr &attr, uint64_t bits, SecFormatWriter &out)
{
    ConvertIntegerInFull(attr, bits, out);
}

void SecConvertPlainInteger(SecFormatAttr &attr, unsigned char conversion, unsigned int bits,
                            SecFormatWriter &out)
{
    char *const end = attr.convertBuffer + SEC_CONVERT_BUFFER_SIZE;
    char *text = end;
    uint32_t m = bits;
    const bool negative = conversion == SEC_CONVERSION_SIGNED && static_cast<int32_t>(m) < 0;
    m = negative ? 0U - m : m;
    if (m == 0) {
        *--text = '0';
    } else {
        switch (conversion) {
        case SEC_CONVERSION_SIGNED:
        case SEC_CONVERSION_UNSIGNED:
            text = DecimalDigits32(end, m);
            break;
        case SEC_CONVERSION_OCTAL:
            text = PowerOfTwoDigits<3>(end, m, kLowerDigits);
            break;
        case SEC_CONVERSION_HEX:
            text = PowerOfTwoDigits<4>(end, m, kLowerDigits);
            break;
        default: // SEC_CONVERSION_HEX_UPPER
            text = PowerOfTwoDigits<4>(end, m, kUpperDigits);
            break;
        }
    }
    if (negative) {
        *--text = '-';
    }
    out.Write(text, static_cast<int>(end - text));
}

} // namespace cmdlink::checked
