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

// Spaces, the prefix, zeros, the text, spaces, as the record describes
// them: each one piece for the writer. The fill goes in front of the
// prefix, between the prefix and the text ('0'), or behind the text
// ('-', which wins over '0'). fill is the record's fillCount, passed on as
// the caller has it: read back from the record just written, it would
// wait for the store.
[[gnu::noinline]] void WritePadded(const SecFormatAttr &attr, Writer &out, int fill)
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

// What a conversion knows of its record when it calls the writer: any
// width, prefix and text; or a narrow text alone, no width asked for and
// no prefix (the record as the '%' left it, but for the text).
enum class Known : unsigned char {
    kNothing,
    kTextAlone,
};

// A conversion's one call of the writer, once its text and prefix are in
// the record: works out the fill that widens them to fieldWidth and
// writes them. Most conversions are a narrow text alone: that is one
// piece.
template <Known kKnown = Known::kNothing>
inline void WriteConversion(SecFormatAttr &attr, Writer &out)
{
    constexpr bool kTextAlone = kKnown == Known::kTextAlone;
    const int prefixLength = kTextAlone ? 0 : attr.prefixLength;
    const int fill = (kTextAlone ? 0 : attr.fieldWidth) - prefixLength - attr.textLength;
    attr.fillCount = fill;
    if (kTextAlone || __builtin_expect(fill <= 0 && prefixLength == 0 && attr.textIsWide == 0, 1)) {
        out.Write(attr.text.narrow, attr.textLength);
    } else {
        WritePadded(attr, out, fill);
    }
}

// l and w, or the wide default of C and S (SetUpText).
bool HasWideText(const SecFormatAttr &attr)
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

char *PutDigitPair(char *end, unsigned pair)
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
        end = PutDigitPair(end, rest % 100);
        end = PutDigitPair(end, rest / 100);
    }
    if (m >= 100) {
        end = PutDigitPair(end, m % 100);
        m /= 100;
    }
    if (m >= 10) {
        return PutDigitPair(end, m);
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
        end = PutDigitPair(end, pair);
    }
    return DecimalDigits32(end, static_cast<uint32_t>(magnitude));
}

} // namespace

void ConvertChar(SecFormatAttr &attr, int value, Writer &out)
{
    attr.flags &= ~SEC_FLAG_ZERO; // characters are filled with spaces only
    attr.textLength = 1;
    if (HasWideText(attr)) {
        attr.text.wide = ::new (static_cast<void *>(attr.convertBuffer)) wchar_t(static_cast<wchar_t>(value));
        attr.textIsWide = 1;
    } else {
        attr.convertBuffer[0] = static_cast<char>(value);
        attr.text.narrow = attr.convertBuffer;
        attr.textIsWide = 0;
    }
    WriteConversion(attr, out); // no prefix
}

void ConvertString(SecFormatAttr &attr, const void *value, Writer &out)
{
    attr.flags &= ~SEC_FLAG_ZERO;
    const int precision = attr.precision;
    if (HasWideText(attr)) {
        const wchar_t *wide = value != nullptr ? static_cast<const wchar_t *>(value) : kWideNull;
        attr.text.wide = wide;
        attr.textIsWide = 1;
        attr.textLength =
            ClampLength(precision < 0 ? std::wcslen(wide) : ::wcsnlen(wide, static_cast<size_t>(precision)));
    } else {
        const char *narrow = value != nullptr ? static_cast<const char *>(value) : kNarrowNull;
        attr.text.narrow = narrow;
        attr.textIsWide = 0;
        // Bounded by the precision: the string need not be terminated within it.
        attr.textLength = ClampLength(precision < 0 ? std::strlen(narrow)
                                                    : strnlen(narrow, static_cast<size_t>(precision)));
    }
    WriteConversion(attr, out); // no prefix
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

// The sign of d and i, else the 0x of x, X and p that the set-up put in
// the record: never a 0x for zero.
[[gnu::always_inline]] inline void SetPrefix(SecFormatAttr &attr, int flags, uint64_t magnitude)
{
    if (magnitude == 0) {
        attr.prefixLength = 0;
    }
    if ((flags & SEC_FLAG_SIGNED) != 0 &&
        (flags & (SEC_FLAG_NEGATIVE | SEC_FLAG_SIGN | SEC_FLAG_SPACE)) != 0) {
        attr.prefix[0] = (flags & SEC_FLAG_NEGATIVE) != 0 ? '-' : (flags & SEC_FLAG_SIGN) != 0 ? '+' : ' ';
        attr.prefixLength = 1;
    }
}

// The text is the length digits at start. When no zeros go between the
// prefix and them, the prefix moves into the buffer in front of them: one
// piece to write instead of two.
[[gnu::always_inline]] inline void SetDigitText(SecFormatAttr &attr, char *start, int length, int flags,
                                                int fieldWidth)
{
    const int prefixLength = attr.prefixLength;
    const bool zerosBetween =
        (flags & (SEC_FLAG_ZERO | SEC_FLAG_LEFT)) == SEC_FLAG_ZERO && fieldWidth > prefixLength + length;
    if (prefixLength != 0 && start - attr.convertBuffer >= prefixLength && !zerosBetween) {
        start -= prefixLength;
        if (prefixLength == 2) {
            start[1] = attr.prefix[1];
        }
        start[0] = attr.prefix[0];
        length += prefixLength;
        attr.prefixLength = 0;
    }
    attr.text.narrow = start;
    attr.textLength = length;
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

    char *const end = attr.convertBuffer + SEC_CONVERT_BUFFER_SIZE;
    char *start = DigitsOf(end, magnitude, attr.radix, attr.digits);
    int minimum = 1;
    if (precision >= 0) {
        if ((flags & SEC_FLAG_POINTER) == 0) {
            flags &= ~SEC_FLAG_ZERO; // a precision turns zero fill off
        }
        minimum = precision < SEC_CONVERT_BUFFER_SIZE ? precision : SEC_CONVERT_BUFFER_SIZE;
    }
    start = WithLeadingZeros(start, end, minimum, flags);

    SetPrefix(attr, flags, magnitude);
    if ((flags & SEC_FLAG_POINTER) != 0 && value == 0) {
        attr.text.narrow = kNilPointer; // and no prefix: the value is zero
        attr.textLength = 5;
        flags &= ~SEC_FLAG_ZERO;
    } else {
        SetDigitText(attr, start, static_cast<int>(end - start), flags, fieldWidth);
    }
    attr.flags = flags; // textIsWide stays 0, as the '%' set it
    WriteConversion(attr, out);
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
    attr.text.narrow = text;
    attr.textLength = static_cast<int>(end - text);
    WriteConversion<Known::kTextAlone>(attr, out);
}

} // namespace cmdlink::format
