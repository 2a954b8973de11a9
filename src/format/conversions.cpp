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

// Where a conversion's fill goes: spaces in front of the prefix, zeros
// between the prefix and the text, or spaces behind the text.
enum class FillPlace : unsigned char {
    kSpacesBefore,
    kZerosAfterPrefix,
    kSpacesAfter,
};

// '-' wins over '0'.
FillPlace FillPlaceOf(int flags)
{
    switch (flags & (SEC_FLAG_LEFT | SEC_FLAG_ZERO)) {
    case 0:
        return FillPlace::kSpacesBefore;
    case SEC_FLAG_ZERO:
        return FillPlace::kZerosAfterPrefix;
    default:
        return FillPlace::kSpacesAfter;
    }
}

// What a character, string or integer conversion writes comes in two
// parts, its text and the frame around it. Each fits two registers, so
// WritePadded takes them by value and a conversion hands over to it with a
// jump, keeping no stack frame of its own (bench/README.md).

// A conversion's text: narrow, or wide characters that the writer
// converts one at a time.
struct OutputText {
    union {
        const char *narrow;
        const wchar_t *wide;
    };
    int length; // in characters (wide characters when isWide)
    bool isWide;
};

// What goes around the text, written in this order: spaces, the prefix,
// zeros, the text, spaces. The fill is fillCount characters at fillPlace,
// none when fillCount is 0 or less.
struct OutputFrame {
    char prefix[2];   // sign, or "0x" / "0X"
    int prefixLength; // 0 to 2
    int fillCount;
    FillPlace fillPlace;
};

static_assert(sizeof(OutputText) <= 16 && sizeof(OutputFrame) <= 16);

// The fill that widens the output to fieldWidth characters.
void FillToWidth(OutputFrame &frame, const OutputText &text, int fieldWidth, int flags)
{
    frame.fillCount = fieldWidth - frame.prefixLength - text.length;
    frame.fillPlace = FillPlaceOf(flags);
}

[[gnu::noinline]] void WriteWide(const OutputText &text, Writer &out)
{
    const int saved = errno; // a character without a multibyte form sets it
    for (int i = 0; i < text.length && !out.Stopped(); ++i) {
        char scratch[kMultibyteScratch] = {};
        const int n = WctombLocal(scratch, text.wide[i]);
        if (n < 1 || n > MB_LEN_MAX) {
            errno = saved;
            out.Invalidate();
            return;
        }
        out.Write(scratch, n);
    }
}

// Each part one piece for the writer; the prefix, at most two bytes, a
// byte at a time.
[[gnu::noinline]] void WritePadded(const OutputText text, const OutputFrame frame, Writer &out)
{
    const int fill = frame.fillCount;
    if (fill > 0 && frame.fillPlace == FillPlace::kSpacesBefore) {
        out.Fill(' ', fill);
    }
    for (int i = 0; i < frame.prefixLength; ++i) {
        out.Put(frame.prefix[i]);
    }
    if (fill > 0 && frame.fillPlace == FillPlace::kZerosAfterPrefix) {
        out.Fill('0', fill);
    }
    if (text.isWide) {
        WriteWide(text, out);
    } else {
        out.Write(text.narrow, text.length);
    }
    if (fill > 0 && frame.fillPlace == FillPlace::kSpacesAfter) {
        out.Fill(' ', fill);
    }
}

