// Address-range tests shared by the checked copies.
#ifndef CMDLINK_SRC_CHECKED_ADDRESS_RANGE_H
#define CMDLINK_SRC_CHECKED_ADDRESS_RANGE_H

#include <cstddef>
#include <cstdint>

#include "cmdlink/checked.h"

namespace cmdlink::checked {

// The largest n for which the n-byte areas at addresses x and y are
// distinct, do not overlap and both end at or below the top of the address
// space: the least of their distance (0 when they are equal) and the room
// above the higher one, 2^64 - hi. Worked on distances, never on x + n, so
// nothing wraps: an area that would run past the top of the address space
// is disjoint from nothing.
constexpr uintptr_t DisjointLimit(uintptr_t x, uintptr_t y)
{
    const uintptr_t lo = x < y ? x : y;
    const uintptr_t hi = x < y ? y : x;
    const uintptr_t distance = hi - lo;
    const uintptr_t room = 0 - hi;
    return distance < room ? distance : room;
}

static_assert(DisjointLimit(0x1000, 0x1010) == 0x10);
static_assert(DisjointLimit(0x1010, 0x1000) == 0x10);
static_assert(DisjointLimit(0x1000, 0x1000) == 0);
static_assert(DisjointLimit(UINTPTR_MAX - 7, 0x1000) == 8); // 8 bytes up to the top, not the distance
static_assert(DisjointLimit(0, 0) == 0);

inline uintptr_t Address(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// True when the n-byte areas at a and b (n >= 1) are disjoint as above.
[[gnu::always_inline]] inline bool AreasDisjoint(const void *a, const void *b, size_t n)
{
    return n <= DisjointLimit(Address(a), Address(b));
}

// The acceptance test of the checked copies: count from 1 to destMax,
// destMax at most SEC_MAX_LEN (when CheckBound), both pointers non-null and
// the count-byte areas disjoint. Three branches instead of six: both null
// tests are one test of the lower address, and count is held against one
// limit, the lesser of destMax and the DisjointLimit of the areas.
template <bool CheckBound>
[[gnu::always_inline]] inline bool CopyAccepted(const void *dest, size_t destMax, const void *src,
                                                size_t count)
{
    const uintptr_t x = Address(dest);
    const uintptr_t y = Address(src);
    if (__builtin_expect((x < y ? x : y) == 0, 0)) {
        return false;
    }
    if (CheckBound && __builtin_expect(destMax > SEC_MAX_LEN, 0)) {
        return false;
    }
    const uintptr_t disjoint = DisjointLimit(x, y);
    const uintptr_t limit = disjoint < destMax ? disjoint : destMax;
    return count - 1 < limit; // and so count >= 1
}

} // namespace cmdlink::checked

#endif
