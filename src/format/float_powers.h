// Powers of ten for the floating conversions' own digits, built at compile
// time: 5^0 to 5^27 exactly, 10^0 to 10^19 exactly, and every 28th power of
// ten from 10^-336 to 10^336 as its leading 128 bits, cut (never rounded
// up), with its binary exponent. Between them they give any power of ten
// from 10^-336 to 10^363 as one exact factor and one cut one.
#ifndef CMDLINK_SRC_FORMAT_FLOAT_POWERS_H
#define CMDLINK_SRC_FORMAT_FLOAT_POWERS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace cmdlink::format {

__extension__ typedef unsigned __int128 Uint128; // NOLINT(modernize-use-using): __extension__ needs typedef

inline constexpr int kExactPowerOfFiveMost = 27; // 5^27 < 2^63
inline constexpr int kPowerStep = 28;            // = kExactPowerOfFiveMost + 1
inline constexpr int kPowerStepLow = -12;        // 10^(28 * -12) = 10^-336
inline constexpr int kPowerStepHigh = 12;        // 10^336
inline constexpr int kPowerStepCount = kPowerStepHigh - kPowerStepLow + 1;

// 10^(28 * step) lies in [high:low, high:low + 1) * 2^binaryExponent, with
// the top bit of high set.
struct CutPowerOfTen {
    uint64_t high;
    uint64_t low;
    int binaryExponent;
};

namespace detail {

constexpr std::array<uint64_t, kExactPowerOfFiveMost + 1> BuildPowersOfFive()
{
    std::array<uint64_t, kExactPowerOfFiveMost + 1> table{};
    uint64_t p = 1;
    for (uint64_t &entry : table) {
        entry = p;
        p *= 5;
    }
    return table;
}

constexpr std::array<uint64_t, 20> BuildPowersOfTen()
{
    std::array<uint64_t, 20> table{};
    uint64_t p = 1;
    for (uint64_t &entry : table) {
        entry = p;
        p *= 10;
    }
    return table;
}

// An unsigned number of up to kWords 64-bit words, least significant first:
// enough for 5^336 (781 bits) and the remainders of dividing by it.
class BigNumber {
public:
    static constexpr int kWords = 14;

    constexpr explicit BigNumber(uint64_t v) { words_[0] = v; }

    constexpr void MultiplyBySmall(uint64_t factor)
    {
        Uint128 carry = 0;
        for (uint64_t &w : words_) {
            const Uint128 product = static_cast<Uint128>(w) * factor + carry;
            w = static_cast<uint64_t>(product);
            carry = product >> 64;
        }
    }

    constexpr int BitLength() const
    {
        for (int i = kWords - 1; i >= 0; --i) {
            if (words_[i] != 0) {
                return i * 64 + 64 - __builtin_clzll(words_[i]);
            }
        }
        return 0;
    }

    constexpr bool Bit(int i) const { return ((words_[i / 64] >> (i % 64)) & 1) != 0; }

    // The 64 bits from bit position `from` up (bits below 0 read as zero).
    constexpr uint64_t BitsFrom(int from) const
    {
        uint64_t out = 0;
        for (int i = 63; i >= 0; --i) {
            const int at = from + i;
            out = (out << 1) | ((at >= 0 && at < kWords * 64 && Bit(at)) ? 1 : 0);
        }
        return out;
    }

    constexpr void SetBit(int i) { words_[i / 64] |= uint64_t{1} << (i % 64); }

    constexpr void ShiftLeftOne()
    {
        uint64_t carry = 0;
        for (uint64_t &w : words_) {
            const uint64_t next = w >> 63;
            w = (w << 1) | carry;
            carry = next;
        }
    }

    constexpr bool NotLess(const BigNumber &other) const
    {
        for (int i = kWords - 1; i >= 0; --i) {
            if (words_[i] != other.words_[i]) {
                return words_[i] > other.words_[i];
            }
        }
        return true;
    }

