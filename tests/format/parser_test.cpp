// The parser alone: how it reads each directive (flags, width, precision,
// length modifiers, letter) and where it stops, on a stand-in argument
// source and with conversions that only record the record they are given.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "format/parser.h"

using namespace cmdlink::format;

namespace {

// A directive as the conversions received it.
struct Reading {
    char letter;
    int flags;
    int fieldWidth;
    int precision;
    int widthFromArgument;
    int precisionFromArgument;
};

// The ints that '*' takes, and what the parser did with them and with
// each directive it completed.
struct Script {
    explicit Script(std::vector<int> starInts) : ints(std::move(starInts)) {}

    std::vector<int> ints;
    std::size_t taken = 0;
    std::vector<Reading> readings;
};

// Stands in for the argument list: hands out the script's ints, then
// zeros. The parser itself takes nothing but the ints of '*'.
struct StandInArgs {
    explicit StandInArgs(Script *s) : script(s) {}

    int NextInt()
    {
        const std::size_t i = script->taken++;
        return i < script->ints.size() ? script->ints[i] : 0;
    }

    Script *const script;
};

// Takes no argument and writes nothing: records the directive as read.
struct RecordingConversions {
    static void Convert(SecFormatAttr &attr, unsigned char letter, StandInArgs &args, Writer &)
    {
        args.script->readings.push_back({static_cast<char>(letter), attr.flags, attr.fieldWidth,
                                         attr.precision, attr.widthFromArgument, attr.precisionFromArgument});
    }
};

using TestParser = Parser<StandInArgs, RecordingConversions>;

constexpr int kLeft = SEC_FLAG_LEFT;
constexpr int kSign = SEC_FLAG_SIGN;
constexpr int kSpace = SEC_FLAG_SPACE;
constexpr int kAlt = SEC_FLAG_ALTERNATE;
constexpr int kZero = SEC_FLAG_ZERO;

struct DirectiveCase {
    int line;
    const char *format; // the directive at its start
    std::vector<int> ints;
    State state;         // where the directive stopped
    std::ptrdiff_t next; // the byte it stopped at, from the '%'
    std::size_t taken;   // ints taken by '*'
    Reading reading;     // when state is SEC_STATE_TYPE
};

void ExpectReading(const Reading &got, const Reading &want)
{
    EXPECT_EQ(got.letter, want.letter);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.fieldWidth, want.fieldWidth);
    EXPECT_EQ(got.precision, want.precision);
    EXPECT_EQ(got.widthFromArgument, want.widthFromArgument);
    EXPECT_EQ(got.precisionFromArgument, want.precisionFromArgument);
}

void ExpectDirective(const DirectiveCase &c)
{
    SCOPED_TRACE(testing::Message() << "row at line " << c.line << ": \"" << c.format << "\"");
    Script script(c.ints);
    char dest[16];
    TestParser parser(dest, sizeof dest, &script);
    const DirectiveEnd end = parser.ReadDirective(c.format);
    EXPECT_EQ(end.state, c.state);
    EXPECT_EQ(end.next - c.format, c.next);
    EXPECT_EQ(script.taken, c.taken);
    if (c.state != SEC_STATE_TYPE) {
        EXPECT_TRUE(script.readings.empty());
        return;
    }
    ASSERT_EQ(script.readings.size(), 1U);
    ExpectReading(script.readings[0], c.reading);
}

// A directive that ends in its letter, read in one piece.
DirectiveCase Converted(int line, const char *format, std::vector<int> ints, Reading reading)
{
    const std::size_t stars = std::string(format).find('*') == std::string::npos ? 0 : ints.size();
    return {line,
            format,
            std::move(ints),
            SEC_STATE_TYPE,
            static_cast<std::ptrdiff_t>(std::string(format).size()),
            stars,
            reading};
}

DirectiveCase Stopped(int line, const char *format, std::vector<int> ints, State state, std::ptrdiff_t next,
                      std::size_t taken)
{
    return {line, format, std::move(ints), state, next, taken, {}};
}

