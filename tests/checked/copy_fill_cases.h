// The tables of the checked copy and fill: calls with their result codes
// and exactly which arena bytes each one changes, for every refusal rule and
// for the calls carried out, read from the rows of copy_fill_rows.h. Run
// through the exported functions (copy_fill_test.cpp) and through the inline
// interface (inline_interface_test.cpp); constexpr, so that a call through
// the inline interface can take each case's count and destination size as
// constants, as a caller's code would.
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

inline constexpr CopyCase kCopyCases[] = {
#define CMDLINK_COPY_ROW(...) {__LINE__, __VA_ARGS__},
#include "copy_fill_rows.h"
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
#define CMDLINK_TOP_ROW(...) {__LINE__, __VA_ARGS__},
#include "copy_fill_rows.h"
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

inline constexpr FillCase kFillCases[] = {
#define CMDLINK_FILL_ROW(...) {__LINE__, __VA_ARGS__},
#include "copy_fill_rows.h"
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