    constexpr void Subtract(const BigNumber &other)
    {
        uint64_t borrow = 0;
        for (int i = 0; i < kWords; ++i) {
            const uint64_t a = words_[i];
            const uint64_t b = other.words_[i];
            words_[i] = a - b - borrow;
            borrow = (a < b || (a == b && borrow != 0)) ? 1 : 0;
        }
    }

private:
    std::array<uint64_t, kWords> words_{};
};

constexpr BigNumber PowerOfFive(int n)
{
    BigNumber p(1);
    for (int i = 0; i < n; ++i) {
        p.MultiplyBySmall(5);
    }
    return p;
}

// 10^q = 5^q * 2^q: the leading 128 bits of 5^q, the exponent moved by q.
constexpr CutPowerOfTen PositivePower(int q)
{
    const BigNumber five = PowerOfFive(q);
    const int bits = five.BitLength();
    return {five.BitsFrom(bits - 64), five.BitsFrom(bits - 128), q + bits - 128};
}

// 10^-n = 2^-n / 5^n: the quotient 2^(bits + 127) / 5^n, which lies
// strictly between 2^127 and 2^128 (5^n is no power of two), by long
// division one bit at a time. Every quotient bit above the lowest 128 is
// zero, and the remainder when the division reaches them is 2^(bits - 1).
constexpr CutPowerOfTen NegativePower(int n)
{
    const BigNumber divisor = PowerOfFive(n);
    const int bits = divisor.BitLength();
    BigNumber remainder(0);
    remainder.SetBit(bits - 1);
    uint64_t high = 0;
    uint64_t low = 0;
    for (int i = 0; i < 128; ++i) {
        remainder.ShiftLeftOne();
        const bool one = remainder.NotLess(divisor);
        if (one) {
            remainder.Subtract(divisor);
        }
        high = (high << 1) | (low >> 63);
        low = (low << 1) | (one ? 1 : 0);
    }
    return {high, low, -n - bits - 127};
}

constexpr std::array<CutPowerOfTen, kPowerStepCount> BuildCutPowers()
{
    std::array<CutPowerOfTen, kPowerStepCount> table{};
    for (int step = kPowerStepLow; step <= kPowerStepHigh; ++step) {
        const int q = step * kPowerStep;
        table[static_cast<size_t>(step - kPowerStepLow)] = q >= 0 ? PositivePower(q) : NegativePower(-q);
    }
    return table;
}

} // namespace detail

inline constexpr std::array<uint64_t, kExactPowerOfFiveMost + 1> kPowersOfFive = detail::BuildPowersOfFive();
inline constexpr std::array<uint64_t, 20> kPowersOfTen = detail::BuildPowersOfTen();
inline constexpr std::array<CutPowerOfTen, kPowerStepCount> kCutPowersOfTen = detail::BuildCutPowers();

namespace detail {

constexpr bool Same(const CutPowerOfTen &p, uint64_t high, uint64_t low, int binaryExponent)
{
    return p.high == high && p.low == low && p.binaryExponent == binaryExponent;
}

constexpr const CutPowerOfTen &CutPowerAt(int step)
{
    return kCutPowersOfTen[static_cast<size_t>(step - kPowerStepLow)];
}

} // namespace detail

// Spot checks against values worked out apart, with arbitrary-precision
// integers: floor(10^q / 2^e) for the e that leaves 128 bits.
static_assert(kPowersOfFive[27] == 7450580596923828125ULL);
static_assert(kPowersOfTen[19] == 10000000000000000000ULL);
static_assert(detail::Same(detail::CutPowerAt(0), 0x8000000000000000ULL, 0, -127));
static_assert(detail::Same(detail::CutPowerAt(1), 0x813f3978f8940984ULL, 0x4000000000000000ULL, -34));
static_assert(detail::Same(detail::CutPowerAt(12), 0x8fcac257558ee4e6ULL, 0x213a4f0aa5e8a7b1ULL, 989));
static_assert(detail::Same(detail::CutPowerAt(-1), 0xfd87b5f28300ca0dULL, 0x8bca9d6e188853fcULL, -221));
static_assert(detail::Same(detail::CutPowerAt(-12), 0xe3e27a444d8d98b7ULL, 0xfd1b1b2308169b25ULL, -1244));

} // namespace cmdlink::format

#endif
