// The floating conversions' own formatting: the digits from
// float_digits.cpp, laid out as C's printf lays out %e, %f and %g, with
// sign, fill and the destination's cut. What it cannot be sure of it
// leaves to the platform.
#include "float_fast.h"

#include <langinfo.h>

#include <cstdint>
#include <cstring>

#include "float_digits.h"

namespace cmdlink::format {
namespace {

// Whether the platform's printf would round to nearest: the rounding
// control that its formatting reads, read here directly (fegetround lives
// in libm on glibc). On x86-64 that is the x87 control word, for glibc's
// rounding (its fegetround reads only that) and musl's long double
// arithmetic alike; the precision control must be the full 64 bits for
// musl's. On 64-bit Arm it is the FPCR. Elsewhere the mode is unknown and
// the platform formats every value.
bool RoundsToNearest()
{
#if defined(__x86_64__)
    uint16_t control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    constexpr unsigned kRoundingAndPrecision = 0x0F00;
    constexpr unsigned kNearestExtended = 0x0300;
    return (control & kRoundingAndPrecision) == kNearestExtended;
#elif defined(__aarch64__)
    uint64_t control = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(control));
    constexpr uint64_t kRoundingMode = uint64_t{3} << 22;
    return (control & kRoundingMode) == 0;
#else
    return false;
#endif
}

// The current locale's decimal point, as printf takes it, is ".".
bool DecimalPointIsDot()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): reads the locale, as printf itself does
    const char *point = nl_langinfo(RADIXCHAR);
    return point != nullptr && point[0] == '.' && point[1] == '\0';
}

int Clamp(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

// The text of a rounded value without sign or fill, field by field: digits
// taken from the rounded value and runs of zeros, so that a large
// precision costs no buffer.
struct Shape {
    const char *digits;
    int wholeDigits; // digits[0, wholeDigits) before the point
    int wholeZeros;  // then as many zeros (a lone 0 when nothing comes before the point)
    bool point;
    int leadingZeros; // after the point
    int fractionStart;
    int fractionDigits; // digits[fractionStart, + fractionDigits)
    int trailingZeros;
    int exponentLength; // of exponent, 0 without one
    char exponent[6];   // e+dd or e+ddd

    int Length() const
    {
        return wholeDigits + wholeZeros + (point ? 1 : 0) + leadingZeros + fractionDigits + trailingZeros +
               exponentLength;
    }

    // Most fields are empty: each is tested before it is written.
    char *Render(char *at) const
    {
        if (wholeDigits > 0) {
            CopyBytes<kMostDecimalDigits>(at, digits, wholeDigits);
            at += wholeDigits;
        }
        if (wholeZeros > 0) {
            FillBytes(at, '0', wholeZeros);
            at += wholeZeros;
        }
        if (point) {
            *at++ = '.';
        }
        if (leadingZeros > 0) {
            FillBytes(at, '0', leadingZeros);
            at += leadingZeros;
        }
        if (fractionDigits > 0) {
            CopyBytes<kMostDecimalDigits>(at, digits + fractionStart, fractionDigits);
            at += fractionDigits;
        }
        if (trailingZeros > 0) {
            FillBytes(at, '0', trailingZeros);
            at += trailingZeros;
        }
        if (exponentLength > 0) {
            CopyBytes<sizeof exponent>(at, exponent, exponentLength);
        }
        return at + exponentLength;
    }
};

// %f: the digits before the point (at least one), the point unless the
// precision is 0 without '#', and precision digits after it.
Shape FixedShape(const DecimalDigits &d, int precision, bool alternate)
{
    Shape s;
    s.digits = d.digits;
    if (d.count == 0 || d.point <= 0) {
        s.wholeDigits = 0;
        s.wholeZeros = 1;
    } else {
        s.wholeDigits = d.point < d.count ? d.point : d.count;
        s.wholeZeros = d.point - s.wholeDigits;
    }
    s.point = precision > 0 || alternate;
    s.leadingZeros = Clamp(-d.point, 0, precision);
    s.fractionStart = d.point > 0 ? d.point : 0;
    s.fractionDigits = Clamp(d.count - s.fractionStart, 0, precision - s.leadingZeros);
    s.trailingZeros = precision - s.leadingZeros - s.fractionDigits;
    s.exponentLength = 0;
    return s;
}

// %e: one digit, the point unless the precision is 0 without '#',
// precision digits, and the exponent of at least two digits.
Shape ScientificShape(const DecimalDigits &d, int precision, bool alternate, char letter)
{
    Shape s;
    s.digits = d.digits;
    s.wholeDigits = d.count == 0 ? 0 : 1;
    s.wholeZeros = 1 - s.wholeDigits;
    s.point = precision > 0 || alternate;
    s.leadingZeros = 0;
    s.fractionStart = 1;
    s.fractionDigits = Clamp(d.count - 1, 0, precision);
    s.trailingZeros = precision - s.fractionDigits;
    const int exponent = d.count == 0 ? 0 : d.point - 1;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    char *at = s.exponent;
    *at++ = letter;
    *at++ = exponent < 0 ? '-' : '+';
    if (magnitude >= 100) {
        *at++ = static_cast<char>('0' + magnitude / 100);
    }
    *at++ = static_cast<char>('0' + magnitude / 10 % 10);
    *at++ = static_cast<char>('0' + magnitude % 10);
    s.exponentLength = static_cast<int>(at - s.exponent);
    return s;
}

// %g with precision p (1 or more) significant digits: %f when the exponent
// X after rounding has p > X >= -4, else %e; without '#' the trailing
// zeros of the fraction go, and the point with them. False for %#g rounded
// into a new power of ten: glibc writes "1.e+02" for %#.2g of 99.99 where
// musl and bionic write "1.0e+02", so each keeps its own.
bool GeneralShape(DecimalDigits &d, int precision, bool alternate, char exponentLetter, Shape &s)
{
    if (alternate && d.newPower) {
        return false;
    }
    const int exponent = d.count == 0 ? 0 : d.point - 1;
    if (!alternate) {
        while (d.count > 0 && d.digits[d.count - 1] == '0') {
            --d.count;
        }
    }
    if (precision > exponent && exponent >= -4) {
        const int fraction = precision - 1 - exponent;
        s = FixedShape(d, alternate ? fraction : Clamp(d.count - d.point, 0, fraction), alternate);
    } else {
        const int fraction = precision - 1;
        s = ScientificShape(d, alternate ? fraction : Clamp(d.count - 1, 0, fraction), alternate,
                            exponentLetter);
    }
    return true;
}

// The whole text, fill and sign included, at at.
void Render(const Shape &shape, char sign, int fill, int flags, char *at)
{
    const bool left = (flags & SEC_FLAG_LEFT) != 0;
    const bool zeros = !left && (flags & SEC_FLAG_ZERO) != 0;
    if (fill > 0 && !left && !zeros) {
        FillBytes(at, ' ', fill);
        at += fill;
    }
    if (sign != '\0') {
        *at++ = sign;
    }
    if (fill > 0 && zeros) {
        FillBytes(at, '0', fill);
        at += fill;
    }
    at = shape.Render(at);
    if (fill > 0 && left) {
        FillBytes(at, ' ', fill);
    }
}

} // namespace