TEST(FormatParser, FlagsWidthAndPrecision)
{
    const DirectiveCase cases[] = {
        // Letter, flags, width, precision, from-argument marks.
        Converted(__LINE__, "%d", {}, {'d', 0, 0, -1, 0, 0}),
        Converted(__LINE__, "%-5d", {}, {'d', kLeft, 5, -1, 0, 0}),
        Converted(__LINE__, "%12.34x", {}, {'x', 0, 12, 34, 0, 0}),
        Converted(__LINE__, "%.d", {}, {'d', 0, 0, 0, 0, 0}),
        Converted(__LINE__, "%5.f", {}, {'f', 0, 5, 0, 0, 0}),
        Converted(__LINE__, "%.0f", {}, {'f', 0, 0, 0, 0, 0}),
        Converted(__LINE__, "%.007f", {}, {'f', 0, 0, 7, 0, 0}),
        // A '0' before the width is a flag, within or after it a digit.
        Converted(__LINE__, "%05d", {}, {'d', kZero, 5, -1, 0, 0}),
        Converted(__LINE__, "%00012d", {}, {'d', kZero, 12, -1, 0, 0}),
        Converted(__LINE__, "%50d", {}, {'d', 0, 50, -1, 0, 0}),
        Converted(__LINE__, "%-012d", {}, {'d', kLeft | kZero, 12, -1, 0, 0}),
        // Flags after the width; digits after them start a new width.
        Converted(__LINE__, "%5-d", {}, {'d', kLeft, 5, -1, 0, 0}),
        Converted(__LINE__, "%5-3d", {}, {'d', kLeft, 3, -1, 0, 0}),
        Converted(__LINE__, "%12-34d", {}, {'d', kLeft, 34, -1, 0, 0}),
        Converted(__LINE__, "%5-0d", {}, {'d', kLeft | kZero, 5, -1, 0, 0}),
        Converted(__LINE__, "%5+ 7d", {}, {'d', kSign | kSpace, 7, -1, 0, 0}),
        // Widths and precisions from the arguments, and digits after them.
        Converted(__LINE__, "%*d", {7}, {'d', 0, 7, -1, 1, 0}),
        Converted(__LINE__, "%*d", {-7}, {'d', kLeft, 7, -1, 1, 0}),
        Converted(__LINE__, "%0*d", {3}, {'d', kZero, 3, -1, 1, 0}),
        Converted(__LINE__, "%*5d", {2}, {'d', 0, 25, -1, 0, 0}),
        Converted(__LINE__, "%*5d", {-2}, {'d', kLeft, 25, -1, 0, 0}),
        Converted(__LINE__, "%*-d", {4}, {'d', kLeft, 4, -1, 1, 0}),
        Converted(__LINE__, "%.*d", {3}, {'d', 0, 0, 3, 0, 1}),
        Converted(__LINE__, "%.*d", {-3}, {'d', 0, 0, -1, 0, 1}),
        Converted(__LINE__, "%.*d", {INT_MIN}, {'d', 0, 0, -1, 0, 1}),
        Converted(__LINE__, "%.*3d", {1}, {'d', 0, 0, 13, 0, 0}),
        Converted(__LINE__, "%.*3d", {-5}, {'d', 0, 0, -1, 0, 0}),
        Converted(__LINE__, "%*.*d", {4, 5}, {'d', 0, 4, 5, 1, 1}),
        Converted(__LINE__, "%-*.*s", {-4, -5}, {'s', kLeft, 4, -1, 1, 1}),
        // The limits, at their edges.
        Converted(__LINE__, "%214748369d", {}, {'d', 0, 214748369, -1, 0, 0}),
        Converted(__LINE__, "%.214748369d", {}, {'d', 0, 0, 214748369, 0, 0}),
        Converted(__LINE__, "%*d", {214748360}, {'d', 0, 214748360, -1, 1, 0}),
        Converted(__LINE__, "%*d", {-214748360}, {'d', kLeft, 214748360, -1, 1, 0}),
        Converted(__LINE__, "%.*d", {214748360}, {'d', 0, 0, 214748360, 0, 1}),
        Converted(__LINE__, "%*9d", {21474836}, {'d', 0, 214748369, -1, 0, 0}),
        Stopped(__LINE__, "%214748370d", {}, SEC_STATE_INVALID, 9, 0),
        Stopped(__LINE__, "%.214748370d", {}, SEC_STATE_INVALID, 10, 0),
        Stopped(__LINE__, "%*d", {214748361}, SEC_STATE_INVALID, 1, 1),
        Stopped(__LINE__, "%*d", {-214748361}, SEC_STATE_INVALID, 1, 1),
        Stopped(__LINE__, "%.*d", {214748361}, SEC_STATE_INVALID, 2, 1),
        Stopped(__LINE__, "%*9d", {21474837}, SEC_STATE_INVALID, 2, 1),
    };
    for (const DirectiveCase &c : cases) {
        ExpectDirective(c);
    }
}

