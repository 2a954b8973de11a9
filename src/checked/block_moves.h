// Straight-line moves of small blocks, shared by the fast-path copy and fill,
// the string copy and the format engine's writer.
//
// A block whose length is known only at run time is written as a few
// fixed-width moves, the first at its start and the last ending at its end,
// which may overlap and write some bytes twice with the same values: a few
// loads and stores, never a loop and never a library call. Overlapping
// moves are only correct when source and destination are disjoint, which
// every caller has established before it gets here.
#ifndef CMDLINK_SRC_CHECKED_BLOCK_MOVES_H
#define CMDLINK_SRC_CHECKED_BLOCK_MOVES_H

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

constexpr size_t kWidestMove = 16;

// The Write functions below decide which moves of which width go where; a
// policy, CopyPolicy or FillPolicy, decides what the moves store. Each
// policy has three moves: Move<Width>(offset) writes Width bytes at offset,
// HeadTail<Width>(n) writes n bytes, Width <= n <= 2 * Width, and
// FirstMiddleLast(n) writes 1 to 3 bytes.

// Copies from a source area that is disjoint from the destination.
struct CopyPolicy {
    // WriteRun moves 8 to 32 bytes as two 8- or 16-byte moves: spread as
    // four 8-byte moves, a copy would pay for the loads.
    static constexpr bool kSpreadWords = false;

    unsigned char *dst;
    const unsigned char *src;

    template <size_t Width>
    [[gnu::always_inline]] void Move(size_t offset) const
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
    [[gnu::always_inline]] void FirstMiddleLast(size_t n) const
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
// registers, once the size has picked the move, so a 1-byte fill stores the
// byte as it is and pays nothing for a pattern: moves of 2 to 8 bytes store
// a 64-bit word with the byte in every position, and the 16-byte moves a
// vector with the byte in every lane.
struct FillPolicy {
    using Word = uint64_t;
    using Wide = unsigned char __attribute__((vector_size(kWidestMove)));
    // WriteRun stores 8 to 32 bytes as four 8-byte stores spread over the
    // block: with no loads they cost what two 16-byte stores do, and fills
    // whose sizes vary over that range take no branch there.
    static constexpr bool kSpreadWords = true;

    unsigned char *dst;
    unsigned char value;

    template <size_t Width>
    [[gnu::always_inline]] void Move(size_t offset) const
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

    // As CopyPolicy's.
    template <size_t Width>
    [[gnu::always_inline]] void HeadTail(size_t n) const
    {
        Move<Width>(0);
        Move<Width>(n - Width);
    }

    [[gnu::always_inline]] void FirstMiddleLast(size_t n) const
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
template <size_t Most, typename Policy>
[[gnu::always_inline]] inline void WriteShortRun(size_t n, const Policy &policy)
{
    static_assert(Most <= 2 * kWidestMove);
    if (Most >= kWidestMove && n >= kWidestMove) {
        policy.template HeadTail<kWidestMove>(n);
    } else if (n >= 8) {
        policy.template HeadTail<8>(n);
    } else if (n >= 4) {
        policy.template HeadTail<4>(n);
    } else if (n > 0) {
        policy.FirstMiddleLast(n);
    }
}

// Writes n bytes, Width <= n <= Moves * Width, as Moves moves of Width
// bytes: move i at min(i * Width, n - Width). The offsets are computed from
// n rather than branched on, so every n in the range takes the same
// straight path; the moves past the first that reach the end all land on
// the last Width bytes and write them again with the same values.
template <size_t Width, size_t Moves, typename Policy>
[[gnu::always_inline]] inline void WriteSpread(size_t n, const Policy &policy)
{
    const size_t last = n - Width;
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        (policy.template Move<Width>(I * Width < last ? I * Width : last), ...);
    }
    (std::make_index_sequence<Moves>{});
}

constexpr size_t kLargestRun = 16 * kWidestMove;

// Writes n bytes, n >= 0, whose count is known only at run time, through a
// compare tree on size classes, the smallest first, rather than a table:
// - below 16 bytes as WriteShortRun (fills: below 8, and 8 to 32 as four
//   8-byte stores spread over the block, see kSpreadWords);
// - 16 to 64 as the first and the last 16 bytes, and above 32 the two 16
//   between;
// - 65 to InlineLimit (at most kLargestRun) as InlineLimit / 16 moves of 16
//   bytes spread over the block, which takes no branch;
// - above InlineLimit through libraryCall(), a call of the C library's
//   memcpy or memset.
// The classes up to 64 bytes store no more than the block needs, which is
// what a size that repeats costs; a size that varies costs a misprediction
// only where it falls into another class than the last (bench/README.md).
template <size_t InlineLimit, typename Policy, typename LibraryCall>
[[gnu::always_inline]] inline void WriteRun(size_t n, const Policy &policy, const LibraryCall &libraryCall)
{
    static_assert(InlineLimit % kWidestMove == 0 && InlineLimit >= 4 * kWidestMove &&
                  InlineLimit <= kLargestRun);
    constexpr size_t kWord = 8;
    if (Policy::kSpreadWords && n < kWord) {
        WriteShortRun<kWord - 1>(n, policy);
    } else if (Policy::kSpreadWords && n <= 4 * kWord) {
        WriteSpread<kWord, 4>(n, policy);
    } else if (!Policy::kSpreadWords && n < kWidestMove) {
        WriteShortRun<kWidestMove - 1>(n, policy);
    } else if (n <= 4 * kWidestMove) {
        policy.template HeadTail<kWidestMove>(n);
        if (n > 2 * kWidestMove) {
            policy.template Move<kWidestMove>(kWidestMove);
            policy.template Move<kWidestMove>(n - 2 * kWidestMove);
        }
    } else if (InlineLimit > 4 * kWidestMove && n <= InlineLimit) {
        WriteSpread<kWidestMove, InlineLimit / kWidestMove>(n, policy);
    } else {
        libraryCall();
    }
}

} // namespace cmdlink::checked

#endif
