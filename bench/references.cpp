#include "references.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "checked/address_range.h"
#include "checked/block_moves.h"
#include "cmdlink/checked.h"

namespace {

using cmdlink::checked::AreasDisjoint;
using cmdlink::checked::CopyAccepted;
using cmdlink::checked::CopyPolicy;
using cmdlink::checked::FillAccepted;
using cmdlink::checked::FillPolicy;
using cmdlink::checked::kWidestMove;

// The aligned-only references' wide moves: a block of N bytes (N known at compile
// time) as a head of fixed-width moves and at most one tail move, chosen by
// a switch on the size.
// Where the moves of an N-byte block go.
struct BlockPlan {
    size_t headWidth; // width of each head move
    size_t headMoves; // number of head moves, back to back from offset 0
    size_t tailOffset;
    size_t tailWidth; // 0: no tail
};

// Head: 16-byte moves over the largest multiple of 16 not above n, or below
// 16 one move of the largest power of two not above n. Tail, t = n - head:
// none if t is 0; t bytes right after the head if t is a power of two (it
// then fits exactly); otherwise one move of the next power of two above t,
// placed so that it ends at byte n.
constexpr BlockPlan PlanBlock(size_t n)
{
    BlockPlan plan{};
    if (n >= kWidestMove) {
        plan.headWidth = kWidestMove;
        plan.headMoves = n / kWidestMove;
    } else if (n > 0) {
        plan.headWidth = std::bit_floor(n);
        plan.headMoves = 1;
    }
    const size_t head = plan.headWidth * plan.headMoves;
    const size_t tail = n - head;
    if (tail == 0) {
        return plan;
    }
    plan.tailWidth = std::bit_ceil(tail);
    plan.tailOffset = n - plan.tailWidth;
    return plan;
}

// Every plan up to the widest block covers exactly bytes 0 to n - 1, with
// no move wider than 16 bytes and none outside the block.
constexpr bool PlanCoversExactly(size_t n)
{
    const BlockPlan plan = PlanBlock(n);
    bool written[64] = {};
    for (size_t i = 0; i < plan.headMoves; ++i) {
        for (size_t b = 0; b < plan.headWidth; ++b) {
            const size_t at = i * plan.headWidth + b;
            if (at >= n) {
                return false;
            }
            written[at] = true;
        }
    }
    if (plan.tailWidth > kWidestMove || plan.tailOffset + plan.tailWidth > n) {
        return false;
    }
    for (size_t b = 0; b < plan.tailWidth; ++b) {
        written[plan.tailOffset + b] = true;
    }
    for (size_t at = 0; at < n; ++at) {
        if (!written[at]) {
            return false;
        }
    }
    return true;
}

constexpr bool AllPlansCoverExactly(size_t largest)
{
    for (size_t n = 1; n <= largest; ++n) {
        if (!PlanCoversExactly(n)) {
            return false;
        }
    }
    return true;
}

constexpr bool PlanIs(size_t n, BlockPlan want)
{
    const BlockPlan got = PlanBlock(n);
    return got.headWidth == want.headWidth && got.headMoves == want.headMoves &&
           got.tailOffset == want.tailOffset && got.tailWidth == want.tailWidth;
}

constexpr size_t kLargestBlock = 64;
static_assert(AllPlansCoverExactly(kLargestBlock));
// Worked examples of the plans: {head width, head moves, tail offset, tail width}.
static_assert(PlanIs(1, {1, 1, 0, 0}));
static_assert(PlanIs(3, {2, 1, 2, 1}));
static_assert(PlanIs(7, {4, 1, 3, 4}));
static_assert(PlanIs(12, {8, 1, 8, 4}));
static_assert(PlanIs(13, {8, 1, 5, 8}));
static_assert(PlanIs(19, {16, 1, 15, 4}));
static_assert(PlanIs(24, {16, 1, 16, 8}));
static_assert(PlanIs(25, {16, 1, 9, 16}));
static_assert(PlanIs(29, {16, 1, 13, 16}));
static_assert(PlanIs(32, {16, 2, 0, 0}));
static_assert(PlanIs(57, {16, 3, 41, 16}));

// The head moves of a plan: one Width-byte move at each I * Width.
template <size_t Width, typename Policy, size_t... I>
[[gnu::always_inline]] inline void WriteHeads(const Policy &policy, std::index_sequence<I...>)
{
    (policy.template Move<Width>(I * Width), ...);
}

// Writes an N-byte block through `policy`: a Width-byte move of it
// (block_moves.h) for each move of the plan.
template <size_t N, typename Policy>
[[gnu::always_inline]] inline void WriteBlock(const Policy &policy)
{
    constexpr BlockPlan plan = PlanBlock(N);
    WriteHeads<plan.headWidth>(policy, std::make_index_sequence<plan.headMoves>{});
    if constexpr (plan.tailWidth != 0) {
        policy.template Move<plan.tailWidth>(plan.tailOffset);
    }
}

// Writes n bytes, 1 <= n <= kLargestBlock, as the straight-line block for
// that n: one switch on the count, no loop.
template <typename Policy>
[[gnu::always_inline]] inline void WriteSmallBlock(size_t n, const Policy &policy)
{
    // clang-format off
    switch (n) {
    case 1: WriteBlock<1>(policy); break;
    case 2: WriteBlock<2>(policy); break;
    case 3: WriteBlock<3>(policy); break;
    case 4: WriteBlock<4>(policy); break;
    case 5: WriteBlock<5>(policy); break;
    case 6: WriteBlock<6>(policy); break;
    case 7: WriteBlock<7>(policy); break;
    case 8: WriteBlock<8>(policy); break;
    case 9: WriteBlock<9>(policy); break;
    case 10: WriteBlock<10>(policy); break;
    case 11: WriteBlock<11>(policy); break;
    case 12: WriteBlock<12>(policy); break;
    case 13: WriteBlock<13>(policy); break;
    case 14: WriteBlock<14>(policy); break;
    case 15: WriteBlock<15>(policy); break;
    case 16: WriteBlock<16>(policy); break;
    case 17: WriteBlock<17>(policy); break;
    case 18: WriteBlock<18>(policy); break;
    case 19: WriteBlock<19>(policy); break;
    case 20: WriteBlock<20>(policy); break;
    case 21: WriteBlock<21>(policy); break;
    case 22: WriteBlock<22>(policy); break;
    case 23: WriteBlock<23>(policy); break;
    case 24: WriteBlock<24>(policy); break;
    case 25: WriteBlock<25>(policy); break;
    case 26: WriteBlock<26>(policy); break;
    case 27: WriteBlock<27>(policy); break;
    case 28: WriteBlock<28>(policy); break;
    case 29: WriteBlock<29>(policy); break;
    case 30: WriteBlock<30>(policy); break;
    case 31: WriteBlock<31>(policy); break;
    case 32: WriteBlock<32>(policy); break;
    case 33: WriteBlock<33>(policy); break;
    case 34: WriteBlock<34>(policy); break;
    case 35: WriteBlock<35>(policy); break;
    case 36: WriteBlock<36>(policy); break;
    case 37: WriteBlock<37>(policy); break;
    case 38: WriteBlock<38>(policy); break;
    case 39: WriteBlock<39>(policy); break;
    case 40: WriteBlock<40>(policy); break;
    case 41: WriteBlock<41>(policy); break;
    case 42: WriteBlock<42>(policy); break;
    case 43: WriteBlock<43>(policy); break;
    case 44: WriteBlock<44>(policy); break;
    case 45: WriteBlock<45>(policy); break;
    case 46: WriteBlock<46>(policy); break;
    case 47: WriteBlock<47>(policy); break;
    case 48: WriteBlock<48>(policy); break;
    case 49: WriteBlock<49>(policy); break;
    case 50: WriteBlock<50>(policy); break;
    case 51: WriteBlock<51>(policy); break;
    case 52: WriteBlock<52>(policy); break;
    case 53: WriteBlock<53>(policy); break;
    case 54: WriteBlock<54>(policy); break;
    case 55: WriteBlock<55>(policy); break;
    case 56: WriteBlock<56>(policy); break;
    case 57: WriteBlock<57>(policy); break;
    case 58: WriteBlock<58>(policy); break;
    case 59: WriteBlock<59>(policy); break;
    case 60: WriteBlock<60>(policy); break;
    case 61: WriteBlock<61>(policy); break;
    case 62: WriteBlock<62>(policy); break;
    case 63: WriteBlock<63>(policy); break;
    case 64: WriteBlock<64>(policy); break;
    default: break;
    }
    // clang-format on
}

constexpr size_t kWideMoveAlignment = 8;
constexpr size_t kCopyInlineLimit = 64;
constexpr size_t kFillInlineLimit = 32;
constexpr size_t kStringInlineLimit = 32;

bool BothAligned(const void *a, const void *b)
{
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) % kWideMoveAlignment) == 0;
}