// A conversion's one call of the writer. Most conversions are a narrow
// text alone: that is one piece.
inline void WriteConversion(const OutputText text, const OutputFrame frame, Writer &out)
{
    if (__builtin_expect(frame.fillCount <= 0 && frame.prefixLength == 0 && !text.isWide, 1)) {
        out.Write(text.narrow, text.length);
    } else {
        WritePadded(text, frame, out);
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
    OutputText text{};
    text.length = 1;
    if (HasWideText(attr)) {
        text.wide = ::new (static_cast<void *>(attr.convertBuffer)) wchar_t(static_cast<wchar_t>(value));
        text.isWide = true;
    } else {
        attr.convertBuffer[0] = static_cast<char>(value);
        text.narrow = attr.convertBuffer;
    }
    OutputFrame frame{};                                                    // no prefix
    FillToWidth(frame, text, attr.fieldWidth, attr.flags & ~SEC_FLAG_ZERO); // characters take spaces only
    WriteConversion(text, frame, out);
}

void ConvertString(SecFormatAttr &attr, const void *value, Writer &out)
{
    const int precision = attr.precision;
    OutputText text{};
    if (HasWideText(attr)) {
        const wchar_t *wide = value != nullptr ? static_cast<const wchar_t *>(value) : kWideNull;
        text.wide = wide;
        text.isWide = true;
        text.length =
            ClampLength(precision < 0 ? std::wcslen(wide) : ::wcsnlen(wide, static_cast<size_t>(precision)));
    } else {
        const char *narrow = value != nullptr ? static_cast<const char *>(value) : kNarrowNull;
        text.narrow = narrow;
        // Bounded by the precision: the string need not be terminated within it.
        text.length = ClampLength(precision < 0 ? std::strlen(narrow)
                                                : strnlen(narrow, static_cast<size_t>(precision)));
    }
    OutputFrame frame{}; // no prefix
    FillToWidth(frame, text, attr.fieldWidth, attr.flags & ~SEC_FLAG_ZERO);
    WriteConversion(text, frame, out);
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

// The sign of d and i, else the 0x of x, X and p that the set-up stored:
// never a 0x for zero.
[[gnu::always_inline]] inline void SetPrefix(OutputFrame &frame, const SecFormatAttr &attr, int flags,
                                             uint64_t magnitude)
{
    frame.prefixLength = magnitude == 0 ? 0 : attr.prefixLength;
    frame.prefix[0] = frame.prefixLength > 0 ? attr.prefix[0] : '\0';
    frame.prefix[1] = frame.prefixLength > 1 ? attr.prefix[1] : '\0';
    if ((flags & SEC_FLAG_SIGNED) != 0 &&
        (flags & (SEC_FLAG_NEGATIVE | SEC_FLAG_SIGN | SEC_FLAG_SPACE)) != 0) {
        frame.prefix[0] = (flags & SEC_FLAG_NEGATIVE) != 0 ? '-' : (flags & SEC_FLAG_SIGN) != 0 ? '+' : ' ';
        frame.prefixLength = 1;
    }
}

// The text is the digits at start. When no zeros go between the prefix
// and them, the prefix moves into the buffer in front of them: one piece
// to write instead of two.
[[gnu::always_inline]] inline void JoinPrefix(OutputText &text, OutputFrame &frame, char *start,
                                              const char *buffer, int flags, int fieldWidth)
{
    const bool zerosBetween =
        FillPlaceOf(flags) == FillPlace::kZerosAfterPrefix && fieldWidth > frame.prefixLength + text.length;
    if (frame.prefixLength != 0 && start - buffer >= frame.prefixLength && !zerosBetween) {
        start -= frame.prefixLength;
        start[0] = frame.prefix[0];
        if (frame.prefixLength == 2) {
            start[1] = frame.prefix[1];
        }
        text.length += frame.prefixLength;
        frame.prefixLength = 0;
    }
    text.narrow = start;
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
    OutputFrame frame{};
    SetPrefix(frame, attr, flags, magnitude);
    char *start = DigitsOf(end, magnitude, attr.radix, attr.digits);
    int minimum = 1;
    if (precision >= 0) {
        if ((flags & SEC_FLAG_POINTER) == 0) {
            flags &= ~SEC_FLAG_ZERO; // a precision turns zero fill off
        }
        minimum = precision < SEC_CONVERT_BUFFER_SIZE ? precision : SEC_CONVERT_BUFFER_SIZE;
    }
    start = WithLeadingZeros(start, end, minimum, flags);

    OutputText text{};
    if ((flags & SEC_FLAG_POINTER) != 0 && value == 0) {
        text.narrow = kNilPointer;
        text.length = 5;
        flags &= ~SEC_FLAG_ZERO;
    } else {
        text.length = static_cast<int>(end - start);
        JoinPrefix(text, frame, start, buffer, flags, fieldWidth);
    }
    FillToWidth(frame, text, fieldWidth, flags);
    WriteConversion(text, frame, out);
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
