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
// control that its formatting reads. On x86-64 glibc reads the x87 control
// word and musl formats in long double, so the x87 rounding and precision
// (64-bit significand) count as well as the SSE rounding. Read here
// directly: fegetround lives in libm on glibc. Elsewhere the mode is
// unknown and the platform formats every value.
bool RoundsToNearest()
{
#if defined(__x86_64__)
    unsigned int csr = 0;
    uint16_t control = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    __asm__ volatile("fnstcw %0" : "=m"(control));
    constexpr unsigned int kSseRounding = 0x6000;
    constexpr unsigned int kX87RoundingAndPrecision = 0x0F00;
    constexpr unsigned int kX87NearestExtended = 0x0300;
    return (csr & kSseRounding) == 0 && (control & kX87RoundingAndPrecision) == kX87NearestExtended;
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

// The text as a few runs: digits from the rounded value, literal
// characters, and runs of zeros (a null text), so that a large precision
// costs no buffer.
class Layout {
public:
    void Text(const char *text, int length)
    {
        if (length > 0) {
            pieces_[count_++] = {text, length};
            total_ += length;
        }
    }
    void Zeros(int length) { Text(nullptr, length); }
    void Point() { Text(".", 1); }

    // e+dd, or with three digits: the exponent of a scientific layout.
    void Exponent(char letter, int exponent)
    {
        char *at = exponent_;
        *at++ = letter;
        *at++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) {
            *at++ = static_cast<char>('0' + magnitude / 100);
        }
        *at++ = static_cast<char>('0' + magnitude / 10 % 10);
        *at++ = static_cast<char>('0' + magnitude % 10);
        Text(exponent_, static_cast<int>(at - exponent_));
    }

    int Total() const { return total_; }

    // Into the destination, piece by piece, as far as it fits.
    void WriteTo(Writer &out) const
    {
        for (int i = 0; i < count_; ++i) {
            const Piece &piece = pieces_[i];
            if (piece.text == nullptr) {
                out.Fill('0', piece.length);
            } else {
                out.Write(piece.text, piece.length);
            }
        }
    }

    // At at, which has room for Total() bytes; returns the end.
    char *CopyTo(char *at) const
    {
        for (int i = 0; i < count_; ++i) {
            const Piece &piece = pieces_[i];
            if (piece.text == nullptr) {
                FillBytes(at, '0', piece.length);
            } else {
                CopyBytes(at, piece.text, piece.length);
            }
            at += piece.length;
        }
        return at;
    }

private:
    struct Piece {
        const char *text;
        int length;
    };
    // Set as they are used: clearing them would cost every call.
    Piece pieces_[8];
    int count_ = 0;
    int total_ = 0;
    char exponent_[6];
};

int Clamp(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

// %f: the digits before the point (at least one), the point unless the
// precision is 0 without '#', and precision digits after it.
void LayOutFixed(const DecimalDigits &d, int precision, bool alternate, Layout &layout)
{
    if (d.count == 0 || d.point <= 0) {
        layout.Zeros(1);
    } else {
        layout.Text(d.digits, d.point < d.count ? d.point : d.count);
        layout.Zeros(d.point - d.count);
    }
    if (precision > 0 || alternate) {
        layout.Point();
    }
    const int leading = Clamp(-d.point, 0, precision);
    layout.Zeros(leading);
    const int start = d.point > 0 ? d.point : 0;
    const int taken = Clamp(d.count - start, 0, precision - leading);
    layout.Text(d.digits + start, taken);
    layout.Zeros(precision - leading - taken);
}

// %e: one digit, the point unless the precision is 0 without '#',
// precision digits, and the exponent of at least two digits.
void LayOutScientific(const DecimalDigits &d, int precision, bool alternate, char letter, Layout &layout)
{
    if (d.count == 0) {
        layout.Zeros(1);
    } else {
        layout.Text(d.digits, 1);
    }
    if (precision > 0 || alternate) {
        layout.Point();
    }
    const int taken = Clamp(d.count - 1, 0, precision);
    layout.Text(d.digits + 1, taken);
    layout.Zeros(precision - taken);
    layout.Exponent(letter, d.count == 0 ? 0 : d.point - 1);
}

// %g with precision p (1 or more) significant digits: %f when the exponent
// X after rounding has p > X >= -4, else %e; without '#' the trailing
// zeros of the fraction go, and the point with them. False for %#g rounded
// into a new power of ten: glibc writes "1.e+02" for %#.2g of 99.99 where
// musl and bionic write "1.0e+02", so each keeps its own.
bool LayOutGeneral(DecimalDigits &d, int precision, bool alternate, char exponentLetter, Layout &layout)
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
        LayOutFixed(d, alternate ? fraction : Clamp(d.count - d.point, 0, fraction), alternate, layout);
    } else {
        const int fraction = precision - 1;
        LayOutScientific(d, alternate ? fraction : Clamp(d.count - 1, 0, fraction), alternate, exponentLetter,
                         layout);
    }
    return true;
}

} // namespace

bool FormatDoubleExactly(const SecFormatAttr &attr, unsigned char letter, double value, int bufferSize,
                         Writer &out)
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
    const bool upper = letter == 'E' || letter == 'G';
    const char exponentLetter = upper ? 'E' : 'e';
    DecimalDigits d;
    Layout layout;
    switch (letter) {
    case 'f':
    case 'F':
        if (!RoundDecimal(bits & ~kSignBit, true, precision, d)) {
            return false;
        }
        LayOutFixed(d, precision, alternate, layout);
        break;
    case 'e':
    case 'E':
        if (!RoundDecimal(bits & ~kSignBit, false, precision + 1, d)) {
            return false;
        }
        LayOutScientific(d, precision, alternate, exponentLetter, layout);
        break;
    default: // g G
        if (!RoundDecimal(bits & ~kSignBit, false, precision, d) ||
            !LayOutGeneral(d, precision, alternate, exponentLetter, layout)) {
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
    const int length = layout.Total() + (sign != '\0' ? 1 : 0);
    const int fill = attr.fieldWidth > length ? attr.fieldWidth - length : 0;
    if (length + fill >= bufferSize) {
        return true; // the platform's text would not fit its buffer: no text
    }
    const bool left = (flags & SEC_FLAG_LEFT) != 0;
    const bool zeros = !left && (flags & SEC_FLAG_ZERO) != 0;
    const bool spacesBefore = !left && !zeros;
    char *at = out.Reserve(length + fill);
    if (__builtin_expect(at != nullptr, 1)) { // all of it fits: one piece
        if (spacesBefore) {
            FillBytes(at, ' ', fill);
            at += fill;
        }
        if (sign != '\0') {
            *at++ = sign;
        }
        if (zeros) {
            FillBytes(at, '0', fill);
            at += fill;
        }
        at = layout.CopyTo(at);
        if (left) {
            FillBytes(at, ' ', fill);
        }
        return true;
    }
    if (spacesBefore) { // cut: each piece as far as it fits
        out.Fill(' ', fill);
    }
    if (sign != '\0') {
        out.Put(sign);
    }
    if (zeros) {
        out.Fill('0', fill);
    }
    layout.WriteTo(out);
    if (left) {
        out.Fill(' ', fill);
    }
    return true;
}

} // namespace cmdlink::format
