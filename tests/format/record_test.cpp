// The record after each conversion: a character, string or integer
// conversion leaves in it what it wrote (its text, the text's length and
// wideness, the prefix) and the fill the writer worked out, whatever an
// earlier directive of the same call left there.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "format/parser.h"
#include "format/va_list_args.h"

using namespace cmdlink::format;

namespace {

// The record's description of one conversion's output.
struct Written {
    std::string text; // narrow text, or each wide character's low byte
    int isWide;
    std::string prefix;
    int fillCount;
};

// The engine's own argument source, with a place for what each conversion
// left in the record.
struct RecordingArgs : VaListArgs {
    RecordingArgs(va_list *list, std::vector<Written> *w) : VaListArgs(list), written(w) {}
    std::vector<Written> *const written;
};

// The engine's conversions, and a look at the record after each of them.
struct LookingConversions {
    static void Convert(SecFormatAttr &attr, unsigned char letter, RecordingArgs &args, Writer &out)
    {
        EngineConversions::Convert(attr, letter, args, out);
        Written w{{},
                  attr.textIsWide,
                  std::string(attr.prefix, static_cast<size_t>(attr.prefixLength)),
                  attr.fillCount};
        for (int i = 0; i < attr.textLength; ++i) {
            w.text += attr.textIsWide != 0 ? static_cast<char>(attr.text.wide[i]) : attr.text.narrow[i];
        }
        args.written->push_back(w);
    }
};

std::vector<Written> Convert(const char *format, ...)
{
    std::vector<Written> written;
    va_list list;
    va_start(list, format);
    char dest[64];
    Parser<RecordingArgs, LookingConversions> parser(dest, sizeof dest, &list, &written);
    EXPECT_GE(parser.Run(format), 0);
    va_end(list);
    return written;
}

void ExpectWritten(const std::vector<Written> &got, const std::vector<Written> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "conversion " << i);
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].isWide, want[i].isWide);
        EXPECT_EQ(got[i].prefix, want[i].prefix);
        EXPECT_EQ(got[i].fillCount, want[i].fillCount);
    }
}

TEST(FormatRecord, IntegersLeaveTextPrefixAndFill)
{
    // Zeros between the prefix and the digits keep the prefix apart;
    // otherwise it joins the text, one piece to write.
    ExpectWritten(Convert("%+05d", 5), {{"5", 0, "+", 3}});
    ExpectWritten(Convert("%+5d", 5), {{"+5", 0, "", 3}});
    ExpectWritten(Convert("%#010x", 255), {{"ff", 0, "0x", 6}});
    ExpectWritten(Convert("%-6X|", 255), {{"FF", 0, "", 4}});
    ExpectWritten(Convert("%010p", nullptr), {{"(nil)", 0, "", 5}});
    ExpectWritten(Convert("%.3d", 7), {{"007", 0, "", -3}});
}

TEST(FormatRecord, CharactersAndStringsCountWideCharacters)
{
    ExpectWritten(Convert("%-4c", 'a'), {{"a", 0, "", 3}});
    ExpectWritten(Convert("%5ls", L"ab"), {{"ab", 1, "", 3}});
    ExpectWritten(Convert("%3lc", L'z'), {{"z", 1, "", 2}});
    ExpectWritten(Convert("%.3s", "abcdef"), {{"abc", 0, "", -3}});
}

TEST(FormatRecord, NothingStaysFromTheDirectiveBefore)
{
    // The plain %d after a wide string and a prefixed, padded integer: a
    // narrow text of its own, no prefix, no fill.
    ExpectWritten(Convert("%5ls%d", L"ab", 42), {{"ab", 1, "", 3}, {"42", 0, "", -2}});
    ExpectWritten(Convert("%#08x%u", 1, 7u), {{"1", 0, "0x", 5}, {"7", 0, "", -1}});
    ExpectWritten(Convert("%+d%s", -3, "x"), {{"-3", 0, "", -2}, {"x", 0, "", -1}});
}

} // namespace
