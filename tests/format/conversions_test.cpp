// The conversions: integers, pointers, characters, strings, wide text and
// floating values, with fill, sign and prefix.
#include <cfloat>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine_case.h"

using namespace std::string_literals;
using namespace cmdlink::test;

namespace {

// The modifiers decide how many low bits of the argument are read before sign or base matter.
// 0x18000 keeps 0x8000 under h, which is -32768 signed and 32768 unsigned; 0x180 keeps 0x80 under
// hh. In "%lhd" the l wins over the h after it, so 0x18000 stays 98304. "%X" with no modifier
// takes the low 32 bits of a 64-bit value, hence "9ABCDEF0".
TEST(FormatConversions, Integers)
{
    // A precision above 512 counts as 512: "%.600d" of 7 is 511 zeros and the 7, and "%#.600o" of
    // 8 is 510 zeros and "10". Zero with precision 0 has no digits, though a '+' and the width
    // still print, and '#' with o still forces one "0". A precision turns the '0' flag off
    // ("%08.3d" fills with spaces), '-' beats '0', '+' beats ' ', and both signs are ignored for
    // unsigned conversions.
    const EngineCase cases[] = {
        Fits(__LINE__, "%d", {I(INT_MIN)}, "-2147483648"),
        Fits(__LINE__, "%i", {I(INT_MAX)}, "2147483647"),
        Fits(__LINE__, "%lld", {L(LLONG_MIN)}, "-9223372036854775808"),
        Fits(__LINE__, "%u", {I(-1)}, "4294967295"),
        Fits(__LINE__, "%lu", {L(-1)}, "18446744073709551615"),
        Fits(__LINE__, "%hd", {I(0x18000)}, "-32768"),
        Fits(__LINE__, "%hu", {I(0x18000)}, "32768"),
        Fits(__LINE__, "%hhd", {I(0x180)}, "-128"),
        Fits(__LINE__, "%hhu", {I(0x180)}, "128"),
        Fits(__LINE__, "%hhd", {I(255)}, "-1"),
        Fits(__LINE__, "%lhd", {L(0x18000)}, "98304"),
        Fits(__LINE__, "%X", {L(0x123456789ABCDEF0)}, "9ABCDEF0"),
        Fits(__LINE__, "%I32u", {L(0x100000005)}, "5"),
        Fits(__LINE__, "%I64u", {L(0x100000005)}, "4294967301"),
        Fits(__LINE__, "%.0d", {I(0)}, ""),
        Fits(__LINE__, "%+.0d", {I(0)}, "+"),
        Fits(__LINE__, "%5.0d", {I(0)}, "     "),
        Fits(__LINE__, "%.600d", {I(7)}, std::string(511, '0') + "7"),
        Fits(__LINE__, "%.512x", {I(-1)}, std::string(504, '0') + "ffffffff"),
        Fits(__LINE__, "%#.600o", {I(8)}, std::string(510, '0') + "10"),
        Fits(__LINE__, "%08.3d", {I(5)}, "     005"),
        Fits(__LINE__, "%-05d", {I(42)}, "42   "),
        Fits(__LINE__, "%+05d", {I(5)}, "+0005"),
        Fits(__LINE__, "%+05d", {I(-5)}, "-0005"),
        Fits(__LINE__, "% 05d", {I(5)}, " 0005"),
        Fits(__LINE__, "% +d", {I(5)}, "+5"),
        Fits(__LINE__, "%+u", {I(5)}, "5"),
        Fits(__LINE__, "% x", {I(5)}, "5"),
        Fits(__LINE__, "%#d", {I(5)}, "5"),
        Fits(__LINE__, "%#x", {I(0)}, "0"),
        Fits(__LINE__, "%#.0x", {I(0)}, ""),
        Fits(__LINE__, "%#5x", {I(1)}, "  0x1"),
        Fits(__LINE__, "%#05x", {I(1)}, "0x001"),
        Fits(__LINE__, "%#-5x|", {I(1)}, "0x1  |"),
        Fits(__LINE__, "%#X", {I(255)}, "0XFF"),
        Fits(__LINE__, "%#o", {I(8)}, "010"),
        Fits(__LINE__, "%#o", {I(0)}, "0"),
        Fits(__LINE__, "%#.0o", {I(0)}, "0"),
        Fits(__LINE__, "%.0o", {I(0)}, ""),
        Fits(__LINE__, "%#.3o", {I(8)}, "010"),
        Fits(__LINE__, "%o", {L(-1)}, "37777777777"),
        Fits(__LINE__, "%llo", {L(-1)}, "1777777777777777777777"),
        Fits(__LINE__, "%llx", {L(INT64_MIN)}, "8000000000000000"),
        Fits(__LINE__, "%zu", {L(-1)}, "18446744073709551615"),
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

TEST(FormatConversions, Pointers)
{
    // The pointers are made from integers because only their digits matter; nothing may read
    // through them.
    const void *p1234 = reinterpret_cast<const void *>(uintptr_t{0x1234});
    const void *allBits = reinterpret_cast<const void *>(UINTPTR_MAX);
    // Zero fill goes between "0x" and the digits, so "%010p" gives ten characters, "0x00001234",
    // while "(nil)" is filled with spaces even under '0'. Precision, '+' and ' ' change nothing,
    // and h or hh must not narrow the pointer.
    const EngineCase cases[] = {
        Fits(__LINE__, "%p", {P(p1234)}, "0x1234"),
        Fits(__LINE__, "%p", {P(nullptr)}, "(nil)"),
        Fits(__LINE__, "%p", {P(allBits)}, "0xffffffffffffffff"),
        Fits(__LINE__, "%010p", {P(p1234)}, "0x00001234"),
        Fits(__LINE__, "%010p", {P(nullptr)}, "     (nil)"),
        Fits(__LINE__, "%-10p|", {P(p1234)}, "0x1234    |"),
        Fits(__LINE__, "%.8p", {P(p1234)}, "0x1234"),
        Fits(__LINE__, "%+ p", {P(p1234)}, "0x1234"),
        Fits(__LINE__, "%lp %hp %hhp", {P(p1234), P(p1234), P(p1234)}, "0x1234 0x1234 0x1234"),
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

// Exactly two bytes with no terminator: reading a third is an overflow.
const char kTwoBytes[2] = {'x', 'y'};

TEST(FormatConversions, CharactersAndNarrowStrings)
{
    // The precision limits what is read as well as what is printed, which kTwoBytes depends on.
    // '0' fills with spaces for text, a character conversion ignores its precision, and only the
    // low byte of the argument counts: 0x141 gives 0x41, 'A', even with ll. The last rows are
    // written out in full with "..."s literals, since a plain literal would end at its first zero:
    // "a%cb" must return 3 and leave a, zero, b and the terminator.
    const EngineCase cases[] = {
        Fits(__LINE__, "%s", {P(nullptr)}, "(null)"),
        Fits(__LINE__, "%.3s", {P(nullptr)}, "(nu"),
        Fits(__LINE__, "%010s", {P("ab")}, "        ab"),
        Fits(__LINE__, "%-5s|", {P("ab")}, "ab   |"),
        Fits(__LINE__, "%.0s", {P("ab")}, ""),
        Fits(__LINE__, "%.2s", {P(kTwoBytes)}, "xy"),
        Fits(__LINE__, "%.5s", {P("ab")}, "ab"),
        Fits(__LINE__, "%hS", {P("ab")}, "ab"),
        Fits(__LINE__, "%s", {P("a longer string of forty characters......")},
             "a longer string of forty characters......"),
        Fits(__LINE__, "%c", {I('a')}, "a"),
        Fits(__LINE__, "%c", {I(0x141)}, "A"),
        Fits(__LINE__, "%.0c", {I('a')}, "a"),
        Fits(__LINE__, "%05c", {I('a')}, "    a"),
        Fits(__LINE__, "%-3c|", {I('a')}, "a  |"),
        Fits(__LINE__, "%llc", {I(0x141)}, "A"),
        Fits(__LINE__, "%hC", {I(0x141)}, "A"),
        // A zero character is written and counted.
        {__LINE__, 4, "%c", {I(0)}, 1, "\0\0"s},
        {__LINE__, 4, "%lc", {I(0)}, 1, "\0\0"s},
        {__LINE__, 4, "a%cb", {I(0)}, 3, "a\0b\0"s},
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

// Wide conversions in the C locale: ASCII converts everywhere; anything
// else has no multibyte form there on glibc and musl, and makes the call
// invalid, while bionic's C locale encodes UTF-8.
#if defined(__BIONIC__)
constexpr bool kCLocaleEncodesUtf8 = true;
#else
// Selects which of the next two tests runs; the other skips itself at run time, so both are
// compiled on every platform.
constexpr bool kCLocaleEncodesUtf8 = false;
#endif

TEST(FormatConversions, NonAsciiWideInTheCLocaleOnBionic)
{
    if (!kCLocaleEncodesUtf8) {
        GTEST_SKIP() << "this C library's C locale is ASCII only (WideInTheCLocale)";
    }
    // The locale belongs to the whole process and decides how wide text is encoded, so the test
    // sets it rather than relying on what ran before.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // U+0141 is c5 81 in UTF-8. The expected literal is split before "c" because a hex escape
    // takes every hex digit that follows, and "\x81c" would be read as one number.
    ExpectEngine(Fits(__LINE__, "%lc|%ls", {I(0x141), P(L"ab\u0141c")},
                      "\xc5\x81|ab\xc5\x81"
                      "c"));
}

TEST(FormatConversions, WideInTheCLocale)
{
    if (kCLocaleEncodesUtf8) {
        GTEST_SKIP() << "this C library's C locale encodes UTF-8 (NonAsciiWideInTheCLocaleOnBionic)";
    }
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const EngineCase cases[] = {
        Fits(__LINE__, "%S", {P(L"ab")}, "ab"),
        Fits(__LINE__, "%ls|%ws", {P(L"ab"), P(L"cd")}, "ab|cd"),
        Fits(__LINE__, "%S", {P(nullptr)}, "(null)"),
        Fits(__LINE__, "%.3ls", {P(nullptr)}, "(nu"),
        Fits(__LINE__, "%5ls|", {P(L"ab")}, "   ab|"),
        Fits(__LINE__, "%-5S|", {P(L"ab")}, "ab   |"),
        Fits(__LINE__, "%.1ls", {P(L"ab")}, "a"),
        Fits(__LINE__, "%lc%C%wc", {I('a'), I('b'), I('c')}, "abc"),
        Fits(__LINE__, "%hlC", {I('a')}, "a"),
        {__LINE__, 8, "%lc", {I(0x141)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 8, "%C", {I(0x141)}, SEC_PRINTF_INVALID, "\0"s},
        {__LINE__, 8, "%ls", {P(L"ab\u0141c")}, SEC_PRINTF_INVALID, "\0b"s},
        // Nothing is written after the failure, not even the fill.
        {__LINE__, 16, "x%-5lsy", {P(L"a\u0141")}, SEC_PRINTF_INVALID, "\0a"s},
        // A cut comes first: the call is a truncation.
        {__LINE__, 2, "abc%ls", {P(L"\u0141")}, SEC_PRINTF_TRUNCATED, "a\0"s},
        {__LINE__, 2, "ab%ls", {P(L"\u0141")}, SEC_PRINTF_INVALID, "\0b"s}, // filled, not cut
        {__LINE__, 3, "%5ls", {P(L"a\u0141")}, SEC_PRINTF_TRUNCATED, "  \0"s},
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

// Runs its tests in C.UTF-8 and puts the process back in the C locale afterwards, so that later
// tests don't inherit the encoding. TearDown runs after a skip in SetUp too, where it does no harm
// because a failed setlocale changes nothing.
class FormatConversionsUtf8 : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            GTEST_SKIP() << "no C.UTF-8 locale";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(FormatConversionsUtf8, FillCountsWideCharactersResultCountsBytes)
{
    // Width and precision count wide characters here, not bytes. Two U+00E9 in "%5ls" get three
    // spaces although they take four bytes, and "%.1ls" keeps both bytes of the first one. U+20AC
    // is e2 82 ac, so with size 3 only e2 fits between the 'a' and the terminator. 0xD800 is a
    // surrogate with no UTF-8 form, which makes the call invalid.
    const EngineCase cases[] = {
        Fits(__LINE__, "%5ls|", {P(L"\u00e9\u00e9")}, "   \xc3\xa9\xc3\xa9|"),
        Fits(__LINE__, "%-4S|", {P(L"\u20ac")}, "\xe2\x82\xac   |"),
        Fits(__LINE__, "%lc", {I(0x1F600)}, "\xf0\x9f\x98\x80"),
        Fits(__LINE__, "%.1ls", {P(L"\u00e9x")}, "\xc3\xa9"),
        Fits(__LINE__, "%s", {P("\xc3\xa9")}, "\xc3\xa9"),
        // A sequence that does not fit is cut inside.
        {__LINE__, 3, "a%lc", {I(0x20AC)}, SEC_PRINTF_TRUNCATED, "a\xe2\0"s},
        {__LINE__, 8, "ab%lc", {I(0xD800)}, SEC_PRINTF_INVALID, "\0b"s},
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

// The platform's own text for one floating value.
template <typename... T>
std::string Platform(const char *format, T... values)
{
    // The first pass only measures, the second writes. The values must have the exact type the
    // format names, as they go straight through a variadic call.
    std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, format, values...)), '\0');
    // The extra byte lets the terminator land on the string's own closing zero, which may be
    // overwritten with zero.
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

TEST(FormatConversions, FloatingValues)
{
    // A negative '*' width means '-' with its absolute value, so -8 gives "1.50    "; a negative
    // '*' precision counts as none, so "%.*g" with -3 prints "1.5". Precision 0 under g acts as 1,
    // rounding 1.5 to "2". Texts too long to spell out, or that differ between platforms, such as
    // a negative NaN, come from Platform.
    const EngineCase cases[] = {
        Fits(__LINE__, "%f", {D(1.5)}, "1.500000"),
        Fits(__LINE__, "%-*f|", {I(10), D(1.5)}, "1.500000  |"),
        Fits(__LINE__, "%*.*f|", {I(-8), I(2), D(1.5)}, "1.50    |"),
        Fits(__LINE__, "%.*g", {I(0), D(1.5)}, "2"),
        Fits(__LINE__, "%.*g", {I(-3), D(1.5)}, "1.5"),
        Fits(__LINE__, "%+08.2f", {D(-1.5)}, "-0001.50"),
        Fits(__LINE__, "%e|%E", {D(12345.678), D(-0.0)}, "1.234568e+04|-0.000000E+00"),
        Fits(__LINE__, "%g %G", {D(1e-10), D(1e300)}, "1e-10 1E+300"),
        Fits(__LINE__, "%f %F", {D(__builtin_inf()), D(-__builtin_inf())}, "inf -INF"),
        Fits(__LINE__, "%Lf", {LD(2.5L)}, "2.500000"),
        Fits(__LINE__, "%qg", {LD(1e-4000L)}, "1e-4000"),
        Fits(__LINE__, "%.2f", {D(-DBL_MAX)}, Platform("%.2f", -DBL_MAX)),
        Fits(__LINE__, "%Lf", {LD(-LDBL_MAX)}, Platform("%Lf", -LDBL_MAX)),
        Fits(__LINE__, "%.162f", {D(1.5)}, std::string("1.5").append(161, '0')),
        Fits(__LINE__, "%511f", {D(1.5)}, std::string(503, ' ') + "1.500000"),
        // A refused precision writes nothing; the value is still taken.
        Fits(__LINE__, "%.214748012f%d", {D(1.5), I(7)}, "7"),
        Fits(__LINE__, "%.214743389Lf%d", {LD(1.5L), I(7)}, "7"),
        // Long directives: what reaches the platform is rebuilt, short.
        Fits(__LINE__, "%+-012.5lf|", {D(1.5)}, "+1.50000    |"),
        Fits(__LINE__, "%+-0000012.5lf|", {D(1.5)}, "+1.50000    |"),
        Fits(__LINE__, "%+-00000000000000000000000000000000000012.5lf|", {D(1.5)}, "+1.50000    |"),
        {__LINE__, 4, "%f", {D(1.5)}, SEC_PRINTF_TRUNCATED, "1.5\0"s},
        // '%', a precision in digits and the letter take a shorter way to
        // the platform's formatting; the text is the same.
        Fits(__LINE__, "%.3f|%.0e|%.f|%.00g", {D(3.14159), D(-25.0), D(2.5), D(0.5)}, "3.142|-2e+01|2|0.5"),
        Fits(__LINE__, "%.17g %G %.2f", {D(0.1), D(-__builtin_nan("")), D(__builtin_inf())},
             Platform("%.17g", 0.1) + " " + Platform("%G", -__builtin_nan("")) + " inf"),
        Fits(__LINE__, "%.300f", {D(1e300)}, Platform("%.300f", 1e300)),
        {__LINE__, 6, "x%.3f", {D(-3.14159)}, SEC_PRINTF_TRUNCATED, "x-3.1\0"s},
    };
    for (const EngineCase &c : cases) {
        ExpectEngine(c);
    }
}

// Every length modifier before every floating letter, with widths and
// precisions in digits and from '*': the platform gets the flags, the
// width, the precision and, for the long double that L and q take, L;
// never another modifier, which platforms read differently or refuse. So
// each text is the platform's for the modifier-free directive.
TEST(FormatConversions, FloatingModifiersNeverReachThePlatform)
{
    struct Form {
        const char *text; // between '%' and the modifier
        int stars;        // '*' in it, each taking 9 (width) or 3 (precision)
    };
    const Form forms[] = {{"", 0},     {"*", 1},    {".*", 1},  {"*.*", 2},
                          {"-8.3", 0}, {"+*.2", 1}, {"#.0", 0}, {"010.4", 0}};
    const char *const modifiers[] = {"",  "h", "hh", "l", "ll", "L",   "q",   "j",
                                     "z", "Z", "t",  "w", "N",  "I64", "I32", "lL"};
    // Growing this vector can move short strings along with their characters, so a c_str() taken
    // inside the loops could dangle. The rows therefore start with a null format.
    std::vector<std::string> formats; // the rows point into these
    std::vector<EngineCase> cases;
    for (const char letter : std::string("eEfFgG")) {
        for (const char *modifier : modifiers) {
            for (const Form &form : forms) {
                // Finds L or q anywhere in the modifier, so "lL" takes a long double too.
                const bool isLong = std::string(modifier).find_first_of("Lq") != std::string::npos;
                const std::string format = std::string("%") + form.text + modifier + letter + "|";
                // For the form "*", modifier "q" and letter 'e', the engine gets "%*qe|" and the
                // platform "%*Le|"; with "h" the platform gets "%*e|".
                const std::string plain = std::string("%") + form.text + (isLong ? "L" : "") + letter + "|";
                // Used only for forms with one star: ".*" takes the precision 3, while "*" and
                // "+*.2" take the width 9.
                const int first =
                    form.stars == 2 || std::string(form.text).find(".*") == std::string::npos ? 9 : 3;
                Args args;
                std::string want;
                if (form.stars == 0) {
                    want = isLong ? Platform(plain.c_str(), 1.5L) : Platform(plain.c_str(), -1.5);
                } else if (form.stars == 1) {
                    args.push_back(I(first));
                    want =
                        isLong ? Platform(plain.c_str(), first, 1.5L) : Platform(plain.c_str(), first, -1.5);
                } else {
                    args.push_back(I(9));
                    args.push_back(I(3));
                    want = isLong ? Platform(plain.c_str(), 9, 3, 1.5L) : Platform(plain.c_str(), 9, 3, -1.5);
                }
                // The value goes last because the stars take their arguments first, width before
                // precision.
                args.push_back(isLong ? LD(1.5L) : D(-1.5));
                formats.push_back(format);
                cases.push_back(Fits(__LINE__, nullptr, std::move(args), want));
            }
        }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        // All formats are in place and the vector no longer grows, so these pointers stay valid
        // through the call.
        cases[i].format = formats[i].c_str();
        ExpectEngine(cases[i]);
    }
}

// 'I' not followed by 64, 32 or an integer letter abandons the
// directive, before a floating letter too: the value is not taken.
TEST(FormatConversions, IBeforeAFloatingLetterIsText)
{
    // The text resumes at the 'I' and the 7 goes to "%d", which shows that no argument was used
    // up.
    ExpectEngine(Fits(__LINE__, "%If|%d", {I(7)}, "If|7"));
    // Width and precision vanish together with the '%'.
    ExpectEngine(Fits(__LINE__, "%5.2IG|", {}, "IG|"));
}

} // namespace
