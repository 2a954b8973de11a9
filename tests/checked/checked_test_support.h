// Helpers shared by the checked-function tests: the copy and fill variants
// as tables (support/checked_variants.h), byte patterns that expose
// misplaced writes, and a byte-area comparison that names the first
// difference.
#ifndef CMDLINK_TESTS_CHECKED_TEST_SUPPORT_H
#define CMDLINK_TESTS_CHECKED_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "cmdlink/checked.h"
#include "support/checked_variants.h"

namespace cmdlink::test {

constexpr size_t kBigSize = 0x80000000u; // the smallest destination size out of range

// A byte that depends on its position (and a salt per buffer) and is never
// zero, so a cleared byte, a byte from the wrong offset or from the wrong
// buffer shows.
constexpr unsigned char PatternByte(size_t position, unsigned salt = 0)
{
    return static_cast<unsigned char>((position * 29 + size_t{salt} * 101 + 7) % 251 + 1);
}

template <typename Bytes>
void FillPattern(Bytes &bytes, unsigned salt = 0)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = PatternByte(i, salt);
    }
}

// Compares n bytes and names the first one that differs.
inline ::testing::AssertionResult SameBytes(const unsigned char *want, const unsigned char *got, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (want[i] != got[i]) {
            // One Message, so that std::hex holds for both values.
            ::testing::Message text;
            text << "byte " << i << " of " << n << " is 0x" << std::hex << unsigned{got[i]} << ", expected 0x"
                 << unsigned{want[i]};
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

template <typename Bytes>
::testing::AssertionResult SameBytes(const Bytes &want, const Bytes &got)
{
    return SameBytes(want.data(), got.data(), want.size());
}

} // namespace cmdlink::test

#endif
