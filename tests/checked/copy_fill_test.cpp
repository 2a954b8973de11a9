// Result codes and written bytes of the checked copy and fill, the fast-path
// variants included, for the tables of copy_fill_cases.h. Every call works
// inside one patterned arena and the whole arena is compared afterwards, so
// the bytes around each destination act as guards and any write outside the
// expected ones fails the case.
#include <gtest/gtest.h>

#include "checked_test_support.h"
#include "copy_fill_expect.h"

namespace {

using namespace cmdlink::test;
using namespace cmdlink::test::cases;

class CopyTable : public ::testing::TestWithParam<CopyVariant> {};

TEST_P(CopyTable, CodesAndWrittenBytes)
{
    const CopyVariant &fn = GetParam();
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(::testing::Message() << "case at copy_fill_rows.h:" << c.line);
        const Outcome &want = fn.checksBound ? c.bounded : c.tc;
        Arena arena;
        const Bytes expected = Expected(arena.bytes, c, want);
        EXPECT_EQ(fn.call(arena.At(c.dest), c.destMax, arena.At(c.src), c.count), want.code);
        EXPECT_TRUE(SameBytes(expected, arena.bytes));
    }
}

// Addresses do not wrap around: an area that would run past the top of the
// address space counts as overlapping every other area, and the call is
// refused. A correct implementation never dereferences the made-up addresses
// here; a test that let an end address wrap to 0 would accept the call and
// crash.
TEST_P(CopyTable, AreasPastTheTopOfTheAddressSpaceAreRefused)
{
    const CopyVariant &fn = GetParam();
    for (const TopCase &c : kTopCases) {
        SCOPED_TRACE(::testing::Message() << "case at copy_fill_rows.h:" << c.line);
        Arena arena;
        const Bytes expected = Expected(arena.bytes, c);
        void *dest = c.dest == kRaw ? reinterpret_cast<void *>(c.destRaw) : arena.At(c.dest);
        const void *src = c.src == kRaw ? reinterpret_cast<const void *>(c.srcRaw) : arena.At(c.src);
        EXPECT_EQ(fn.call(dest, c.destMax, src, c.count), c.want.code);
        EXPECT_TRUE(SameBytes(expected, arena.bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyTable, ::testing::ValuesIn(kCopyVariants), VariantName{});

class FillTable : public ::testing::TestWithParam<FillVariant> {};

TEST_P(FillTable, CodesAndWrittenBytes)
{
    const FillVariant &fn = GetParam();
    for (const FillCase &c : kFillCases) {
        SCOPED_TRACE(::testing::Message() << "case at copy_fill_rows.h:" << c.line);
        const Outcome &want = fn.checksBound ? c.bounded : c.tc;
        Arena arena;
        const Bytes expected = Expected(arena.bytes, c, want);
        EXPECT_EQ(fn.call(arena.At(c.dest), c.destMax, c.value, c.count), want.code);
        EXPECT_TRUE(SameBytes(expected, arena.bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, FillTable, ::testing::ValuesIn(kFillVariants), VariantName{});

} // namespace
