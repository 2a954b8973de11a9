// The tables of the checked copy and fill: calls with their result codes
// and exactly which arena bytes each one changes, for every refusal rule and
// for the calls carried out. Run through the exported functions
// (copy_fill_test.cpp) and through the inline interface
// (inline_interface_test.cpp); constexpr, so that a call through the inline
// interface can take each case's count and destination size as constants,
// as a caller's code would.
#ifndef CMDLINK_TESTS_CHECKED_COPY_FILL_CASES_H
#define CMDLINK_TESTS_CHECKED_COPY_FILL_CASES_H

#include <cstddef>
#include <cstdint>

#include "cmdlink/checked.h"

namespace cmdlink::test::cases {

constexpr size_t kArenaSize = 256;
constexpr ptrdiff_t kNull = -1;              // stands for a null pointer in the tables
constexpr ptrdiff_t kRaw = -2;               // stands for the address in a raw address column
constexpr ptrdiff_t kD = 96;                 // the usual destination offset
constexpr ptrdiff_t kS = 160;                // the usual source offset, clear of kD + 64
constexpr size_t kBigSize = SEC_MAX_LEN + 1; // the smallest destination size out of range

// The address an offset of the tables stands for in an arena.
inline unsigned char *At(unsigned char *arena, ptrdiff_t offset)
{
    return offset == kNull ? nullptr : arena + offset;
}

// What a call writes: nothing, its count bytes (copied, or the fill value),
// or all destMax bytes (zero for a copy, the fill value for a fill).
enum class Effect {
    kNothing,
    kCount,
    kWhole,
};

struct Outcome {
    int code;
    Effect effect;
};

constexpr Outcome kDone{SEC_OK, Effect::kNothing};
constexpr Outcome kWritten{SEC_OK, Effect::kCount};
constexpr Outcome kRange{SEC_ERANGE, Effect::kNothing};
constexpr Outcome kInval{SEC_EINVAL, Effect::kNothing};
constexpr Outcome kInvalCleared{SEC_EINVAL_CLEARED, Effect::kWhole};
constexpr Outcome kRangeCleared{SEC_ERANGE_CLEARED, Effect::kWhole};
constexpr Outcome kOverlapCleared{SEC_EOVERLAP_CLEARED, Effect::kWhole};

// --- memcpy_s, memcpy_sOptAsm, memcpy_sOptTc ---

struct CopyCase {
    int line;
    ptrdiff_t dest; // arena offsets, or kNull
    size_t destMax;
    ptrdiff_t src;
    size_t count;
    Outcome bounded; // memcpy_s and memcpy_sOptAsm
    Outcome tc;      // memcpy_sOptTc
};

// Columns in call order: dest, destMax, src, count.
inline constexpr CopyCase kCopyCases[] = {
    {__LINE__, kD, 32, kS, 32, kWritten, kWritten},
    {__LINE__, kD, 32, kS, 7, kWritten, kWritten}, // bytes from count to destMax untouched
    {__LINE__, kD, 1, kS, 1, kWritten, kWritten},
    {__LINE__, kD, 100, 0, 65, kWritten, kWritten},

    // Nothing to do.
    {__LINE__, kD, 32, kS, 0, kDone, kDone},
    {__LINE__, kD, 32, kD, 32, kDone, kDone}, // the source is already in place
    {__LINE__, kD, 32, kD, 1, kDone, kDone},

    // Size first, then destination, then source, then count.
    {__LINE__, kD, 0, kS, 0, kRange, kRange},
    {__LINE__, kD, 0, kS, 1, kRange, kRange},
    {__LINE__, kNull, 0, kS, 8, kRange, kRange},
    {__LINE__, kNull, 0, kNull, 0, kRange, kRange},
    {__LINE__, kNull, 32, kS, 8, kInval, kInval},
    {__LINE__, kNull, 32, kNull, 8, kInval, kInval},
    {__LINE__, kNull, 32, kS, 33, kInval, kInval},
    {__LINE__, kD, 32, kNull, 8, kInvalCleared, kInvalCleared},
    {__LINE__, kD, 32, kNull, 0, kInvalCleared, kInvalCleared},
    {__LINE__, kD, 32, kNull, 33, kInvalCleared, kInvalCleared},
    {__LINE__, kD, 32, kS, 33, kRangeCleared, kRangeCleared},
    {__LINE__, kD, 1, kS, 2, kRangeCleared, kRangeCleared},
    {__LINE__, kD, 32, kS, SIZE_MAX, kRangeCleared, kRangeCleared},
    {__LINE__, kD, 32, kD + 4, 33, kRangeCleared, kRangeCleared}, // count is judged before overlap
    {__LINE__, kD, 32, kD, 33, kRangeCleared, kRangeCleared},     // ... and before equal addresses

    // Overlap is judged on count bytes; the clearing covers all destMax bytes
    // (and with them whatever part of the source lies there).
    {__LINE__, kD, 32, kD + 16, 16, kWritten, kWritten}, // dest + count == src: adjacent
    {__LINE__, kD, 32, kD + 15, 16, kOverlapCleared, kOverlapCleared},
    {__LINE__, kD, 32, kD - 16, 16, kWritten, kWritten}, // src + count == dest: adjacent
    {__LINE__, kD, 32, kD - 15, 16, kOverlapCleared, kOverlapCleared},
    {__LINE__, kD, 32, kD + 4, 8, kOverlapCleared, kOverlapCleared},
    {__LINE__, kD, 32, kD + 1, 32, kOverlapCleared, kOverlapCleared},
    {__LINE__, kD, 32, kD - 1, 2, kOverlapCleared, kOverlapCleared},
    {__LINE__, kD, 32, kD - 1, 1, kWritten, kWritten},
    {__LINE__, kD, 100, kD + 63, 64, kOverlapCleared, kOverlapCleared},
    {__LINE__, kD, 100, kD - 65, 65, kWritten, kWritten},

    // The size bound: the Tc variant skips it for a call it carries out,
    // and only the count bytes need to exist.
    {__LINE__, kD, SEC_MAX_LEN, kS, 16, kWritten, kWritten},
    {__LINE__, kD, kBigSize, kS, 16, kRange, kWritten},
    {__LINE__, kD, SIZE_MAX, kS, 16, kRange, kWritten},
    {__LINE__, kD, kBigSize, 0, 65, kRange, kWritten},
    {__LINE__, kD, kBigSize, kS, 0, kRange, kRange},
    {__LINE__, kD, kBigSize, kD, 16, kRange, kRange},
    {__LINE__, kD, kBigSize, kD + 4, 16, kRange, kRange},
    {__LINE__, kD, kBigSize, kNull, 16, kRange, kRange},
    {__LINE__, kNull, kBigSize, kS, 16, kRange, kRange},
    {__LINE__, kD, kBigSize, kS, kBigSize + 1, kRange, kRange},
};

// Addresses do not wrap around: an area that would run past the top of the
// address space counts as overlapping every other area, and the call is
// refused. A correct implementation never dereferences the made-up addresses
// here; a test that let an end address wrap to 0 would accept the call and
// crash.

struct TopCase {
    int line;
    ptrdiff_t dest; // arena offset, or kRaw for the address destRaw
    uintptr_t destRaw;
    size_t destMax;
    ptrdiff_t src; // arena offset, or kRaw for the address srcRaw
    uintptr_t srcRaw;
    size_t count;
    Outcome want; // the same for all three copies
};

constexpr uintptr_t kNearTop = UINTPTR_MAX - 7; // 8 bytes below the end of the address space

inline constexpr TopCase kTopCases[] = {
    {__LINE__, kD, 0, SIZE_MAX, kS, 0, SIZE_MAX, kRange},
    {__LINE__, kS, 0, SIZE_MAX, kD, 0, SIZE_MAX, kRange},
    {__LINE__, kD, 0, SIZE_MAX, kD, 0, SIZE_MAX, kRange},
    {__LINE__, kD, 0, SIZE_MAX, kD + 64, 0, SIZE_MAX - 8, kRange}, // dest + count wraps below src
    {__LINE__, kD + 64, 0, SIZE_MAX, kD, 0, SIZE_MAX - 8, kRange}, // src + count wraps below dest
    {__LINE__, kD, 0, kBigSize, kRaw, kNearTop, 16, kRange},       // the source runs past the top
    {__LINE__, kRaw, kNearTop, kBigSize, kS, 0, 16, kRange},       // the destination runs past the top
    {__LINE__, kRaw, kNearTop, SIZE_MAX, kS, 0, 9, kRange},
    // In range, such a source overlaps the destination: cleared, never read.
    {__LINE__, kD, 0, 32, kRaw, kNearTop, 16, kOverlapCleared},
    {__LINE__, kD, 0, 32, kRaw, UINTPTR_MAX, 2, kOverlapCleared},
};

// --- memset_s, memset_sOptAsm, memset_sOptTc ---

struct FillCase {
    int line;
    ptrdiff_t dest;
    size_t destMax;
    int value;
    size_t count;
    unsigned char stored; // the byte a fill with this value writes
    Outcome bounded;      // memset_s and memset_sOptAsm
    Outcome tc;           // memset_sOptTc
};

// Columns in call order: dest, destMax, value, count; then the stored byte.
inline constexpr FillCase kFillCases[] = {
    {__LINE__, kD, 16, 0x41, 16, 0x41, kWritten, kWritten},
    {__LINE__, kD, 16, 0x41, 5, 0x41, kWritten, kWritten}, // bytes from count to destMax untouched
    {__LINE__, kD, 100, 0x41, 33, 0x41, kWritten, kWritten},
    // Only the low 8 bits are stored, whatever path the value takes.
    {__LINE__, kD, 16, 0, 5, 0x00, kWritten, kWritten},
    {__LINE__, kD, 16, 256, 5, 0x00, kWritten, kWritten},
    {__LINE__, kD, 16, 255, 5, 0xFF, kWritten, kWritten},
    {__LINE__, kD, 16, -1, 5, 0xFF, kWritten, kWritten},
    {__LINE__, kD, 16, 511, 5, 0xFF, kWritten, kWritten},
    {__LINE__, kD, 16, 0x141, 5, 0x41, kWritten, kWritten},
    {__LINE__, kD, 16, -256, 5, 0x00, kWritten, kWritten},
    {__LINE__, kD + 3, 16, 255, 5, 0xFF, kWritten, kWritten},

    // Count 0 is done, even with destination size 0, but not with a null destination.
    {__LINE__, kD, 16, 0x41, 0, 0, kDone, kDone},
    {__LINE__, kD, 0, 0x41, 0, 0, kDone, kDone},
    {__LINE__, kNull, 0, 0x41, 0, 0, kRange, kRange}, // size is tested before the pointer
    {__LINE__, kNull, 16, 0x41, 0, 0, kInval, kInval},

    // Refusals: size, then destination, then count.
    {__LINE__, kD, 0, 0x41, 1, 0, kRange, kRange},
    {__LINE__, kNull, 0, 0x41, 1, 0, kRange, kRange},
    {__LINE__, kNull, 16, 0x41, 8, 0, kInval, kInval},
    {__LINE__, kNull, 16, 0x41, 17, 0, kInval, kInval},
    {__LINE__, kD, 16, 0x41, 17, 0x41, kRangeCleared, kRangeCleared}, // cleared to the value, not 0
    {__LINE__, kD, 16, 0x141, 17, 0x41, kRangeCleared, kRangeCleared},
    {__LINE__, kD, 16, -1, 17, 0xFF, kRangeCleared, kRangeCleared},
    {__LINE__, kD, 1, 0x41, 2, 0x41, kRangeCleared, kRangeCleared},
    {__LINE__, kD, 40, 0x41, SIZE_MAX, 0x41, kRangeCleared, kRangeCleared},

    // The size bound, skipped by the Tc variant for a fill it carries out.
    {__LINE__, kD, SEC_MAX_LEN, 0x41, 40, 0x41, kWritten, kWritten},
    {__LINE__, kD, kBigSize, 0x41, 40, 0x41, kRange, kWritten},
    {__LINE__, kD, kBigSize, 0x41, 8, 0x41, kRange, kWritten},
    {__LINE__, kD, SIZE_MAX, 0x41, 8, 0x41, kRange, kWritten},
    {__LINE__, kD, kBigSize, 0x41, 0, 0, kRange, kDone},
    {__LINE__, kNull, kBigSize, 0x41, 40, 0, kRange, kRange},
    {__LINE__, kD, kBigSize, 0x41, kBigSize + 1, 0, kRange, kRange},
};

// Every byte that a case expects written lies inside the arena.
constexpr bool InArena(ptrdiff_t offset, size_t length)
{
    return length == 0 || (offset >= 0 && static_cast<size_t>(offset) + length <= kArenaSize);
}

constexpr size_t Written(const Outcome &o, size_t count, size_t destMax)
{
    return o.effect == Effect::kCount ? count : o.effect == Effect::kWhole ? destMax : 0;
}

constexpr bool TablesFitTheArena()
{
    for (const CopyCase &c : kCopyCases) {
        for (const Outcome &o : {c.bounded, c.tc}) {
            const size_t n = Written(o, c.count, c.destMax);
            if (!InArena(c.dest, n) || (o.effect == Effect::kCount && !InArena(c.src, n))) {
                return false;
            }
        }
    }
    for (const TopCase &c : kTopCases) {
        if (!InArena(c.dest, Written(c.want, c.count, c.destMax))) {
            return false;
        }
    }
    for (const FillCase &c : kFillCases) {
        for (const Outcome &o : {c.bounded, c.tc}) {
            if (!InArena(c.dest, Written(o, c.count, c.destMax))) {
                return false;
            }
        }
    }
    return true;
}
static_assert(TablesFitTheArena());

} // namespace cmdlink::test::cases

#endif