// Byte-at-a-time, straight: the switch enters a run of single-byte steps
// where exactly n remain, and step(k) handles the byte k before the end.
// Every case label is a branch target, so the compiler cannot merge the
// single-byte moves into wider ones.
template <typename Step>
[[gnu::always_inline]] inline void ByteRun(size_t n, const Step &step)
{
    // clang-format off
    switch (n) {
    case 64: step(64); [[fallthrough]]; case 63: step(63); [[fallthrough]]; case 62: step(62); [[fallthrough]];
    case 61: step(61); [[fallthrough]]; case 60: step(60); [[fallthrough]]; case 59: step(59); [[fallthrough]];
    case 58: step(58); [[fallthrough]]; case 57: step(57); [[fallthrough]]; case 56: step(56); [[fallthrough]];
    case 55: step(55); [[fallthrough]]; case 54: step(54); [[fallthrough]]; case 53: step(53); [[fallthrough]];
    case 52: step(52); [[fallthrough]]; case 51: step(51); [[fallthrough]]; case 50: step(50); [[fallthrough]];
    case 49: step(49); [[fallthrough]]; case 48: step(48); [[fallthrough]]; case 47: step(47); [[fallthrough]];
    case 46: step(46); [[fallthrough]]; case 45: step(45); [[fallthrough]]; case 44: step(44); [[fallthrough]];
    case 43: step(43); [[fallthrough]]; case 42: step(42); [[fallthrough]]; case 41: step(41); [[fallthrough]];
    case 40: step(40); [[fallthrough]]; case 39: step(39); [[fallthrough]]; case 38: step(38); [[fallthrough]];
    case 37: step(37); [[fallthrough]]; case 36: step(36); [[fallthrough]]; case 35: step(35); [[fallthrough]];
    case 34: step(34); [[fallthrough]]; case 33: step(33); [[fallthrough]]; case 32: step(32); [[fallthrough]];
    case 31: step(31); [[fallthrough]]; case 30: step(30); [[fallthrough]]; case 29: step(29); [[fallthrough]];
    case 28: step(28); [[fallthrough]]; case 27: step(27); [[fallthrough]]; case 26: step(26); [[fallthrough]];
    case 25: step(25); [[fallthrough]]; case 24: step(24); [[fallthrough]]; case 23: step(23); [[fallthrough]];
    case 22: step(22); [[fallthrough]]; case 21: step(21); [[fallthrough]]; case 20: step(20); [[fallthrough]];
    case 19: step(19); [[fallthrough]]; case 18: step(18); [[fallthrough]]; case 17: step(17); [[fallthrough]];
    case 16: step(16); [[fallthrough]]; case 15: step(15); [[fallthrough]]; case 14: step(14); [[fallthrough]];
    case 13: step(13); [[fallthrough]]; case 12: step(12); [[fallthrough]]; case 11: step(11); [[fallthrough]];
    case 10: step(10); [[fallthrough]]; case 9: step(9); [[fallthrough]];   case 8: step(8); [[fallthrough]];
    case 7: step(7); [[fallthrough]];   case 6: step(6); [[fallthrough]];   case 5: step(5); [[fallthrough]];
    case 4: step(4); [[fallthrough]];   case 3: step(3); [[fallthrough]];   case 2: step(2); [[fallthrough]];
    case 1: step(1); [[fallthrough]];
    default: break;
    }
    // clang-format on
}

