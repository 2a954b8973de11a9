// Two ways to a double's rounded digits. A value with a short exact
// decimal form (n / 10^k with n below 2^128) is written out exactly and
// rounded on its digits, ties included. Any other value is scaled by a
// power of ten through one exact and one cut 128-bit factor; the error
// bound of the cut factor gives an interval for the scaled value, and the
// rounding is taken only when the whole interval rounds the same way.
#include "float_digits.h"

#include <cstdint>

#include "float_powers.h"

namespace cmdlink::format {
namespace {

// The scaled value's integer fits 64 bits, so at most 19 digits are sure.
constexpr int kScaledMostDigits = 19;

// A double as mantissa * 2^exponent.
struct BinaryValue {
    uint64_t mantissa;
    int exponent;
};

BinaryValue Decompose(uint64_t bits)
{
    constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
    const uint64_t fraction = bits & kFractionMask;
    const auto biased = static_cast<int>(bits >> 52);
    if (biased == 0) {
        return {fraction, -1074};
    }
    return {fraction | (uint64_t{1} << 52), biased - 1075};
}

int BitLength(uint64_t v) // v != 0
{
    return 64 - __builtin_clzll(v);
}

int BitLength(Uint128 v) // v != 0
{
    const auto high = static_cast<uint64_t>(v >> 64);
    return high != 0 ? 64 + BitLength(high) : BitLength(static_cast<uint64_t>(v));
}

// "00" to "99".
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (size_t i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs;

// The number of decimal digits of v (not zero).
int DigitCount(uint64_t v)
{
    const int guess = (BitLength(v) * 1233) >> 12; // floor(bits * log10(2)): the count or one less
    return guess + (v >= kPowersOfTen[static_cast<size_t>(guess)] ? 1 : 0);
}

// The count digits of v (below 10^count) at out, two at a time from the end.
void WriteDigits(uint64_t v, int count, char *out)
{
    char *end = out + count;
    while (v > UINT32_MAX) {
        const auto pair = static_cast<size_t>(v % 100);
        v /= 100;
        end -= 2;
        __builtin_memcpy(end, &kDigitPairs.text[2 * pair], 2);
    }
    auto rest = static_cast<uint32_t>(v); // 32-bit division costs less
    while (rest >= 100) {
        const auto pair = static_cast<size_t>(rest % 100);
        rest /= 100;
        end -= 2;
        __builtin_memcpy(end, &kDigitPairs.text[2 * pair], 2);
    }
    if (rest >= 10) {
        __builtin_memcpy(end - 2, &kDigitPairs.text[2 * static_cast<size_t>(rest)], 2);
    } else {
        end[-1] = static_cast<char>('0' + rest);
    }
}

// The digits of v (not zero) at out; returns their count.
int WriteDigits(uint64_t v, char *out)
{
    const int count = DigitCount(v);
    WriteDigits(v, count, out);
    return count;
}

// The same for 128 bits: nine digits at a time, by long division of the
// four 32-bit parts by 10^9, so that no 128-bit division is needed.
int WriteDigits(Uint128 v, char *out)
{
    if ((v >> 64) == 0) {
        return WriteDigits(static_cast<uint64_t>(v), out);
    }
    constexpr uint64_t kChunk = 1000000000;
    uint32_t parts[4] = {static_cast<uint32_t>(v >> 96), static_cast<uint32_t>(v >> 64),
                         static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
    char reversed[kMostDecimalDigits + 8];
    int n = 0;
    bool left = true;
    while (left) {
        uint64_t remainder = 0;
        left = false;
        for (uint32_t &part : parts) {
            const uint64_t current = (remainder << 32) | part;
            part = static_cast<uint32_t>(current / kChunk);
            remainder = current % kChunk;
            left = left || part != 0;
        }
        for (int i = 0; i < 9 && (left || remainder != 0); ++i) {
            reversed[n++] = static_cast<char>('0' + remainder % 10);
            remainder /= 10;
        }
    }
    for (int i = 0; i < n; ++i) {
        out[i] = reversed[n - 1 - i];
    }
    return n;
}

void SetZero(DecimalDigits &out)
{
    out.count = 0;
    out.point = 1;
}

// The value as n / 10^k exactly, with n below 2^128 (known to fit from the
// bit lengths of its factors); false when it has no such form.
bool ShortForm(BinaryValue v, Uint128 &n, int &k)
{
    uint64_t m = v.mantissa;
    int e = v.exponent;
    if (e < 0) {
        const int zeros = __builtin_ctzll(m);
        const int strip = zeros < -e ? zeros : -e;
        m >>= strip;
        e += strip;
    }
    if (e >= 0) {
        if (BitLength(m) + e > 128) {
            return false;
        }
        n = static_cast<Uint128>(m) << e;
        k = 0;
        return true;
    }
    // m * 2^e = m * 5^-e / 10^-e, with 5^k = 10^k / 2^k from the table of
    // exact powers of ten, in two factors past 5^19.
    k = -e;
    constexpr int kExactMost = 19;
    // 5^k has floor(k * log2(5)) + 1 bits.
    if (k > 2 * kExactMost || BitLength(m) + ((k * 2378) >> 10) + 1 > 128) {
        return false;
    }
    const auto FiveTo = [](int power) { return kPowersOfTen[static_cast<size_t>(power)] >> power; };
    const Uint128 five = k <= kExactMost ? static_cast<Uint128>(FiveTo(k))
                                         : static_cast<Uint128>(FiveTo(kExactMost)) * FiveTo(k - kExactMost);
    if (BitLength(m) + BitLength(five) > 128) {
        return false;
    }
    n = five * m;
    return true;
}

// Cuts out.digits to keep digits (0 <= keep < count), rounding half to
// even on the digits dropped.
void RoundDigits(DecimalDigits &out, int keep)
{
    const char next = out.digits[keep];
    bool up = next > '5';
    if (next == '5') {
        bool above = false;
        for (int i = keep + 1; i < out.count; ++i) {
            above = above || out.digits[i] != '0';
        }
        up = above || (keep > 0 && ((out.digits[keep - 1] - '0') & 1) != 0);
    }
    out.count = keep;
    if (!up) {
        if (keep == 0) {
            SetZero(out);
        }
        return;
    }
    int i = keep - 1;
    while (i >= 0 && out.digits[i] == '9') {
        --i;
    }
    if (i < 0) {
        out.digits[0] = '1';
        out.count = 1;
        ++out.point;
        out.newPower = true;
        return;
    }
    ++out.digits[i];
    out.count = i + 1; // the nines after it became zeros
}

// v * 10^q as an interval: the value lies in [g, g + 2) * 2^-t. With
// 10^q = 5^r * 2^r * 10^(5s), and 10^(5s) in [c, c + 1) * 2^b for the
// 128-bit c of the table, the value is M * (c + d) * 2^(exponent + r + b)
// for M = mantissa * 5^r (exact, below 2^63) and some d in [0, 1). M,
// shifted to fill 64 bits, times c is below 2^192, and g is all of it but
// its lowest 64 bits: the cut and d together add less than 2 to g.
struct ScaledValue {
    Uint128 g;
    int t;
};

// False when the table has no power for q.
bool Scale(BinaryValue v, int q, ScaledValue &out)
{
    constexpr int kLowest = kPowerStepLow * kPowerStep;
    if (q < kLowest) {
        return false;
    }
    const int step = (q - kLowest) / kPowerStep + kPowerStepLow; // floor(q / 5)
    if (step > kPowerStepHigh) {
        return false;
    }
    const int r = q - step * kPowerStep;
    const CutPowerOfTen &power = kCutPowersOfTen[static_cast<size_t>(step - kPowerStepLow)];
    uint64_t scaled = v.mantissa * kPowersOfFive[static_cast<size_t>(r)];
    const int shift = __builtin_clzll(scaled);
    scaled <<= shift;
    out.g = static_cast<Uint128>(scaled) * power.high +
            ((static_cast<Uint128>(scaled) * power.low) >> 64); // below 2^128: no carry out
    out.t = -(v.exponent + r - shift + BinaryExponentOfPowerOfTen(step * kPowerStep) + 64);
    return true;
}

enum class Scaled : unsigned char {
    kRounded,
    kTooLarge,  // the rounded value may not fit 64 bits
    kUndecided, // too near a half (or a tie), or no power of ten for q
};

// The scaled value rounded to an integer, when the whole interval rounds
// the same way: its fraction g mod 2^t must lie above the half, or at
// least 2 below it.
Scaled RoundToInteger(const ScaledValue &value, uint64_t &result)
{
    const int t = value.t;
    if (t <= 0) {
        return Scaled::kTooLarge;
    }
    if (__builtin_expect(t >= 128, 0)) {
        if (t > 128) { // the value is below 1/2
            result = 0;
            return Scaled::kRounded;
        }
        const Uint128 half = static_cast<Uint128>(1) << 127;
        result = value.g > half ? 1 : 0;
        return value.g > half || value.g + 2 <= half ? Scaled::kRounded : Scaled::kUndecided;
    }
    const Uint128 half = static_cast<Uint128>(1) << (t - 1);
    const Uint128 whole = value.g >> t;
    const Uint128 fraction = value.g & ((half << 1) - 1);
    if ((whole >> 64) != 0) {
        return Scaled::kTooLarge;
    }
    result = static_cast<uint64_t>(whole);
    if (fraction > half) {
        if (result == UINT64_MAX) {
            return Scaled::kTooLarge;
        }
        ++result;
        return Scaled::kRounded;
    }
    return fraction + 2 <= half ? Scaled::kRounded : Scaled::kUndecided;
}

// The scaled value divided by 10 and rounded, when the interval decides
// it: the last digit of its integer part, with the fraction behind it,
// against 5.
Scaled RoundToTens(const ScaledValue &value, uint64_t &result)
{
    const int t = value.t;
    if (t <= 0) {
        return Scaled::kTooLarge;
    }
    if (t >= 128) {
        return Scaled::kUndecided; // not reached: the value is 10 or more
    }
    const Uint128 one = static_cast<Uint128>(1) << t;
    const Uint128 whole = value.g >> t;
    const Uint128 fraction = value.g & (one - 1);
    if ((whole >> 64) != 0) {
        return Scaled::kTooLarge;
    }
    const auto w = static_cast<uint64_t>(whole);
    const uint64_t last = w % 10;
    result = w / 10;
    if (last > 5 || (last == 5 && fraction != 0)) {
        ++result;
        return Scaled::kRounded;
    }
    if (last == 5 || (last == 4 && fraction + 2 > one)) {
        return Scaled::kUndecided; // it may be a tie, or reach the next digit
    }
    return Scaled::kRounded;
}

// v * 10^q rounded to an integer, when the interval decides it.
Scaled RoundScaled(BinaryValue v, int q, uint64_t &result)
{
    ScaledValue value{};
    if (!Scale(v, q, value)) {
        return Scaled::kUndecided;
    }
    return RoundToInteger(value, result);
}

bool RoundFixed(BinaryValue v, int precision, DecimalDigits &out)
{
    uint64_t r = 0;
    if (RoundScaled(v, precision, r) != Scaled::kRounded) {
        return false;
    }
    if (r == 0) {
        SetZero(out);
        return true;
    }
    out.count = WriteDigits(r, out.digits);
    out.point = out.count - precision;
    return true;
}

// floor(log10(2^e2)) for |e2| below 1650, from a fixed-point log10(2).
constexpr int FloorLog10OfPowerOfTwo(int e2)
{
    return (e2 * 315653) >> 20;
}
static_assert(FloorLog10OfPowerOfTwo(-1074) == -324 && FloorLog10OfPowerOfTwo(1023) == 307 &&
              FloorLog10OfPowerOfTwo(10) == 3 && FloorLog10OfPowerOfTwo(-1) == -1 &&
              FloorLog10OfPowerOfTwo(0) == 0);

bool RoundScientific(BinaryValue v, int digits, DecimalDigits &out)
{
    if (digits > kScaledMostDigits) {
        return false;
    }
    // The value lies in [2^e2, 2^(e2 + 1)): its decimal exponent is k or k + 1.
    const int e2 = v.exponent + BitLength(v.mantissa) - 1;
    const int first = FloorLog10OfPowerOfTwo(e2);
    const uint64_t limit = kPowersOfTen[static_cast<size_t>(digits)];
    for (int k = first; k <= first + 1; ++k) {
        ScaledValue value{};
        if (!Scale(v, digits - 1 - k, value)) {
            return false;
        }
        uint64_t r = 0;
        int exponent = k;
        Scaled scaled = RoundToInteger(value, r);
        if (scaled == Scaled::kTooLarge || (scaled == Scaled::kRounded && r > limit)) {
            // The exponent is k + 1: the same value, one digit fewer.
            exponent = k + 1;
            scaled = RoundToTens(value, r);
            if (scaled == Scaled::kTooLarge) {
                continue; // scaled again for k + 1
            }
        }
        if (scaled == Scaled::kUndecided) {
            return false;
        }
        if (r == limit) { // rounded up to 10^digits
            out.digits[0] = '1';
            out.count = 1;
            out.point = exponent + 2;
            out.newPower = true;
            return true;
        }
        if (r < kPowersOfTen[static_cast<size_t>(digits - 1)]) {
            return false; // not reached: the exponent is at least k
        }
        WriteDigits(r, digits, out.digits);
        out.count = digits;
        out.point = exponent + 1;
        return true;
    }
    return false;
}

// Ties, and digits beyond what the scaling can be sure of: from the
// value's short exact form, where it has one. Out of the way of the
// common case.
[[gnu::noinline]] bool RoundExactly(BinaryValue v, bool fixed, int precision, DecimalDigits &out)
{
    out.newPower = false;
    Uint128 n = 0;
    int k = 0;
    if (!ShortForm(v, n, k)) {
        return false;
    }
    out.count = WriteDigits(n, out.digits);
    out.point = out.count - k;
    const int keep = fixed ? out.point + precision : precision;
    if (keep < 0) {
        SetZero(out);
    } else if (keep < out.count) {
        RoundDigits(out, keep);
    }
    return true;
}

} // namespace

bool RoundDecimal(uint64_t bits, bool fixed, int precision, DecimalDigits &out)
{
    out.newPower = false;
    if (bits == 0) {
        SetZero(out);
        return true;
    }
    const BinaryValue v = Decompose(bits);
    if (fixed ? RoundFixed(v, precision, out) : RoundScientific(v, precision, out)) {
        return true;
    }
    return RoundExactly(v, fixed, precision, out);
}

} // namespace cmdlink::format
