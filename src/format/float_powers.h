// Powers of ten for the floating conversions' own digits, built at compile
// time: 5^0 to 5^4 and 10^0 to 10^19 exactly, and every fifth power of ten
// from 10^-310 to 10^345 as its leading 128 bits, cut (never rounded up).
// Between them they give any power of ten from 10^-310 to 10^349 as one
// small exact factor and one cut one.
#ifndef CMDLINK_SRC_FORMAT_FLOAT_POWERS_H
#define CMDLINK_SRC_FORMAT_FLOAT_POWERS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace cmdlink::format {

__extension__ typedef unsigned __int128 Uint128; // NOLINT(modernize-use-using): __extension__ needs typedef

inline constexpr int kPowerStep = 5;      // 5^4 * 2^53 < 2^63: a mantissa times 5^r fits 64 bits
inline constexpr int kPowerStepLow = -62; // 10^-310
inline constexpr int kPowerStepHigh = 69; // 10^345
inline constexpr int kPowerStepCount = kPowerStepHigh - kPowerStepLow + 1;

// 10^(5 * step) lies in [high:low, high:low + 1) * 2^BinaryExponentOfPowerOfTen(5 * step),
// with the top bit of high set.
struct CutPowerOfTen {
    uint64_t high;
    uint64_t low;
};

// floor(log2(10^q)) - 127 for |q| below 1000, from a fixed-point log2(10):
// the binary exponent that leaves 10^q 128 bits.
constexpr int BinaryExponentOfPowerOfTen(int q)
{
    return ((q * 1741647) >> 19) - 127;
}

namespace detail {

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
// 2^900 (above 5^345, and with 128 bits left after division by 5^310).
class BigNumber {
public:
    static constexpr int kWords = 15;

    constexpr explicit BigNumber(uint64_t v) { words_[0] = v; }

    constexpr void SetBit(int i) { words_[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64); }

    constexpr void Multiply(uint64_t factor)
    {
        Uint128 carry = 0;
        for (uint64_t &w : words_) {
            const Uint128 product = static_cast<Uint128>(w) * factor + carry;
            w = static_cast<uint64_t>(product);
            carry = product >> 64;
        }
    }

    // Divides, dropping the remainder.
    constexpr void Divide(uint64_t divisor)
    {
        Uint128 remainder = 0;
        for (int i = kWords - 1; i >= 0; --i) {
            const Uint128 current = (remainder << 64) | words_[static_cast<size_t>(i)];
            words_[static_cast<size_t>(i)] = static_cast<uint64_t>(current / divisor);
            remainder = current % divisor;
        }
    }

    constexpr int BitLength() const
    {
        for (int i = kWords - 1; i >= 0; --i) {
            if (words_[static_cast<size_t>(i)] != 0) {
                return i * 64 + 64 - __builtin_clzll(words_[static_cast<size_t>(i)]);
            }
        }
        return 0;
    }

    // The leading 128 bits (the number shifted so that its top bit is bit
    // 127), cut.
    constexpr Uint128 Leading128() const
    {
        Uint128 out = 0;
        const int top = BitLength() - 1;
        for (int i = 0; i < 128; ++i) {
            const int at = top - i;
            const bool bit = at >= 0 && ((words_[static_cast<size_t>(at / 64)] >> (at % 64)) & 1) != 0;
            out = (out << 1) | (bit ? 1 : 0);
        }
        return out;
    }

private:
    std::array<uint64_t, kWords> words_{};
};

// 10^q = 5^q * 2^q for q >= 0; for q = -n, 10^q = 2^-n / 5^n and the
// quotient floor(2^900 / 5^n) has the same leading bits (a floor of a
// floor is the floor of the whole), so both come from one running number
// each, multiplied or divided by 5^5 a step.
constexpr std::array<CutPowerOfTen, kPowerStepCount> BuildCutPowers()
{
    std::array<CutPowerOfTen, kPowerStepCount> table{};
    constexpr uint64_t kFiveToTheStep = 3125;
    BigNumber five(1);
    for (int step = 0; step <= kPowerStepHigh; ++step) {
        const Uint128 leading = five.Leading128();
        table[static_cast<size_t>(step - kPowerStepLow)] = {static_cast<uint64_t>(leading >> 64),
                                                            static_cast<uint64_t>(leading)};
        five.Multiply(kFiveToTheStep);
    }
    BigNumber quotient(0);
    quotient.SetBit(900);
    for (int step = -1; step >= kPowerStepLow; --step) {
        quotient.Divide(kFiveToTheStep);
        const Uint128 leading = quotient.Leading128();
        table[static_cast<size_t>(step - kPowerStepLow)] = {static_cast<uint64_t>(leading >> 64),
                                                            static_cast<uint64_t>(leading)};
    }
    return table;
}

} // namespace detail

inline constexpr std::array<uint64_t, kPowerStep> kPowersOfFive = {1, 5, 25, 125, 625};
inline constexpr std::array<uint64_t, 20> kPowersOfTen = detail::BuildPowersOfTen();
inline constexpr std::array<CutPowerOfTen, kPowerStepCount> kCutPowersOfTen = detail::BuildCutPowers();

namespace detail {

constexpr bool Same(int q, uint64_t high, uint64_t low, int binaryExponent)
{
    const CutPowerOfTen &p = kCutPowersOfTen[static_cast<size_t>(q / kPowerStep - kPowerStepLow)];
    return p.high == high && p.low == low && BinaryExponentOfPowerOfTen(q) == binaryExponent;
}

} // namespace detail

// Spot checks against values worked out apart, with arbitrary-precision
// integers: floor(10^q / 2^e) for the e that leaves 128 bits, and that e.
static_assert(kPowersOfTen[19] == 10000000000000000000ULL);
static_assert(kPowersOfFive[kPowerStep - 1] * (uint64_t{1} << 53) < (uint64_t{1} << 63));
static_assert(detail::Same(0, 0x8000000000000000ULL, 0, -127));
static_assert(detail::Same(25, 0x84595161401484a0ULL, 0, -44));
static_assert(detail::Same(340, 0xaf87023b9bf0ee6aULL, 0xeb8fad7c7f8680b4ULL, 1002));
static_assert(detail::Same(345, 0x85eab0e41a6940e5ULL, 0xf2d80e0c0c0b4e11ULL, 1019));
static_assert(detail::Same(-25, 0xf79687aed3eec551ULL, 0x3a83ddbd83f52204ULL, -211));
static_assert(detail::Same(-310, 0x93445b8731587ea3ULL, 0x7ab3ee6afbe0211dULL, -1157));

} // namespace cmdlink::format

#endif
