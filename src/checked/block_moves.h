// Straight-line moves of small blocks, shared by the fast-path copy and fill,
// the string copy and the format engine's writer.
//
// A block of N bytes (N known at compile time) is written as a head of
// fixed-width moves and at most one tail move. The tail may start inside the
// head and rewrite some of its bytes with the same values, so every block is
// at most a few loads and stores, never a loop and never a library call.
// Overlapping tails are only correct when source and destination are
// disjoint, which every caller has established before it gets here.
//
// A run whose length is known only at run time (WriteShortRun) takes two
// moves of one width instead, at its start and ending at its end.
#ifndef CMDLINK_SRC_CHECKED_BLOCK_MOVES_H
#define CMDLINK_SRC_CHECKED_BLOCK_MOVES_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace cmdlink::checked {

// One move of Width bytes; a constant-size builtin copy is a single load and
// store on x86-64 and AArch64 (a pair of them for 16 bytes at worst).
template <size_t Width>
[[gnu::always_inline]] inline void MoveFixed(unsigned char *dst, const unsigned char *src)
{
#if defined(__clang__)
    __builtin_memcpy_inline(dst, src, Width);
#else
    __builtin_memcpy(dst, src, Width);
#endif
}

// Where the moves of an N-byte block go.
struct BlockPlan {
    size_t headWidth; // width of each head move
    size_t headMoves; // number of head moves, back to back from offset 0
    size_t tailOffset;
    size_t tailWidth; // 0: no tail
};

constexpr size_t kWidestMove = 16;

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
// The worked examples of the move scheme: {head width, head moves, tail offset, tail width}.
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
template <size_t Width, typename Move, size_t... I>
[[gnu::always_inline]] inline void WriteHeads(const Move &move, std::index_sequence<I...>)
{
    (move.template operator()<Width>(I * Width), ...);
}

// Writes an N-byte block through `move`, which is called as
// move.template operator()<Width>(offset) for each move of the plan.
template <size_t N, typename Move>
[[gnu::always_inline]] inline void WriteBlock(const Move &move)
{
    constexpr BlockPlan plan = PlanBlock(N);
    WriteHeads<plan.headWidth>(move, std::make_index_sequence<plan.headMoves>{});
    if constexpr (plan.tailWidth != 0) {
        move.template operator()<plan.tailWidth>(plan.tailOffset);
    }
}

// Copies from a source area that is disjoint from the destination.
struct CopyMove {
    unsigned char *dst;
    const unsigned char *src;

    template <size_t Width>
    [[gnu::always_inline]] void operator()(size_t offset) const
    {
        MoveFixed<Width>(dst + offset, src + offset);
    }

    // Width <= n <= 2 * Width: a move at 0 and one ending at n. Both loads
    // come before either store.
    template <size_t Width>
    [[gnu::always_inline]] void HeadTail(size_t n) const
    {
        unsigned char head[Width];
        unsigned char tail[Width];
        MoveFixed<Width>(head, src);
        MoveFixed<Width>(tail, src + n - Width);
        MoveFixed<Width>(dst, head);
        MoveFixed<Width>(dst + n - Width, tail);
    }

    // 1 <= n <= 3: the first, middle and last byte cover them all.
    [[gnu::always_inline]] void Ends(size_t n) const
    {
        const unsigned char first = src[0];
        const unsigned char middle = src[n / 2];
        const unsigned char last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
};

// Stores one byte value. Each move builds the pattern it needs in
// registers, after the size switch, so a 1-byte fill stores the byte as it
// is and pays nothing for a pattern: moves of 2 to 8 bytes store a 64-bit
// word with the byte in every position, and the 16-byte moves a vector
// broadcast from the byte.
struct FillMove {
    using Word = uint64_t;
    using Wide = unsigned char __attribute__((vector_size(kWidestMove)));

    unsigned char *dst;
    unsigned char value;

    template <size_t Width>
    [[gnu::always_inline]] void operator()(size_t offset) const
    {
        if constexpr (Width == 1) {
            dst[offset] = value;
        } else if constexpr (Width <= sizeof(Word)) {
            // Every byte of the word is the value, so its first Width bytes
            // are the right ones on either byte order.
            const Word word = value * (~Word{0} / 0xFF);
            MoveFixed<Width>(dst + offset, reinterpret_cast<const unsigned char *>(&word));
        } else {
            static_assert(Width == sizeof(Wide));
            const Wide wide = Wide{} + value;
            MoveFixed<Width>(dst + offset, reinterpret_cast<const unsigned char *>(&wide));
        }
    }

    // As CopyMove's.
    template <size_t Width>
    [[gnu::always_inline]] void HeadTail(size_t n) const
    {
        operator()<Width>(0);
        operator()<Width>(n - Width);
    }

