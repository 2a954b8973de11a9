// The format engine's parser, limits and end-of-call rule, through
// SecVsnprintfImpl with real variadic arguments.
#include <climits>
#include <string>

#include "engine_case.h"

using namespace std::string_literals;
using namespace cmdlink::test;

namespace {

// What a 16-byte destination holds when the output is cut within its left padding: 15 spaces and
// the terminator, with none of the number's digits.
const std::string kTruncated15 = std::string(15, ' ') + '\0';

TEST(FormatEngine, TextTerminatorAndTruncation)
{
    // The s suffix keeps the zero bytes inside the expected strings. A cut puts the terminator in
    // the last byte, so "abc" in 3 bytes becomes "ab" and a zero; an invalid format zeroes the
    // first byte and adds no terminator, so "abc%y" leaves the 'b' and 'c' standing.
    const EngineCase cases[] = {
        {__LINE__, 1, "", {}, 0, "\0"s},
        {__LINE__, 8, "", {}, 0, "\0"s},
        {__LINE__, 4, "abc", {}, 3, "abc\0"s},
        {__LINE__, 3, "abc", {}, SEC_PRINTF_TRUNCATED, "ab\0"s},
        {__LINE__, 1, "abc", {}, SEC_PRINTF_TRUNCATED, "\0"s},
        {__LINE__, 4, "%%", {}, 1, "%\0"s},
        {__LINE__, 4, "a%%b", {}, 3, "a%b\0"s},
        {__LINE__, 8, "\x80\xff\x7f", {}, 3, "\x80\xff\x7f\0"s},
        // Runs of text on both sides of where the search for their end
        // changes from a look to the C library's.
        {__LINE__,
         64,
         "1234567%d89%%123456789%dabcdefgh",
         {I(1), I(2)},
         29,
         "1234567189%1234567892abcdefgh\0"s},
        {__LINE__, 64, "12345678%d123456789", {I(0)}, 18, "123456780123456789\0"s},
        // An exact fill leaves no room for the terminator.
        {__LINE__, 4, "abc%.0d", {I(0)}, 3, "abc\0"s},
        {__LINE__, 3, "abc%s", {P("")}, SEC_PRINTF_TRUNCATED, "ab\0"s},
        // Invalid only if the output was not cut first.
        {__LINE__, 3, "abc%y", {}, SEC_PRINTF_INVALID, "\0bc"s},
        {__LINE__, 3, "abcd%y", {}, SEC_PRINTF_TRUNCATED, "ab\0"s},
        {__LINE__, 8, "ab%yc", {}, SEC_PRINTF_INVALID, "\0b"s},
        {__LINE__, 3, "ab%", {}, SEC_PRINTF_INVALID, "\0b"s},
        {__LINE__, 2, "ab%", {}, SEC_PRINTF_INVALID, "\0b"s}, // filled exactly, not cut
        {__LINE__, 2, "abc%", {}, SEC_PRINTF_TRUNCATED, "a\0"s},
    };
    for (const EngineCase &c : cases) {
        // A fatal assertion in ExpectEngine returns from that helper only, so the rows after a
        // failing one still run.
        ExpectEngine(c);
    }
}

TEST(FormatEngine, InvalidFormats)
{
    // Formats that end before a conversion letter, mix '*' with digits in an order the grammar
    // refuses, or use a letter the engine does not take. "%5%" is here because only a bare "%%"
    // stands for a percent sign. The bytes 0x80 and 0xff are negative where char is signed.
    const char *const formats[] = {
        "%",   "%-",   "% ",  "%#",   "%5",     "%*",    "%.",     "%.5",   "%.*",  "%l",
        "%hh", "%I64", "%5%", "%**d", "%5*d",   "%.5*d", "%.5.3d", "%.-5d", "%.+d", "%y",
        "%n",  "%a",   "%A",  "%D",   "%hhh d", "%l d",  "%\x80",  "%\xff", "%ld%",
    };
    for (const char *format : formats) {
        // Three ints give each '*' a value to read. In "%ld%" the 1 is written before the lone '%'
        // fails, but it sits in the first byte, which the failure zeroes, so the same expectation
        // holds. __LINE__ is the same for each format here; the trace tells them apart by the
        // format text.
        ExpectEngine({__LINE__, 8, format, {I(1), I(2), I(3)}, SEC_PRINTF_INVALID, "\0"s});
    }
    // Output before the invalid directive stays behind the zero byte.
    ExpectEngine({__LINE__, 8, "xy%ld%", {L(5)}, SEC_PRINTF_INVALID, "\0y5"s});
}

TEST(FormatEngine, FlagsWidthAndPrecisionGrammar)
{
    // Digits after '*' continue the number taken from the argument: "%*5d" with 2 gives width 2 *
    // 10 + 5 = 25, hence 24 spaces and the 7. A negative width turns into left alignment, while a
    // negative precision counts as none and swallows the digits after it. A '-' after a width
    // starts the width afresh, so "%5-3d" pads to 3.
    const EngineCase cases[] = {
        Fits(__LINE__, "%5-d", {I(42)}, "42   "),
        Fits(__LINE__, "%5-3d", {I(42)}, "42 "),
        Fits(__LINE__, "%*5d", {I(2), I(7)}, std::string(24, ' ') + "7"),
        Fits(__LINE__, "%-*5d", {I(-2), I(7)}, std::string("7").append(24, ' ')),
        Fits(__LINE__, "%*d", {I(-3), I(7)}, "7  "),
        Fits(__LINE__, "%.*5d", {I(1), I(7)}, "000000000000007"),
        Fits(__LINE__, "%.*d", {I(-5), I(42)}, "42"),
        Fits(__LINE__, "%.*3d", {I(-5), I(42)}, "42"),
        Fits(__LINE__, "%.d", {I(0)}, ""),
        Fits(__LINE__, "%.*d", {I(0), I(0)}, ""),
        Fits(__LINE__, "%--5d", {I(1)}, "1    "),
        Fits(__LINE__, "%Nd", {I(5)}, "5"),
        Fits(__LINE__, "%lNd", {L(5)}, "5"),
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

TEST(FormatEngine, WidthAndPrecisionLimits)
{
    // The rows sit on both sides of each limit. A further digit is accepted up to a value of
    // 21474836 so far, so 214748369 passes and 214748370 does not; a '*' argument passes up to
    // 214748360. A width is limited by its magnitude, so INT_MIN is refused, but as a precision it
    // is merely negative and means none. Accepted values this large show as a truncation, not as
    // an invalid format.
    const EngineCase cases[] = {
        {__LINE__, 16, "%214748369d", {I(7)}, SEC_PRINTF_TRUNCATED, kTruncated15},
        {__LINE__, 16, "%214748370d", {I(7)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 16, "%0000214748369d", {I(7)}, SEC_PRINTF_TRUNCATED, std::string(15, '0') + '\0'},
        {__LINE__, 16, "%.214748369d", {I(7)}, SEC_PRINTF_TRUNCATED, std::string(15, '0') + '\0'},
        {__LINE__, 16, "%.214748370d", {I(7)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 16, "%*d", {I(214748360), I(7)}, SEC_PRINTF_TRUNCATED, kTruncated15},
        {__LINE__, 16, "%*d", {I(-214748360), I(7)}, SEC_PRINTF_TRUNCATED, "7"s.append(14, ' ') + '\0'},
        {__LINE__, 16, "%*d", {I(214748361), I(7)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 16, "%*d", {I(-214748361), I(7)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 16, "%*d", {I(INT_MIN), I(7)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 16, "%.*d", {I(214748360), I(7)}, SEC_PRINTF_TRUNCATED, std::string(15, '0') + '\0'},
        {__LINE__, 16, "%.*d", {I(214748361), I(7)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 16, "%.*d", {I(INT_MIN), I(7)}, 1, "7\0"s},
        // Digits continue a width from the argument list, within the limit.
        {__LINE__, 16, "%*9d", {I(21474836), I(7)}, SEC_PRINTF_TRUNCATED, kTruncated15},
        {__LINE__, 16, "%*9d", {I(21474837), I(7)}, SEC_PRINTF_INVALID, "\0"s},
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

TEST(FormatEngine, LengthModifiersAndTheIRule)
{
    // An 'I' that starts no known size abandons the directive and is printed as text, along with
    // what follows it. Among mixed modifiers, h beats j and z in either order shown, l beats h and
    // I32, and the later of I32 and I64 wins. "%hhhd" keeps the low byte of 0x180, which is 0x80,
    // or -128.
    const EngineCase cases[] = {
        Fits(__LINE__, "%I6d", {I(1)}, "I6d"),
        Fits(__LINE__, "%5Ia", {}, "Ia"),
        Fits(__LINE__, "%Is", {}, "Is"),
        Fits(__LINE__, "ab%I", {}, "abI"),
        Fits(__LINE__, "%I3x", {}, "I3x"),
        Fits(__LINE__, "%I%d", {I(4)}, "I4"),
        // The abandoned directive's '*' keeps its argument.
        Fits(__LINE__, "%*Ia%d", {I(5), I(7)}, "Ia7"),
        Fits(__LINE__, "%I64d", {L(LLONG_MIN)}, "-9223372036854775808"),
        Fits(__LINE__, "%I32d", {I(-7)}, "-7"),
        Fits(__LINE__, "%Id", {L(-1)}, "-1"),
        Fits(__LINE__, "%Ix", {L(0x123456789)}, "123456789"),
        Fits(__LINE__, "%I64I32u", {L(0x100000005)}, "5"),
        Fits(__LINE__, "%I32I64u", {L(0x100000005)}, "4294967301"),
        Fits(__LINE__, "%lI32u", {L(0x100000005)}, "4294967301"),
        Fits(__LINE__, "%llld", {L(LLONG_MIN)}, "-9223372036854775808"),
        Fits(__LINE__, "%hhhd", {I(0x180)}, "-128"),
        Fits(__LINE__, "%hjd", {I(0x18000)}, "-32768"),
        Fits(__LINE__, "%hhzu", {I(0x1ff)}, "255"),
        Fits(__LINE__, "%jhu", {I(0x18000)}, "32768"),
        Fits(__LINE__, "%lhd", {L(0x18000)}, "98304"),
        Fits(__LINE__, "%zd %Zd %td %jd", {L(-1), L(-2), L(-3), L(-4)}, "-1 -2 -3 -4"),
        Fits(__LINE__, "%qd %Ld", {L(LLONG_MAX), L(-5)}, "9223372036854775807 -5"),
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
    // Unlike the lone 'I' of "ab%I", I64 is a complete modifier, so the format ends inside a
    // directive and nothing is printed as text.
    ExpectEngine({__LINE__, 8, "%I64", {}, SEC_PRINTF_INVALID, "\0"s});
}

TEST(FormatEngine, ArgumentChecksOfTheDirectCall)
{
    // Filled with a visible byte, so that a refused call that wrote even a terminator would show.
    char dest[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(CallEngine(nullptr, 4, "abc"), SEC_PRINTF_INVALID);
    EXPECT_EQ(CallEngine(dest, 4, nullptr), SEC_PRINTF_INVALID);
    EXPECT_EQ(CallEngine(dest, 0, "abc"), SEC_PRINTF_INVALID);
    EXPECT_EQ(CallEngine(dest, SEC_MAX_LEN + 1, "abc"), SEC_PRINTF_INVALID);
    // One look covers the refusals above that were given dest.
    EXPECT_EQ(std::string(dest, 4), "xxxx");
    // The size passed no longer bounds the output to the array, so the text must stay at three
    // characters plus the terminator.
    EXPECT_EQ(CallEngine(dest, SEC_MAX_LEN, "abc"), 3); // writes only what it outputs
    EXPECT_EQ(std::string(dest, 4), "abc\0"s);
}

} // namespace
