// The inline interface (CMDLINK_INLINE_CHECKED) against the exported
// functions: every call of the copy and fill tables is made through both,
// and both give the table's result code and leave the table's bytes. A call
// whose constant count is at most 64 and which the acceptance test takes
// reaches no exported function; every other call, refusals included,
// reaches the exported one exactly once.
#include <gtest/gtest.h>

#include <iterator>

#include "checked_test_support.h"
#include "copy_fill_expect.h"
#include "exported_calls.h"
#include "inline_calls.h"

namespace {

using namespace cmdlink::test;
using namespace cmdlink::test::cases;

constexpr size_t kInlineLimit = 64; // counts up to here are done inline

// Exported calls that a case made through the inline interface should make.
int ExpectedLibraryCalls(bool acceptedInline, size_t count)
{
    return inline_calls::kConstantsSeen && acceptedInline && count <= kInlineLimit ? 0 : 1;
}

class InlineCopyTable : public ::testing::TestWithParam<inline_calls::Copy> {};

TEST_P(InlineCopyTable, SameCodesAndBytesAsTheExportedFunction)
{
    const inline_calls::Copy &fn = GetParam();
    const CopyFunction library = exported_calls::LibraryCopy(fn.name);
    for (size_t i = 0; i < std::size(kCopyCases); ++i) {
        const CopyCase &c = kCopyCases[i];
        SCOPED_TRACE(::testing::Message() << "case at copy_fill_rows.h:" << c.line);
        const Outcome &want = fn.checksBound ? c.bounded : c.tc;
        Arena exported;
        Arena inlined;
        const Bytes expected = Expected(exported.bytes, c, want);
        const int exportedCode = library(exported.At(c.dest), c.destMax, exported.At(c.src), c.count);
        const int before = exported_calls::Count();
        EXPECT_EQ(fn.cases[i](inlined.bytes.data()), exportedCode);
        EXPECT_EQ(exported_calls::Count() - before,
                  ExpectedLibraryCalls(want.effect == Effect::kCount, c.count));
        EXPECT_EQ(exportedCode, want.code);
        EXPECT_TRUE(SameBytes(exported.bytes, inlined.bytes));
        EXPECT_TRUE(SameBytes(expected, inlined.bytes));
    }
}

TEST_P(InlineCopyTable, AreasPastTheTopOfTheAddressSpaceGoToTheExportedFunction)
{
    const inline_calls::Copy &fn = GetParam();
    for (size_t i = 0; i < std::size(kTopCases); ++i) {
        const TopCase &c = kTopCases[i];
        SCOPED_TRACE(::testing::Message() << "case at copy_fill_rows.h:" << c.line);
        Arena arena;
        const Bytes expected = Expected(arena.bytes, c);
        const int before = exported_calls::Count();
        EXPECT_EQ(fn.top[i](arena.bytes.data()), c.want.code);
        EXPECT_EQ(exported_calls::Count() - before, 1);
        EXPECT_TRUE(SameBytes(expected, arena.bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, InlineCopyTable, ::testing::ValuesIn(inline_calls::kCopies), VariantName{});

class InlineFillTable : public ::testing::TestWithParam<inline_calls::Fill> {};

TEST_P(InlineFillTable, SameCodesAndBytesAsTheExportedFunction)
{
    const inline_calls::Fill &fn = GetParam();
    const FillFunction library = exported_calls::LibraryFill(fn.name);
    for (size_t i = 0; i < std::size(kFillCases); ++i) {
        const FillCase &c = kFillCases[i];
        SCOPED_TRACE(::testing::Message() << "case at copy_fill_rows.h:" << c.line);
        const Outcome &want = fn.checksBound ? c.bounded : c.tc;
        Arena exported;
        Arena inlined;
        const Bytes expected = Expected(exported.bytes, c, want);
        const int exportedCode = library(exported.At(c.dest), c.destMax, c.value, c.count);
        const int before = exported_calls::Count();
        EXPECT_EQ(fn.cases[i](inlined.bytes.data()), exportedCode);
        EXPECT_EQ(exported_calls::Count() - before, ExpectedLibraryCalls(want.code == SEC_OK, c.count));
        EXPECT_EQ(exportedCode, want.code);
        EXPECT_TRUE(SameBytes(exported.bytes, inlined.bytes));
        EXPECT_TRUE(SameBytes(expected, inlined.bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, InlineFillTable, ::testing::ValuesIn(inline_calls::kFills), VariantName{});

} // namespace
