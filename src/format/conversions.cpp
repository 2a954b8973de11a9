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

namespace cmdlink::format {
namespace {

constexpr wchar_t kWideNull[] = L"(null)";
constexpr char kNarrowNull[] = "(null)";
constexpr char kNilPointer[] = "(nil)";

// Scratch for one multibyte sequence: glibc's MB_LEN_MAX and one more.
constexpr int kMultibyteScratch = 17;

[[gnu::noinline]] void WriteWide(const SecFormatAttr &attr, Writer &out)
{
    const int saved = errno; // a character without a multibyte form sets it
    for (int i = 0; i < attr.textLength && !out.Stopped(); ++i) {
        char scratch[kMultibyteScratch] = {};
        const int n = WctombLocal(scratch, attr.text.wide[i]);
        if (n < 1 || n > MB_LEN_MAX) {
            errno = saved;
            out.Invalidate();
            return;
        }
        out.Write(scratch, n);
    }
}

// Fill, prefix, zeros, text, trailing fill: each one piece for the writer.
[[gnu::noinline]] void WritePadded(SecFormatAttr &attr, Writer &out, int fill)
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
inline void WriteText(SecFormatAttr &attr, Writer &out)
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

void ConvertChar(SecFormatAttr &attr, int value, Writer &out)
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

void ConvertString(SecFormatAttr &attr, const void *value, Writer &out)
{
    attr.flags &= ~SEC_FLAG_ZERO;
    const int precision = attr.precision;
    if (IsWide(attr)) {
        const wchar_t *text = value != nullptr ? static_cast<const wchar_t *>(value) : kWideNull;
        attr.text.wide = text;
        attr.textIsWide = 1;
        attr.textLength =
            ClampLength(precision < 0 ? std::wcslen(text) : ::wcsnlen(text, static_cast<size_t>(precision)));
    } else {
        const char *text = value != nullptr ? static_cast<const char *>(value) : kNarrowNull;
        attr.text.narrow = text;
        attr.textIsWide = 0;
        // Bounded by the precision: the string need not be terminated within it.
        attr.textLength =
            ClampLength(precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(precision)));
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

// The argument's value at the size its length modifiers give; the parser
// read 64 bits for a 64-bit value and an int for the others.
[[gnu::always_inline]] inline uint64_t ValueAtSize(uint64_t bits, int flags)
{
    const bool isSigned = (flags & SEC_FLAG_SIGNED) != 0;
    switch (IntegerSizeOf(flags)) {
    case IntegerSize::k8:
        return Narrowed<int8_t>(bits, isSigned);
    case IntegerSize::k16:
        return Narrowed<int16_t>(bits, isSigned);
    case IntegerSize::k32:
        return Narrowed<int32_t>(bits, isSigned);
    case IntegerSize::k64:
        break;
    }
    return bits;
}

// The digits of magnitude in radix 8, 10 or 16, in front of end; none for 0.
[[gnu::always_inline]] inline char *DigitsOf(char *end, uint64_t magnitude, int radix, const char *digits)
{
    if (magnitude == 0) {
        return end;
    }
    if (radix == 10) {
        return DecimalDigits(end, magnitude);
    }
    if (radix == 16) {
        return PowerOfTwoDigits<4>(end, magnitude, digits);
    }
    return PowerOfTwoDigits<3>(end, magnitude, digits);
}

// Zeros in front of the digits at text until there are minimum of them,
// and the leading zero of an octal '#' when the digits lack one.
[[gnu::always_inline]] inline char *WithLeadingZeros(char *text, const char *end, int minimum, int flags)
{
    while (end - text < minimum) {
        *--text = '0';
    }
    if ((flags & SEC_FLAG_FORCE_OCTAL) != 0 && (text == end || *text != '0')) {
        *--text = '0';
    }
    return text;
}

// An integer's text and the prefix to write in front of it.
struct IntegerText {
    char *text;
    int length;
    char prefix[2];
    int prefixLength;
};

// The sign of d and i, else the 0x of x, X and p that the set-up stored:
// never a 0x for zero.
[[gnu::always_inline]] inline void SetPrefix(IntegerText &out, const SecFormatAttr &attr, int flags,
                                             uint64_t magnitude)
{
    out.prefixLength = magnitude == 0 ? 0 : attr.prefixLength;
    out.prefix[0] = out.prefixLength > 0 ? attr.prefix[0] : '\0';
    out.prefix[1] = out.prefixLength > 1 ? attr.prefix[1] : '\0';
    if ((flags & SEC_FLAG_SIGNED) != 0 &&
        (flags & (SEC_FLAG_NEGATIVE | SEC_FLAG_SIGN | SEC_FLAG_SPACE)) != 0) {
        out.prefix[0] = (flags & SEC_FLAG_NEGATIVE) != 0 ? '-' : (flags & SEC_FLAG_SIGN) != 0 ? '+' : ' ';
        out.prefixLength = 1;
    }
}

// When no zeros go between the prefix and the digits, the prefix moves into
// the buffer in front of them: one piece to write instead of two.
[[gnu::always_inline]] inline void JoinPrefix(IntegerText &out, const char *buffer, int flags, int fieldWidth)
{
    const bool zerosBetween = (flags & (SEC_FLAG_ZERO | SEC_FLAG_LEFT)) == SEC_FLAG_ZERO &&
                              fieldWidth > out.prefixLength + out.length;
    if (out.prefixLength == 0 || out.text - buffer < out.prefixLength || zerosBetween) {
        return;
    }
    out.text -= out.prefixLength;
    out.text[0] = out.prefix[0];
    if (out.prefixLength == 2) {
        out.text[1] = out.prefix[1];
    }
    out.length += out.prefixLength;
    out.prefixLength = 0;
}

} // namespace

void ConvertInteger(SecFormatAttr &attr, uint64_t bits, Writer &out)
{
    // The record's fields are read once: the digit stores below go through
    // char pointers, after which the compiler would read them again.
    int flags = attr.flags;
    const int precision = attr.precision;
    const int fieldWidth = attr.fieldWidth;

    const uint64_t value = ValueAtSize(bits, flags);
    uint64_t magnitude = value;
    if ((flags & SEC_FLAG_SIGNED) != 0 && static_cast<int64_t>(value) < 0) {
        flags |= SEC_FLAG_NEGATIVE;
        magnitude = 0 - value;
    }

    char *const buffer = attr.convertBuffer;
    char *const end = buffer + SEC_CONVERT_BUFFER_SIZE;
    IntegerText integer{};
    SetPrefix(integer, attr, flags, magnitude);
    integer.text = DigitsOf(end, magnitude, attr.radix, attr.digits);
    int minimum = 1;
    if (precision >= 0) {
        if ((flags & SEC_FLAG_POINTER) == 0) {
            flags &= ~SEC_FLAG_ZERO; // a precision turns zero fill off
        }
        minimum = precision < SEC_CONVERT_BUFFER_SIZE ? precision : SEC_CONVERT_BUFFER_SIZE;
    }
    integer.text = WithLeadingZeros(integer.text, end, minimum, flags);
    integer.length = static_cast<int>(end - integer.text);

    if ((flags & SEC_FLAG_POINTER) != 0 && value == 0) {
        integer.text = const_cast<char *>(kNilPointer); // only read
        integer.length = 5;
        flags &= ~SEC_FLAG_ZERO;
    } else {
        JoinPrefix(integer, buffer, flags, fieldWidth);
    }
    attr.prefix[0] = integer.prefix[0];
    attr.prefix[1] = integer.prefix[1];
    attr.prefixLength = integer.prefixLength;
    attr.text.narrow = integer.text;
    attr.textLength = integer.length;
    attr.textIsWide = 0;
    attr.flags = flags;
    WriteText(attr, out);
}

void ConvertPlainInteger(SecFormatAttr &attr, Conversion conversion, unsigned int bits, Writer &out)
{
    char *const end = attr.convertBuffer + SEC_CONVERT_BUFFER_SIZE;
    char *text = end;
    uint32_t m = bits;
    const bool negative = conversion == Conversion::kSigned && static_cast<int32_t>(m) < 0;
    m = negative ? 0U - m : m;
    if (m == 0) {
        *--text = '0';
    } else {
        switch (conversion) {
        case Conversion::kSigned:
        case Conversion::kUnsigned:
            text = DecimalDigits32(end, m);
            break;
        case Conversion::kOctal:
            text = PowerOfTwoDigits<3>(end, m, kLowerDigits);
            break;
        case Conversion::kHex:
            text = PowerOfTwoDigits<4>(end, m, kLowerDigits);
            break;
        default: // Conversion::kHexUpper
            text = PowerOfTwoDigits<4>(end, m, kUpperDigits);
            break;
        }
    }
    if (negative) {
        *--text = '-';
    }
    out.Write(text, static_cast<int>(end - text));
}

} // namespace cmdlink::format
