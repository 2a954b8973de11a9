// The bounded writer alone: the capacity rule, the stop after a cut or a
// failure, and the end-of-call rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/writer.h"

using namespace std::string_literals;
using cmdlink::format::Writer;

namespace {

// One call on the writer: a piece of text, a fill of count bytes, or a failure.
struct Step {
    enum Kind {
        kWrite,
        kFill,
        kPut,
        kInvalidate
    } kind;
    std::string text;
    int count = 0;
};

Step W(std::string text)
{
    return {Step::kWrite, std::move(text)};
}
Step F(char c, int count)
{
    return {Step::kFill, std::string(1, c), count};
}
Step C(char c)
{
    return {Step::kPut, std::string(1, c)};
}
Step Bad()
{
    return {Step::kInvalidate, ""};
}

struct WriterCase {
    int line;
    int size;
    std::vector<Step> steps;
    int result;
    std::string bytes; // destination up to the first untouched byte
};

TEST(FormatWriter, CapacityAndEndOfCall)
{
    const std::string longText(40, 'L'); // past the inline-copy limit
    const WriterCase cases[] = {
        {__LINE__, 1, {}, 0, "\0"s},
        {__LINE__, 4, {W("abc")}, 3, "abc\0"s},
        {__LINE__, 4, {W("ab"), W(""), C('c')}, 3, "abc\0"s},
        {__LINE__, 3, {W("abc")}, SEC_PRINTF_TRUNCATED, "ab\0"s},
        {__LINE__, 3, {W("ab"), W("cd"), W("e")}, SEC_PRINTF_TRUNCATED, "ab\0"s},
        {__LINE__, 3, {C('a'), C('b'), C('c'), C('d')}, SEC_PRINTF_TRUNCATED, "ab\0"s},
        {__LINE__, 6, {F(' ', 2), W("ab"), F('0', 1)}, 5, "  ab0\0"s},
        {__LINE__, 6, {F('x', 9)}, SEC_PRINTF_TRUNCATED, "xxxxx\0"s},
        {__LINE__, 20, {F('x', 30), W("never")}, SEC_PRINTF_TRUNCATED, std::string(19, 'x') + '\0'},
        {__LINE__, 41, {W(longText)}, 40, longText + '\0'},
        {__LINE__, 40, {W(longText)}, SEC_PRINTF_TRUNCATED, std::string(39, 'L') + '\0'},
        // A failure zeroes only the first byte; nothing is written after it.
        {__LINE__, 8, {W("abc"), Bad(), W("d"), F(' ', 3), C('e')}, SEC_PRINTF_INVALID, "\0bc"s},
        {__LINE__, 3, {W("abc"), Bad()}, SEC_PRINTF_INVALID, "\0bc"s},
        // After a cut the call stays a truncation.
        {__LINE__, 3, {W("abcd"), Bad()}, SEC_PRINTF_TRUNCATED, "ab\0"s},
    };
    for (const WriterCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "row at line " << c.line);
        std::vector<char> dest(static_cast<size_t>(c.size) + 8, '~');
        Writer out(dest.data(), c.size);
        for (const Step &s : c.steps) {
            switch (s.kind) {
            case Step::kWrite:
                out.Write(s.text.data(), static_cast<int>(s.text.size()));
                break;
            case Step::kFill:
                out.Fill(s.text[0], s.count);
                break;
            case Step::kPut:
                out.Put(s.text[0]);
                break;
            case Step::kInvalidate:
                out.Invalidate();
                break;
            }
        }
        EXPECT_EQ(out.Finish(), c.result);
        std::string expected = c.bytes;
        expected.resize(dest.size(), '~');
        EXPECT_EQ(std::string(dest.begin(), dest.end()), expected);
    }
}

// Pieces and fills of every length up to past the inline moves land
// exactly in place, between untouched bytes.
TEST(FormatWriter, EveryLengthInPlace)
{
    std::string source;
    for (int i = 0; i < 80; ++i) {
        source += static_cast<char>('!' + i);
    }
    for (int length = 0; length <= 70; ++length) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        std::vector<char> dest(2 * 70 + 16, '~');
        Writer out(dest.data() + 4, 2 * 70 + 4);
        out.Write(source.data() + 3, length);
        out.Fill('#', length);
        EXPECT_EQ(out.Finish(), 2 * length);
        const std::string expected = "~~~~"s + source.substr(3, static_cast<size_t>(length)) +
                                     std::string(static_cast<size_t>(length), '#') + '\0';
        EXPECT_EQ(std::string(dest.data(), expected.size()), expected);
        EXPECT_EQ(std::string(dest.begin() + static_cast<long>(expected.size()), dest.end()),
                  std::string(dest.size() - expected.size(), '~'));
    }
}

TEST(FormatWriter, StoppedOnceCutOrFailed)
{
    char dest[4];
    Writer exact(dest, 3);
    exact.Write("abc", 3);
    EXPECT_FALSE(exact.Stopped()); // full, but nothing was cut yet
    exact.Write("", 0);
    EXPECT_FALSE(exact.Stopped());
    exact.Put('d');
    EXPECT_TRUE(exact.Stopped());

    Writer failed(dest, 4);
    failed.Invalidate();
    EXPECT_TRUE(failed.Stopped());
}

} // namespace