bool FormatDoubleExactly(SecFormatAttr &attr, unsigned char letter, double value, int bufferSize, Writer &out)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr uint64_t kSignBit = uint64_t{1} << 63;
    constexpr uint64_t kExponentBits = uint64_t{0x7FF} << 52;
    if ((bits & kExponentBits) == kExponentBits) {
        return false; // infinities and NaNs: spelled and signed differently by C libraries
    }
    if (!RoundsToNearest() || !DecimalPointIsDot()) {
        return false;
    }
    const int flags = attr.flags;
    const int precision = attr.precision;
    const bool alternate = (flags & SEC_FLAG_ALTERNATE) != 0;
    const char exponentLetter = letter == 'E' || letter == 'G' ? 'E' : 'e';
    DecimalDigits d;
    Shape shape;
    switch (letter) {
    case 'f':
    case 'F':
        if (!RoundDecimal(bits & ~kSignBit, true, precision, d)) {
            return false;
        }
        shape = FixedShape(d, precision, alternate);
        break;
    case 'e':
    case 'E':
        if (!RoundDecimal(bits & ~kSignBit, false, precision + 1, d)) {
            return false;
        }
        shape = ScientificShape(d, precision, alternate, exponentLetter);
        break;
    default: // g G
        if (!RoundDecimal(bits & ~kSignBit, false, precision, d) ||
            !GeneralShape(d, precision, alternate, exponentLetter, shape)) {
            return false;
        }
        break;
    }

    char sign = '\0';
    if ((bits & kSignBit) != 0) {
        sign = '-';
    } else if ((flags & SEC_FLAG_SIGN) != 0) {
        sign = '+';
    } else if ((flags & SEC_FLAG_SPACE) != 0) {
        sign = ' ';
    }
    const int length = shape.Length() + (sign != '\0' ? 1 : 0);
    const int fill = attr.fieldWidth > length ? attr.fieldWidth - length : 0;
    const int total = length + fill;
    if (total >= bufferSize) {
        return true; // the platform's text would not fit its buffer: no text
    }
    char *at = nullptr;
    if (__builtin_expect(out.Reserve(total, at), 1)) {
        Render(shape, sign, fill, flags, at);
        return true;
    }
    // Cut by the destination: written whole in convertBuffer and cut from
    // there; a text longer than that the platform writes, and cuts.
    if (total > SEC_CONVERT_BUFFER_SIZE) {
        return false;
    }
    Render(shape, sign, fill, flags, attr.convertBuffer);
    out.Write(attr.convertBuffer, total);
    return true;
}

} // namespace cmdlink::format
