// How a floating conversion sizes its buffer and where it puts it: the
// allocation thresholds at their edges.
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
    // When set, bufferSize and heapBuffer are not compared; the row's 0 and false only fill the
    // places.
    bool refused;
    int bufferSize;
    bool heapBuffer;
    int precisionAfter;
};

TEST(FormatFloatPlan, BufferSizeAllocationAndRefusal)
{
    constexpr int kLD = SEC_FLAG_LONG_DOUBLE | SEC_FLAG_LONGLONG;
    // The size is 351 plus the precision, or 4974 plus it for a long double; a width above that
    // replaces it with the width plus 2. So width 357 keeps 6 + 351 = 357, while 358 gives 360. Up
    // to 512 bytes need no heap, and a size above 214748362 is refused.
    const PlanCase cases[] = {
        {__LINE__, 'f', 0, 0, -1, false, 357, false, 6},
        {__LINE__, 'f', 0, 0, 161, false, 512, false, 161},
        {__LINE__, 'f', 0, 0, 162, false, 513, true, 162},
        {__LINE__, 'f', 0, 510, -1, false, 512, false, 6},
        {__LINE__, 'f', 0, 511, -1, false, 513, true, 6},
        {__LINE__, 'f', 0, 357, -1, false, 357, false, 6},
        {__LINE__, 'f', 0, 358, -1, false, 360, false, 6},
        {__LINE__, 'f', kLD, 0, -1, false, 4980, true, 6},
        {__LINE__, 'g', 0, 0, 0, false, 352, false, 1},
        {__LINE__, 'G', 0, 0, -1, false, 357, false, 6},
        {__LINE__, 'e', 0, 0, 0, false, 351, false, 0},
        {__LINE__, 'f', 0, 0, 0, false, 351, false, 0},
        {__LINE__, 'f', 0, 0, 214748011, false, 214748362, true, 214748011},
        {__LINE__, 'f', 0, 0, 214748012, true, 0, false, 214748012},
        {__LINE__, 'f', kLD, 0, 214743388, false, 214748362, true, 214743388},
        {__LINE__, 'f', kLD, 0, 214743389, true, 0, false, 214743389},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "row at line " << c.line);
        // A fresh attribute for each row, because PlanFloat writes the precision it settled on
        // back into it.
        SecFormatAttr attr{};
        attr.flags = c.flags;
        attr.fieldWidth = c.fieldWidth;
        attr.precision = c.precision;
        const FloatPlan plan = PlanFloat(attr, static_cast<unsigned char>(c.letter));
        EXPECT_EQ(plan.refused, c.refused);
        // Checked for refused rows too: no precision becomes 6, a 0 becomes 1 for 'g', and a
        // refused precision stays as it was.
        EXPECT_EQ(attr.precision, c.precisionAfter);
        if (!c.refused) {
            EXPECT_EQ(plan.bufferSize, c.bufferSize);
            EXPECT_EQ(plan.heapBuffer, c.heapBuffer);
        }
    }
}

} // namespace
