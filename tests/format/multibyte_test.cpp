// wctomb and mbtowc pass on the C library's restartable conversions with
// its internal state, so what they return is the C library's: its C locale
// differs (glibc's is ASCII only, musl's maps each byte above 0x7F to a
// character of its own, bionic's encodes UTF-8), and so did older Android
// releases on a count of 0. Each row states every C library's answer.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "cmdlink/checked.h"

namespace {

struct Expected {
    int glibc;
    int musl;
    int bionic;
};

int ForThisCLibrary(Expected e)
{
#if defined(__GLIBC__)
    return e.glibc;
#elif defined(__BIONIC__)
    return e.bionic;
#else
    return e.musl;
#endif
}

class Multibyte : public testing::Test {
protected:
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    static bool InLocale(const char *locale) { return std::setlocale(LC_ALL, locale) != nullptr; }
};

TEST_F(Multibyte, MbtowcIsTheCLibrarysConversion)
{
    const struct {
        int line;
        const char *locale;
        std::string bytes;
        size_t count;
        Expected result;
    } cases[] = {
        {__LINE__, "C", "a", 1, {1, 1, 1}},
        {__LINE__, "C", std::string(1, '\0'), 1, {0, 0, 0}},
        {__LINE__, "C", "a", 0, {-2, -2, -2}}, // nothing to look at: incomplete
        {__LINE__, "C", "\xc5\x81", 2, {-1, 1, 2}},
        {__LINE__, "C", "\x80", 1, {-1, 1, -1}},
        {__LINE__, "C.UTF-8", "\xc5\x81", 2, {2, 2, 2}},
        {__LINE__, "C.UTF-8", "\x80", 1, {-1, -1, -1}},
        {__LINE__, "C.UTF-8", "\xf0\x9f\x98\x80", 4, {4, 4, 4}},
        // Last: the start of a sequence stays in the shared state.
        {__LINE__, "C.UTF-8", "\xc5", 1, {-2, -2, -2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "row at line " << c.line << " in " << c.locale);
        if (!InLocale(c.locale)) {
            GTEST_SKIP() << "no locale " << c.locale;
        }
        wchar_t wc = L'?';
        EXPECT_EQ(mbtowc(&wc, c.bytes.data(), c.count), ForThisCLibrary(c.result));
    }
}

TEST_F(Multibyte, WctombIsTheCLibrarysConversion)
{
    const struct {
        int line;
        const char *locale;
        wchar_t wc;
        Expected result;
        const char *bytes; // when it converts
    } cases[] = {
        {__LINE__, "C", L'a', {1, 1, 1}, "a"},
        {__LINE__, "C", 0x141, {-1, -1, 2}, "\xc5\x81"},
        {__LINE__, "C.UTF-8", 0x141, {2, 2, 2}, "\xc5\x81"},
        {__LINE__, "C.UTF-8", 0x1F600, {4, 4, 4}, "\xf0\x9f\x98\x80"},
        {__LINE__, "C.UTF-8", 0xD800, {-1, -1, -1}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "row at line " << c.line << " in " << c.locale);
        if (!InLocale(c.locale)) {
            GTEST_SKIP() << "no locale " << c.locale;
        }
        char out[8] = {};
        const int n = wctomb(out, c.wc);
        EXPECT_EQ(n, ForThisCLibrary(c.result));
        if (n > 0) {
            EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
        }
    }
}

} // namespace