TEST(FormatParser, LengthModifiers)
{
    constexpr int kLD = SEC_FLAG_LONG_DOUBLE | SEC_FLAG_LONGLONG;
    const DirectiveCase cases[] = {
        Converted(__LINE__, "%hd", {}, {'d', SEC_FLAG_SHORT, 0, -1, 0, 0}),
        Converted(__LINE__, "%hhd", {}, {'d', SEC_FLAG_CHAR, 0, -1, 0, 0}),
        Converted(__LINE__, "%hhhd", {}, {'d', SEC_FLAG_CHAR | SEC_FLAG_SHORT, 0, -1, 0, 0}),
        Converted(__LINE__, "%ld", {}, {'d', SEC_FLAG_LONG, 0, -1, 0, 0}),
        Converted(__LINE__, "%lld", {}, {'d', SEC_FLAG_LONGLONG, 0, -1, 0, 0}),
        Converted(__LINE__, "%llld", {}, {'d', SEC_FLAG_LONGLONG | SEC_FLAG_LONG, 0, -1, 0, 0}),
        Converted(__LINE__, "%Lf", {}, {'f', kLD, 0, -1, 0, 0}),
        Converted(__LINE__, "%qd", {}, {'d', kLD, 0, -1, 0, 0}),
        Converted(__LINE__, "%jd", {}, {'d', SEC_FLAG_INTMAX, 0, -1, 0, 0}),
        Converted(__LINE__, "%zu", {}, {'u', SEC_FLAG_SIZE, 0, -1, 0, 0}),
        Converted(__LINE__, "%Zu", {}, {'u', SEC_FLAG_SIZE, 0, -1, 0, 0}),
        Converted(__LINE__, "%td", {}, {'d', SEC_FLAG_PTRDIFF, 0, -1, 0, 0}),
        Converted(__LINE__, "%wc", {}, {'c', SEC_FLAG_WIDE, 0, -1, 0, 0}),
        Converted(__LINE__, "%Nd", {}, {'d', 0, 0, -1, 0, 0}),
        Converted(__LINE__, "%hjd", {}, {'d', SEC_FLAG_SHORT | SEC_FLAG_INTMAX, 0, -1, 0, 0}),
        Converted(__LINE__, "%-3.2ls", {}, {'s', kLeft | SEC_FLAG_LONG, 3, 2, 0, 0}),
        Converted(__LINE__, "%.hd", {}, {'d', SEC_FLAG_SHORT, 0, 0, 0, 0}),
        // The I rule.
        Converted(__LINE__, "%Id", {}, {'d', SEC_FLAG_I64, 0, -1, 0, 0}),
        Converted(__LINE__, "%IX", {}, {'X', SEC_FLAG_I64, 0, -1, 0, 0}),
        Converted(__LINE__, "%I64d", {}, {'d', SEC_FLAG_I64, 0, -1, 0, 0}),
        Converted(__LINE__, "%I32d", {}, {'d', 0, 0, -1, 0, 0}),
        Converted(__LINE__, "%I64I32u", {}, {'u', 0, 0, -1, 0, 0}),
        Converted(__LINE__, "%lI32u", {}, {'u', SEC_FLAG_LONG, 0, -1, 0, 0}),
        Converted(__LINE__, "%I32I64u", {}, {'u', SEC_FLAG_I64, 0, -1, 0, 0}),
    };
    for (const DirectiveCase &c : cases) {
        ExpectDirective(c);
    }
}