    [[gnu::always_inline]] void Ends(size_t n) const
    {
        dst[0] = value;
        dst[n / 2] = value;
        dst[n - 1] = value;
    }
};

// Writes n bytes, 0 <= n <= Most <= 2 * kWidestMove, for a length known
// only at run time: two moves of the widest width that fits, or for 1 to 3
// bytes the first, middle and last. A caller that knows a smaller Most
// drops the wider moves.
template <size_t Most, typename Move>
[[gnu::always_inline]] inline void WriteShortRun(size_t n, const Move &move)
{
    static_assert(Most <= 2 * kWidestMove);
    if (Most >= kWidestMove && n >= kWidestMove) {
        move.template HeadTail<kWidestMove>(n);
    } else if (n >= 8) {
        move.template HeadTail<8>(n);
    } else if (n >= 4) {
        move.template HeadTail<4>(n);
    } else if (n > 0) {
        move.Ends(n);
    }
}

// A function's result, placed in the return register before the size
// switch below rather than after it: the join after the switch is then a
// bare return, which the compiler repeats at the end of every case instead
// of jumping to a shared one.
[[gnu::always_inline]] inline int InReturnRegister(int result)
{
#if defined(__x86_64__)
    asm("" : "+a"(result));
#endif
    return result;
}

// Writes n bytes, 1 <= n <= kLargestBlock, as the straight-line block for
// that n: one switch on the count, no loop. Callers with a smaller limit get
// the unused cases pruned once this is inlined behind their own bound.
template <typename Move>
[[gnu::always_inline]] inline void WriteSmallBlock(size_t n, const Move &move)
{
    // clang-format off
    switch (n) {
    case 1: WriteBlock<1>(move); break;
    case 2: WriteBlock<2>(move); break;
    case 3: WriteBlock<3>(move); break;
    case 4: WriteBlock<4>(move); break;
    case 5: WriteBlock<5>(move); break;
    case 6: WriteBlock<6>(move); break;
    case 7: WriteBlock<7>(move); break;
    case 8: WriteBlock<8>(move); break;
    case 9: WriteBlock<9>(move); break;
    case 10: WriteBlock<10>(move); break;
    case 11: WriteBlock<11>(move); break;
    case 12: WriteBlock<12>(move); break;
    case 13: WriteBlock<13>(move); break;
    case 14: WriteBlock<14>(move); break;
    case 15: WriteBlock<15>(move); break;
    case 16: WriteBlock<16>(move); break;
    case 17: WriteBlock<17>(move); break;
    case 18: WriteBlock<18>(move); break;
    case 19: WriteBlock<19>(move); break;
    case 20: WriteBlock<20>(move); break;
    case 21: WriteBlock<21>(move); break;
    case 22: WriteBlock<22>(move); break;
    case 23: WriteBlock<23>(move); break;
    case 24: WriteBlock<24>(move); break;
    case 25: WriteBlock<25>(move); break;
    case 26: WriteBlock<26>(move); break;
    case 27: WriteBlock<27>(move); break;
    case 28: WriteBlock<28>(move); break;
    case 29: WriteBlock<29>(move); break;
    case 30: WriteBlock<30>(move); break;
    case 31: WriteBlock<31>(move); break;
    case 32: WriteBlock<32>(move); break;
    case 33: WriteBlock<33>(move); break;
    case 34: WriteBlock<34>(move); break;
    case 35: WriteBlock<35>(move); break;
    case 36: WriteBlock<36>(move); break;
    case 37: WriteBlock<37>(move); break;
    case 38: WriteBlock<38>(move); break;
    case 39: WriteBlock<39>(move); break;
    case 40: WriteBlock<40>(move); break;
    case 41: WriteBlock<41>(move); break;
    case 42: WriteBlock<42>(move); break;
    case 43: WriteBlock<43>(move); break;
    case 44: WriteBlock<44>(move); break;
    case 45: WriteBlock<45>(move); break;
    case 46: WriteBlock<46>(move); break;
    case 47: WriteBlock<47>(move); break;
    case 48: WriteBlock<48>(move); break;
    case 49: WriteBlock<49>(move); break;
    case 50: WriteBlock<50>(move); break;
    case 51: WriteBlock<51>(move); break;
    case 52: WriteBlock<52>(move); break;
    case 53: WriteBlock<53>(move); break;
    case 54: WriteBlock<54>(move); break;
    case 55: WriteBlock<55>(move); break;
    case 56: WriteBlock<56>(move); break;
    case 57: WriteBlock<57>(move); break;
    case 58: WriteBlock<58>(move); break;
    case 59: WriteBlock<59>(move); break;
    case 60: WriteBlock<60>(move); break;
    case 61: WriteBlock<61>(move); break;
    case 62: WriteBlock<62>(move); break;
    case 63: WriteBlock<63>(move); break;
    case 64: WriteBlock<64>(move); break;
    default: break;
    }
    // clang-format on
}

} // namespace cmdlink::checked

#endif
