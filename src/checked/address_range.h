// Address-range tests shared by the checked copies.
#ifndef CMDLINK_SRC_CHECKED_ADDRESS_RANGE_H
#define CMDLINK_SRC_CHECKED_ADDRESS_RANGE_H

#include <cstddef>
#include <cstdint>

namespace cmdlink::checked {

// True when the n-byte areas at a and b (n >= 1) are distinct, do not
// overlap and both end at or below the top of the address space. The test
// is on distances, never on a + n, so it cannot wrap: an area that would run
// past the top of the address space is disjoint from nothing.
[[gnu::always_inline]] inline bool AreasDisjoint(const void *a, const void *b, size_t n)
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t lo = x < y ? x : y;
    const uintptr_t hi = x < y ? y : x;
    return n <= hi - lo && n - 1 <= UINTPTR_MAX - hi;
}

} // namespace cmdlink::checked

#endif
