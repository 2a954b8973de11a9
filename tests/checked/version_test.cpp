/*
 * Pins the version text and its number, and checks that the out parameter may be null and that
 * repeated calls return the same pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cmdlink/checked.h"

TEST(GetQvVordaVersion, ReturnsTextAndStoresNumber)
{
    // Differs from 1289, so a call that stores nothing fails the check below.
    unsigned short number = 0xFFFF;
    const char *text = GetQvVordaVersion(&number);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Ostra Vorda V100R001C01SPC009B003");
    EXPECT_EQ(number, 1289);
}

TEST(GetQvVordaVersion, NullOutParameterStillReturnsText)
{
    EXPECT_STREQ(GetQvVordaVersion(nullptr), "Ostra Vorda V100R001C01SPC009B003");
    EXPECT_EQ(GetQvVordaVersion(nullptr), GetQvVordaVersion(nullptr)); // one static text
}
