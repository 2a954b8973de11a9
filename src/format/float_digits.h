// The decimal digits of a double, rounded as printf rounds them in the
// round-to-nearest mode (a tie to the even digit), for the floating
// conversions' own formatting. It declines whatever it cannot decide
// exactly; the platform formats those values.
#ifndef CMDLINK_SRC_FORMAT_FLOAT_DIGITS_H
#define CMDLINK_SRC_FORMAT_FLOAT_DIGITS_H

#include <cstdint>

namespace cmdlink::format {

// Room for the digits of any 128-bit number.
inline constexpr int kMostDecimalDigits = 40;

// A rounded value: 0.d[0]d[1]...d[count-1] * 10^point, followed by zeros
// without end. d[0] is not '0'; zero itself has count 0 and point 1.
struct DecimalDigits {
    char digits[kMostDecimalDigits];
    int count;
    int point;
    bool newPower; // rounding up may have carried into a new power of ten
};

// The positive, finite value of bits (a double's bit pattern, sign bit
// clear) rounded either to `precision` digits after the decimal point
// (fixed) or to `precision` significant digits (not fixed, precision 1 or
// more). False when it cannot decide the rounding: out is then unset.
bool RoundDecimal(uint64_t bits, bool fixed, int precision, DecimalDigits &out);

} // namespace cmdlink::format

#endif
