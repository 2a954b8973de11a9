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
// the count-byte areas disjoint and below the top of the address space.
// The null tests and the room above the top are one test: x - 1 and y - 1
// take a null address to the top, so for a count from 1 the greater of them
// plus count carries exactly when an address is null or an area runs past
// the top. A count of 0 fails the last test. Fewer instructions and a
// shorter chain than a test of each term (bench/README.md).
template <bool CheckBound>
[[gnu::always_inline]] inline bool CopyAccepted(const void *dest, size_t destMax, const void *src,
                                                size_t count)
{
    const uintptr_t x = Address(dest);
    const uintptr_t y = Address(src);
    const uintptr_t xm = x - 1;
    const uintptr_t ym = y - 1;
    uintptr_t end;
    if (__builtin_expect(__builtin_add_overflow(xm > ym ? xm : ym, count, &end), 0)) {
        return false;
    }
    if (CheckBound && __builtin_expect(destMax > SEC_MAX_LEN, 0)) {
        return false;
    }
    const uintptr_t distance = x > y ? x - y : y - x;
    return count - 1 < destMax && count <= distance; // and so count >= 1
}

} // namespace cmdlink::checked

#endif
