// Address-range tests shared by the checked copies.
#ifndef CMDLINK_SRC_CHECKED_ADDRESS_RANGE_H
#define CMDLINK_SRC_CHECKED_ADDRESS_RANGE_H

#include <cstddef>
#include <cstdint>

#include "cmdlink/checked.h"

namespace cmdlink::checked {

// The largest n for which the n-byte areas at addresses x and y are
// distinct, do not overlap and both end at or below the top of the address
// space: the smaller of their distance (0 when they are equal) and the
// number of bytes from the higher one to the top, 2^64 - hi. Worked on
// distances, never on x + n, so nothing wraps: an area that would run past
// the top of the address space is disjoint from nothing.
constexpr uintptr_t DisjointLimit(uintptr_t x, uintptr_t y)
{
    const uintptr_t lo = x < y ? x : y;
    const uintptr_t hi = x < y ? y : x;
    const uintptr_t distance = hi - lo;
    const uintptr_t bytesToTop = 0 - hi;
    return distance < bytesToTop ? distance : bytesToTop;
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
// The two null tests and the two tests that an area ends below the top are
// one add: the address before a null pointer is the top of the address
// space, so for a count from 1 the higher of the two addresses before dest
// and src plus count carries exactly when a pointer is null or an area runs
// past the top. A count of 0 fails the last test. Fewer instructions and a
// shorter chain of dependent ones than a test of each term
// (bench/README.md).
template <bool CheckBound>
[[gnu::always_inline]] inline bool CopyAccepted(const void *dest, size_t destMax, const void *src,
                                                size_t count)
{
    const uintptr_t destAddress = Address(dest);
    const uintptr_t srcAddress = Address(src);
    const uintptr_t beforeDest = destAddress - 1;
    const uintptr_t beforeSrc = srcAddress - 1;
    const uintptr_t beforeHigher = beforeDest > beforeSrc ? beforeDest : beforeSrc;
    uintptr_t lastByte;
    if (__builtin_expect(__builtin_add_overflow(beforeHigher, count, &lastByte), 0)) {
        return false;
    }
    if (CheckBound && __builtin_expect(destMax > SEC_MAX_LEN, 0)) {
        return false;
    }
    const uintptr_t distance = destAddress > srcAddress ? destAddress - srcAddress : srcAddress - destAddress;
    return count - 1 < destMax && count <= distance; // and so count >= 1
}

// The acceptance test of the checked fills: dest non-null, destMax at most
// SEC_MAX_LEN (when CheckBound) and count at most destMax. A count of 0 is
// accepted and writes nothing, whatever destMax is.
//
// The test carries its own hint that it passes, and callers mark the branch
// on it [[likely]]: GCC uses only a hint on the three terms, clang only one
// on the branch, and a __builtin_expect around the call changes how GCC
// lays out the fast-path fills. With both, GCC and clang lay the fills out
// as when each fill wrote the test out itself.
template <bool CheckBound>
[[gnu::always_inline]] inline bool FillAccepted(const void *dest, size_t destMax, size_t count)
{
    return __builtin_expect(dest != nullptr && (!CheckBound || destMax <= SEC_MAX_LEN) && count <= destMax,
                            1);
}

} // namespace cmdlink::checked

#endif