void CopyBytes(unsigned char *dst, const unsigned char *src, size_t n)
{
    unsigned char *const end = dst + n;
    const unsigned char *const srcEnd = src + n;
    ByteRun(n, [&](ptrdiff_t k) { end[-k] = srcEnd[-k]; });
}

} // namespace

namespace cmdlink::bench::references {

int EmptyCopy(void *, size_t, const void *, size_t)
{
    return 0;
}

int EmptyFill(void *, size_t, int, size_t)
{
    return 0;
}

int MemcpyWrapper(void *dest, size_t, const void *src, size_t count)
{
    std::memcpy(dest, src, count);
    return 0;
}

int MemsetWrapper(void *dest, size_t, int c, size_t count)
{
    std::memset(dest, c, count);
    return 0;
}

int AlignedOnlyCopy(void *dest, size_t destMax, const void *src, size_t count)
{
    if (__builtin_expect(CopyAccepted<true>(dest, destMax, src, count), 1)) {
        auto *d = static_cast<unsigned char *>(dest);
        const auto *s = static_cast<const unsigned char *>(src);
        if (count > kCopyInlineLimit) {
            std::memcpy(d, s, count);
        } else if (BothAligned(d, s)) {
            WriteSmallBlock(count, CopyPolicy{d, s});
        } else {
            CopyBytes(d, s, count);
        }
        return SEC_OK;
    }
    return SEC_EINVAL;
}

int AlignedOnlyFill(void *dest, size_t destMax, int c, size_t count)
{
    if (FillAccepted<true>(dest, destMax, count)) [[likely]] {
        auto *d = static_cast<unsigned char *>(dest);
        if (count > kFillInlineLimit) {
            std::memset(d, c, count);
        } else if (count == 0) {
        } else if (BothAligned(d, d) && (c == 0 || c == 255)) {
            WriteSmallBlock(count, FillPolicy{d, static_cast<unsigned char>(c)});
        } else {
            unsigned char *const end = d + count;
            const auto value = static_cast<unsigned char>(c);
            ByteRun(count, [&](ptrdiff_t k) { end[-k] = value; });
        }
        return SEC_OK;
    }
    return SEC_EINVAL;
}

int AlignedOnlyStringCopy(char *strDest, size_t destMax, const char *strSrc)
{
    if (__builtin_expect(
            strDest != strSrc && strSrc != nullptr && strDest != nullptr && destMax - 1 < SEC_MAX_LEN, 1)) {
        const size_t length = strnlen(strSrc, destMax);
        if (__builtin_expect(length < destMax && AreasDisjoint(strDest, strSrc, length + 1), 1)) {
            const size_t n = length + 1;
            auto *d = reinterpret_cast<unsigned char *>(strDest);
            const auto *s = reinterpret_cast<const unsigned char *>(strSrc);
            if (n > kStringInlineLimit) {
                std::memcpy(d, s, n);
            } else if (BothAligned(d, s)) {
                WriteSmallBlock(n, CopyPolicy{d, s});
            } else {
                CopyBytes(d, s, n);
            }
            return SEC_OK;
        }
    }
    return SEC_EINVAL;
}

char *StrlenMemcpy(char *dest, const char *src)
{
    return static_cast<char *>(std::memcpy(dest, src, std::strlen(src) + 1));
}

int StrnlenMemcpy(char *dest, size_t destMax, const char *src)
{
    const size_t length = strnlen(src, destMax);
    if (length == destMax) {
        return SEC_ERANGE_CLEARED;
    }
    std::memcpy(dest, src, length + 1);
    return SEC_OK;
}

} // namespace cmdlink::bench::references
