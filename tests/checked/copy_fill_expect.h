// What each call of the copy and fill tables (copy_fill_cases.h) leaves in
// its arena, for the suites that run them.
#ifndef CMDLINK_TESTS_CHECKED_COPY_FILL_EXPECT_H
#define CMDLINK_TESTS_CHECKED_COPY_FILL_EXPECT_H

#include <array>
#include <cstddef>

#include "checked_test_support.h"
#include "copy_fill_cases.h"

namespace cmdlink::test::cases {

using Bytes = std::array<unsigned char, kArenaSize>;

// Every call works inside one patterned arena and the whole arena is
// compared afterwards, so the bytes around each destination act as guards
// and any write outside the expected ones fails the case.
struct Arena {
    alignas(64) Bytes bytes;

    Arena() { FillPattern(bytes); }
    unsigned char *At(ptrdiff_t offset) { return cases::At(bytes.data(), offset); }
};

// The arena after a copy with the outcome `want`.
inline Bytes Expected(const Bytes &before, const CopyCase &c, const Outcome &want)
{
    Bytes after = before;
    if (want.effect == Effect::kCount) {
        for (size_t i = 0; i < c.count; ++i) {
            after[c.dest + i] = before[c.src + i];
        }
    } else if (want.effect == Effect::kWhole) {
        for (size_t i = 0; i < c.destMax; ++i) {
            after[c.dest + i] = 0;
        }
    }
    return after;
}

inline Bytes Expected(const Bytes &before, const TopCase &c)
{
    Bytes after = before;
    if (c.want.effect == Effect::kWhole) {
        for (size_t i = 0; i < c.destMax; ++i) {
            after[c.dest + i] = 0;
        }
    }
    return after;
}

// The arena after a fill with the outcome `want`.
inline Bytes Expected(const Bytes &before, const FillCase &c, const Outcome &want)
{
    Bytes after = before;
    const size_t written = want.effect == Effect::kCount   ? c.count
                           : want.effect == Effect::kWhole ? c.destMax
                                                           : 0;
    for (size_t i = 0; i < written; ++i) {
        after[c.dest + i] = c.stored;
    }
    return after;
}

} // namespace cmdlink::test::cases

#endif
