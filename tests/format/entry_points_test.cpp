// sprintf_s and vsprintf_s: their own checks, the mapping of every engine
// failure to -1 with an empty string, and the caller's va_list.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "cmdlink/checked.h"

using namespace std::string_literals;

namespace {

int CallVsprintf(char *dest, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vsprintf_s(dest, size, format, args);
    va_end(args);
    return result;
}

struct EntryCase {
    int line;
    bool nullDest;
    size_t size;
    const char *format;
    int result;
    std::string bytes; // the first 8 bytes afterwards ('~' = untouched)
};

TEST(FormattedOutput, ChecksAndResults)
{
    const EntryCase cases[] = {
        {__LINE__, false, 0, "abc", -1, "~~~~~~~~"},
        {__LINE__, false, 0, nullptr, -1, "~~~~~~~~"},
        {__LINE__, false, SEC_MAX_LEN + 1, "abc", -1, "~~~~~~~~"},
        {__LINE__, false, SEC_MAX_LEN, "abc", 3, "abc\0~~~~"s}, // reaches the engine
        {__LINE__, true, 8, "abc", -1, "~~~~~~~~"},
        {__LINE__, false, 8, nullptr, -1, "\0~~~~~~~"s},
        {__LINE__, false, 1, "", 0, "\0~~~~~~~"s},
        {__LINE__, false, 4, "abc", 3, "abc\0~~~~"s},
        {__LINE__, false, 3, "abc", -1, "\0b\0~~~~~"s},
        {__LINE__, false, 8, "ab%y", -1, "\0b~~~~~~"s},
        {__LINE__, false, 8, "ab%", -1, "\0b~~~~~~"s},
        {__LINE__, false, 8, "a%d", 2, "a7\0~~~~~"s},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "row at line " << c.line);
        for (bool viaList : {false, true}) {
            std::vector<char> dest(8, '~');
            char *d = c.nullDest ? nullptr : dest.data();
            const int result =
                viaList ? CallVsprintf(d, c.size, c.format, 7) : sprintf_s(d, c.size, c.format, 7);
            EXPECT_EQ(result, c.result) << (viaList ? "vsprintf_s" : "sprintf_s");
            EXPECT_EQ(std::string(dest.begin(), dest.end()), c.bytes)
                << (viaList ? "vsprintf_s" : "sprintf_s");
        }
    }
}

// Formats twice from one list, then reads the list's first argument: none
// of it may have been consumed by the engine.
void FormatTwiceThenRead(int *first, std::string *a, std::string *b, const char *format, ...)
{
    char buf[64];
    va_list args;
    va_start(args, format);
    ASSERT_GE(vsprintf_s(buf, sizeof buf, format, args), 0);
    *a = buf;
    ASSERT_GE(vsprintf_s(buf, sizeof buf, format, args), 0);
    *b = buf;
    *first = va_arg(args, int);
    va_end(args);
}

TEST(FormattedOutput, CallersListIsNotAdvanced)
{
    int first = 0;
    std::string a, b;
    // More arguments than registers, so the list's stack part is read too.
    FormatTwiceThenRead(&first, &a, &b, "%d %d %d %d %d %d %d %d %s %.1f", 11, 2, 3, 4, 5, 6, 7, 8, "s", 2.5);
    EXPECT_EQ(a, "11 2 3 4 5 6 7 8 s 2.5");
    EXPECT_EQ(b, a);
    EXPECT_EQ(first, 11);
}

} // namespace
