// A program that defines its own wctomb takes over that name for itself,
// but not inside the library: the engine keeps its own conversion.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "cmdlink/checked.h"

extern "C" int wctomb(char *s, wchar_t)
{
    if (s != nullptr) {
        s[0] = '?';
    }
    return 1;
}

TEST(FormatInterposition, EngineUsesItsOwnWctomb)
{
    char own[4] = {};
    ASSERT_EQ(wctomb(own, L'a'), 1);
    ASSERT_EQ(own[0], '?'); // the program's definition is the one it calls

    char dest[16];
    ASSERT_EQ(sprintf_s(dest, sizeof dest, "%ls|%lc", L"ab", L'c'), 4);
    EXPECT_EQ(std::string(dest), "ab|c");
}
