// How a floating conversion sizes its buffer and where it puts it and the
// copy of its specification: the allocation thresholds at their edges.
#include <gtest/gtest.h>

#include <cstring>

#include "format/conversions.h"
#include "format/format_attr.h"

using namespace cmdlink::format;

namespace {

struct PlanCase {
    int line;
    char letter;
    int flags;
    int fieldWidth;
    int precision; // as parsed: -1 for none
    // Length of the directive's text: 2 for "%f", 6 for "%.161f". It decides heapCopy alone and
    // has no part in bufferSize.
    size_t specLength;
    bool refused;
    int bufferSize;
    bool heapBuffer;
    bool heapCopy;
    int precisionAfter;
};

TEST(FormatFloatPlan, BufferSizeAllocationAndRefusal)
{
    constexpr int kLD = SEC_FLAG_LONG_DOUBLE | SEC_FLAG_LONGLONG;
    // Buffer and copy are placed independently. The two rows with precision 0 and lengths 15 and
    // 16 differ only in heapCopy, while precision 162 moves the buffer to the heap at 351 + 162 =
    // 513 and leaves the copy off it. For a long double the base is 4974, so 214743388 reaches the
    // largest accepted size, 214748362, and one more is refused.
    const PlanCase cases[] = {
        {__LINE__, 'f', 0, 0, -1, 2, false, 357, false, false, 6},
        {__LINE__, 'f', 0, 0, 161, 6, false, 512, false, false, 161},
        {__LINE__, 'f', 0, 0, 162, 6, false, 513, true, false, 162},
        {__LINE__, 'f', 0, 510, -1, 5, false, 512, false, false, 6},
        {__LINE__, 'f', 0, 511, -1, 5, false, 513, true, false, 6},
        {__LINE__, 'f', 0, 357, -1, 5, false, 357, false, false, 6},
        {__LINE__, 'f', 0, 358, -1, 5, false, 360, false, false, 6},
        {__LINE__, 'f', kLD, 0, -1, 3, false, 4980, true, false, 6},
        {__LINE__, 'g', 0, 0, 0, 4, false, 352, false, false, 1},
        {__LINE__, 'G', 0, 0, -1, 2, false, 357, false, false, 6},
        {__LINE__, 'e', 0, 0, 0, 4, false, 351, false, false, 0},
        {__LINE__, 'f', 0, 0, 0, 15, false, 351, false, false, 0},
        {__LINE__, 'f', 0, 0, 0, 16, false, 351, false, true, 0},
        {__LINE__, 'f', 0, 0, 214748011, 12, false, 214748362, true, false, 214748011},
        {__LINE__, 'f', 0, 0, 214748012, 12, true, 0, false, false, 214748012},
        {__LINE__, 'f', kLD, 0, 214743388, 13, false, 214748362, true, false, 214743388},
        {__LINE__, 'f', kLD, 0, 214743389, 13, true, 0, false, false, 214743389},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "row at line " << c.line);
        // Zeroed first, so that a row depends on just the three fields set below and not on the
        // precision left by the row before.
        SecFormatAttr attr{};
        attr.flags = c.flags;
        attr.fieldWidth = c.fieldWidth;
        attr.precision = c.precision;
        const FloatPlan plan = PlanFloat(attr, static_cast<unsigned char>(c.letter), c.specLength);
        EXPECT_EQ(plan.refused, c.refused);
        // Outside the branch below, since the precision must also hold its value when the plan is
        // refused.
        EXPECT_EQ(attr.precision, c.precisionAfter);
        // A refused plan is judged by its flag alone; its size and both placements are left
        // unchecked.
        if (!c.refused) {
            EXPECT_EQ(plan.bufferSize, c.bufferSize);
            EXPECT_EQ(plan.heapBuffer, c.heapBuffer);
            EXPECT_EQ(plan.heapCopy, c.heapCopy);
        }
    }
}

} // namespace