// Where a directive that does not end in a conversion stops.
TEST(FormatParser, DirectivesThatStopShort)
{
    const DirectiveCase cases[] = {
        // Text: "%%", and an 'I' that abandons its directive at the byte after it.
        Stopped(__LINE__, "%%", {}, SEC_STATE_NORMAL, 2, 0),
        Stopped(__LINE__, "%Is", {}, SEC_STATE_NORMAL, 2, 0),
        Stopped(__LINE__, "%I6d", {}, SEC_STATE_NORMAL, 2, 0),
        Stopped(__LINE__, "%I3x", {}, SEC_STATE_NORMAL, 2, 0),
        Stopped(__LINE__, "%I", {}, SEC_STATE_NORMAL, 2, 0),
        Stopped(__LINE__, "%5Ia", {}, SEC_STATE_NORMAL, 3, 0),
        Stopped(__LINE__, "%*Ia", {5}, SEC_STATE_NORMAL, 3, 1),
        // Invalid, at the byte that made it so (the terminator among them).
        Stopped(__LINE__, "%", {}, SEC_STATE_INVALID, 1, 0),
        Stopped(__LINE__, "%-", {}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%5", {}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%.", {}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%.*", {1}, SEC_STATE_INVALID, 3, 1),
        Stopped(__LINE__, "%hh", {}, SEC_STATE_INVALID, 3, 0),
        Stopped(__LINE__, "%I64", {}, SEC_STATE_INVALID, 4, 0),
        Stopped(__LINE__, "%5%", {}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%**d", {1, 2}, SEC_STATE_INVALID, 2, 1),
        Stopped(__LINE__, "%5*d", {1}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%.5*d", {1}, SEC_STATE_INVALID, 3, 0),
        Stopped(__LINE__, "%.*.d", {1}, SEC_STATE_INVALID, 3, 1),
        Stopped(__LINE__, "%.5.3d", {}, SEC_STATE_INVALID, 3, 0),
        Stopped(__LINE__, "%.-5d", {}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%.5+d", {}, SEC_STATE_INVALID, 3, 0),
        Stopped(__LINE__, "%l5d", {}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%l.d", {}, SEC_STATE_INVALID, 2, 0),
        Stopped(__LINE__, "%hh d", {}, SEC_STATE_INVALID, 3, 0),
        Stopped(__LINE__, "%y", {}, SEC_STATE_INVALID, 1, 0),
        Stopped(__LINE__, "%n", {}, SEC_STATE_INVALID, 1, 0),
        Stopped(__LINE__, "%-5a", {}, SEC_STATE_INVALID, 3, 0),
        Stopped(__LINE__, "%\x80", {}, SEC_STATE_INVALID, 1, 0),
    };
    for (const DirectiveCase &c : cases) {
        ExpectDirective(c);
    }
}

TEST(FormatParser, EveryConversionLetter)
{
    for (const char *letter = kTypeChars; *letter != '\0'; ++letter) {
        const std::string format = std::string("%") + *letter;
        ExpectDirective(Converted(__LINE__, format.c_str(), {}, {*letter, 0, 0, -1, 0, 0}));
    }
}

// Every subset of the five flags in every order: before a directive's
// letter, before a width, and after one.
TEST(FormatParser, EveryOrderOfEverySubsetOfFlags)
{
    struct Flag {
        char character;
        int flag;
    };
    const Flag flags[] = {{'-', kLeft}, {'+', kSign}, {' ', kSpace}, {'#', kAlt}, {'0', kZero}};
    constexpr std::size_t kFlags = std::size(flags);

    // Each order, built one flag at a time from those not yet used.
    struct Order {
        std::string text;
        int flags;
        unsigned used;
    };
    std::vector<Order> orders = {{"", 0, 0}};
    for (std::size_t i = 0; i < orders.size(); ++i) {
        for (std::size_t f = 0; f < kFlags; ++f) {
            if ((orders[i].used & (1U << f)) == 0) {
                orders.push_back({orders[i].text + flags[f].character, orders[i].flags | flags[f].flag,
                                  orders[i].used | (1U << f)});
            }
        }
    }
    ASSERT_EQ(orders.size(), 326U); // 1 + 5 + 20 + 60 + 120 + 120

    for (const Order &order : orders) {
        const std::string before = "%" + order.text + "d";
        ExpectDirective(Converted(__LINE__, before.c_str(), {}, {'d', order.flags, 0, -1, 0, 0}));
        const std::string beforeWidth = "%" + order.text + "7.2d";
        ExpectDirective(Converted(__LINE__, beforeWidth.c_str(), {}, {'d', order.flags, 7, 2, 0, 0}));

        // After width digits a '0' is one more digit, and digits after a
        // flag start a new width.
        const bool zeroFirst = !order.text.empty() && order.text[0] == '0';
        const int afterFlags = zeroFirst ? order.flags & ~kZero : order.flags;
        const std::string afterWidth = "%3" + order.text + "d";
        ExpectDirective(
            Converted(__LINE__, afterWidth.c_str(), {}, {'d', afterFlags, zeroFirst ? 30 : 3, -1, 0, 0}));
        const std::string between = "%3" + order.text + "5d";
        const int width = order.text.empty() ? 35 : order.text == "0" ? 305 : 5;
        ExpectDirective(Converted(__LINE__, between.c_str(), {}, {'d', afterFlags, width, -1, 0, 0}));
    }
}

// Run writes the text between directives and hands each directive over in
// turn, each read afresh.
TEST(FormatParser, RunReadsEachDirectiveAfresh)
{
    Script script({6});
    char dest[16];
    TestParser parser(dest, sizeof dest, &script);
    EXPECT_EQ(parser.Run("a%-*.3ldb%%c%Xz%s"), 5);
    EXPECT_EQ(std::string(dest), "ab%cz");
    ASSERT_EQ(script.readings.size(), 3U);
    ExpectReading(script.readings[0], {'d', kLeft | SEC_FLAG_LONG, 6, 3, 1, 0});
    ExpectReading(script.readings[1], {'X', 0, 0, -1, 0, 0});
    ExpectReading(script.readings[2], {'s', 0, 0, -1, 0, 0});
}

} // namespace
