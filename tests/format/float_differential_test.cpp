// The floating conversions of a double against the C library's snprintf,
// byte for byte and result for result: random bit patterns, values near a
// rounding tie, powers of ten and their neighbours, short binary fractions,
// short decimals, integers and the special values, under random flags,
// widths and precisions from 0 to 120 (as digits or '*'), cut by random
// destination sizes. The engine formats most of these itself and hands the
// rest to the platform; either way the text must be the platform's. Runs
// in each rounding mode and under a locale with a decimal comma.
//
// The seed is fixed unless CMDLINK_FLOAT_DIFF_SEED names another;
// CMDLINK_FLOAT_DIFF_CASES sets the count in the to-nearest mode (the
// other modes and the locale take a fiftieth of it each).
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "cmdlink/checked.h"
#include "format/conversions.h"
#include "format/float_fast.h"
#include "support/seed.h"

using namespace cmdlink::test;
using cmdlink::format::FormatDoubleExactly;
using cmdlink::format::PlanFloat;
using cmdlink::format::SecFormatAttr;
using cmdlink::format::Writer;

namespace {

constexpr size_t kRoom = 4096; // %.120f of DBL_MAX needs 430
constexpr char kUntouched = '~';

// One directive: "%<flags><width>.<precision><letter>", the width and the
// precision each written out, given as '*' or absent.
struct FloatCase {
    char format[32];
    bool widthStar;
    bool precisionStar;
    int width;     // value of a '*' width (may be negative)
    int precision; // value of a '*' precision (may be negative)
    double value;
    // As the engine reads the directive, for asking the engine alone.
    int flags;
    int fieldWidth;
    int precisionRead; // -1: none
    char letter;
};

class ValueSource {
public:
    explicit ValueSource(uint64_t seed) : rng_(seed) {}

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    uint64_t Bits() { return rng_(); }

    double Next()
    {
        const int kind = Pick(0, 99);
        if (kind < 35) {
            return FromBits(rng_());
        }
        if (kind < 55) {
            return NearTie();
        }
        if (kind < 65) {
            return Nudge(Parse("1e%d", Pick(-325, 308)), Pick(-2, 2));
        }
        if (kind < 80) { // short binary fractions: exact ties for many precisions
            return Signed(std::ldexp(static_cast<double>(Pick(0, 1 << 20)), -Pick(0, 40)));
        }
        if (kind < 88) { // short decimals
            return Signed(Parse("%de-%d", Pick(0, 999999), Pick(0, 12)));
        }
        if (kind < 95) { // integers up to 2^80 and their neighbours
            return Nudge(Signed(std::ldexp(static_cast<double>(rng_() >> 11), Pick(-52, 28))), Pick(-1, 1));
        }
        static const double kSpecials[] = {0.0,      -0.0,    HUGE_VAL, -HUGE_VAL, NAN,     -NAN,   DBL_MIN,
                                           -DBL_MIN, DBL_MAX, -DBL_MAX, 5e-324,    -5e-324, 0.5,    1.5,
                                           2.5,      9.5,     99.99,    999.9995,  0.05,    9.9995, 1e22,
                                           1e23,     0.1,     1.0 / 3,  2.0 / 3,   0.125,   0.375,  1e-5};
        return kSpecials[Pick(0, static_cast<int>(std::size(kSpecials)) - 1)];
    }

private:
    static double FromBits(uint64_t bits)
    {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    double Signed(double d) { return Pick(0, 1) == 0 ? d : -d; }

    static double Parse(const char *format, int a, int b = 0)
    {
        char text[64];
        (void)std::snprintf(text, sizeof text, format, a, b);
        return std::strtod(text, nullptr);
    }

    static double Nudge(double d, int steps)
    {
        for (; steps > 0; --steps) {
            d = std::nextafter(d, HUGE_VAL);
        }
        for (; steps < 0; ++steps) {
            d = std::nextafter(d, -HUGE_VAL);
        }
        return d;
    }

    // A decimal that ends in 5 just past a digit some precision keeps, at
    // most a few steps away.
    double NearTie()
    {
        char text[64];
        const uint64_t digits = rng_() % 100000000000000000ULL;
        (void)std::snprintf(text, sizeof text, "%llu5e%d",
                            static_cast<unsigned long long>(digits % kTens[Pick(0, 17)]), Pick(-40, 25));
        return Signed(Nudge(std::strtod(text, nullptr), Pick(-2, 2)));
    }

    static constexpr uint64_t kTens[] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000,
                                         100000000000000000};
    std::mt19937_64 rng_;
};

struct FlagCharacter {
    char character;
    int flag;
};
constexpr FlagCharacter kFlags[] = {{'-', cmdlink::format::SEC_FLAG_LEFT},
                                    {'+', cmdlink::format::SEC_FLAG_SIGN},
                                    {' ', cmdlink::format::SEC_FLAG_SPACE},
                                    {'#', cmdlink::format::SEC_FLAG_ALTERNATE},
                                    {'0', cmdlink::format::SEC_FLAG_ZERO}};

FloatCase NextCase(ValueSource &source)
{
    FloatCase c{};
    c.value = source.Next();
    c.letter = "eEfFgG"[source.Pick(0, 5)];
    char *at = c.format;
    *at++ = '%';
    for (const FlagCharacter &f : kFlags) {
        if (source.Pick(0, 3) == 0) {
            *at++ = f.character;
            c.flags |= f.flag;
        }
    }
    const int widthKind = source.Pick(0, 9);
    if (widthKind < 2) {
        c.fieldWidth = source.Pick(1, widthKind == 0 ? 30 : 130);
        at += std::snprintf(at, 8, "%d", c.fieldWidth);
    } else if (widthKind < 4) {
        c.widthStar = true;
        c.width = source.Pick(-40, 40);
        *at++ = '*';
        if (c.width < 0) {
            c.flags |= cmdlink::format::SEC_FLAG_LEFT;
        }
        c.fieldWidth = std::abs(c.width);
    }
    const int precisionKind = source.Pick(0, 9);
    c.precisionRead = -1;
    if (precisionKind < 4) {
        c.precisionRead = source.Pick(0, 17);
    } else if (precisionKind < 7) {
        c.precisionRead = source.Pick(0, 120);
    } else if (precisionKind < 8) {
        c.precisionStar = true;
        c.precision = source.Pick(-3, 40);
        c.precisionRead = c.precision < 0 ? -1 : c.precision;
    } else if (precisionKind < 9) {
        c.precisionRead = 0;
        *at++ = '.';
    }
    if (c.precisionStar) {
        *at++ = '.';
        *at++ = '*';
    } else if (c.precisionRead >= 0 && precisionKind < 7) {
        at += std::snprintf(at, 8, ".%d", c.precisionRead);
    }
    *at++ = c.letter;
    *at = '\0';
    return c;
}

int CallWith(int (*function)(char *, size_t, const char *, va_list), char *dest, size_t size,
             const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = function(dest, size, format, args);
    va_end(args);
    return result;
}

int Engine(char *dest, size_t size, const char *format, va_list args)
{
    return SecVsnprintfImpl(dest, size, format, args);
}

int Platform(char *dest, size_t size, const char *format, va_list args)
{
    return std::vsnprintf(dest, size, format, args);
}

int Format(int (*function)(char *, size_t, const char *, va_list), char *dest, size_t size,
           const FloatCase &c)
{
    if (c.widthStar && c.precisionStar) {
        return CallWith(function, dest, size, c.format, c.width, c.precision, c.value);
    }
    if (c.widthStar) {
        return CallWith(function, dest, size, c.format, c.width, c.value);
    }
    if (c.precisionStar) {
        return CallWith(function, dest, size, c.format, c.precision, c.value);
    }
    return CallWith(function, dest, size, c.format, c.value);
}

// Whether the engine formats the case itself rather than hand it over.
bool EngineDecides(const FloatCase &c)
{
    SecFormatAttr attr;
    attr.flags = c.flags;
    attr.fieldWidth = c.fieldWidth;
    attr.precision = c.precisionRead;
    const auto letter = static_cast<unsigned char>(c.letter);
    const cmdlink::format::FloatPlan plan = PlanFloat(attr, letter);
    char scratch[kRoom];
    Writer out(scratch, static_cast<int>(sizeof scratch));
    return FormatDoubleExactly(attr, letter, c.value, plan.bufferSize, out);
}

std::string Printable(const char *s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

struct RunResult {
    uint64_t cases = 0;
    uint64_t decided = 0;
    int failures = 0;
};

// count cases from seed: the engine's result and bytes against snprintf's,
// in a destination cut at a random size one time in five.
RunResult RunCases(uint64_t seed, uint64_t count, bool countDecided)
{
    ValueSource source(seed);
    RunResult run;
    char reference[kRoom];
    char dest[kRoom + 16];
    for (; run.cases < count && run.failures < 10; ++run.cases) {
        const FloatCase c = NextCase(source);
        const int length = Format(Platform, reference, sizeof reference, c);
        if (length < 0 || static_cast<size_t>(length) >= sizeof reference) {
            ADD_FAILURE() << "snprintf failed on \"" << c.format << "\"";
            ++run.failures;
            continue;
        }
        size_t size = sizeof reference;
        if (source.Pick(0, 4) == 0) {
            size = 1 + source.Bits() % (static_cast<size_t>(length) + 1);
        }
        std::memset(dest, kUntouched, size + 16);
        const int result = Format(Engine, dest, size, c);
        const bool fits = static_cast<size_t>(length) < size;
        const size_t kept = fits ? static_cast<size_t>(length) : size - 1;
        const int expected = fits ? length : SEC_PRINTF_TRUNCATED;
        bool same = result == expected && std::memcmp(dest, reference, kept) == 0 && dest[kept] == '\0';
        for (size_t i = kept + 1; same && i < size + 16; ++i) {
            same = dest[i] == kUntouched;
        }
        if (!same) {
            ++run.failures;
            uint64_t bits;
            std::memcpy(&bits, &c.value, sizeof bits);
            ADD_FAILURE() << "case " << run.cases << " (seed " << seed << "): \"" << c.format << "\" width "
                          << c.width << " precision " << c.precision << " value " << std::hexfloat << c.value
                          << " (bits 0x" << std::hex << bits << std::dec << "), size " << size
                          << "\n  result " << result << ", expected " << expected << "\n  got      \""
                          << Printable(dest, fits ? static_cast<size_t>(length) + 1 : size)
                          << "\"\n  expected \"" << Printable(reference, kept) << "\"";
        }
        if (countDecided && EngineDecides(c)) {
            ++run.decided;
        }
    }
    return run;
}

// Where the engine's own formatting ends: what it decides itself, and what
// it hands to the platform (whose text the tests above compare either way).
TEST(FloatDifferential, DecidesExactlyWhatItCanBeSureOf)
{
    struct Row {
        const char *format;
        char letter;
        int flags;
        int precision;
        double value;
        bool decided;
    };
    const Row rows[] = {
        {"%.0f of a tie", 'f', 0, 0, 2.5, true},    // its short exact form
        {"%.2f of a tie", 'f', 0, 2, 1.125, true},  // likewise
        {"%.30f of 0.5", 'f', 0, 30, 0.5, true},    // any number of digits of a short form
        {"%.30f of 0.1", 'f', 0, 30, 0.1, false},   // 30 digits of a long one
        {"%.18e of 0.1", 'e', 0, 18, 0.1, true},    // 19 significant digits
        {"%.19e of 0.1", 'e', 0, 19, 0.1, false},   // 20
        {"%e of 1e300", 'e', 0, -1, 1e300, true},   //
        {"%f of 1e300", 'f', 0, -1, 1e300, false},  // 301 digits before the point
        {"%f of 2^100", 'f', 0, -1, 0x1p100, true}, // an integer below 2^128
        {"%.2g of 99.99", 'g', 0, 2, 99.99, true},  // 1e+02
        {"%#.2g of 99.99", 'g', cmdlink::format::SEC_FLAG_ALTERNATE, 2, 99.99, false}, // C libraries differ
        {"%f of infinity", 'f', 0, -1, HUGE_VAL, false},                               //
        {"%f of NaN", 'f', 0, -1, NAN, false},                                         //
        {"%.3f of -0", 'f', 0, 3, -0.0, true},                                         //
    };
    for (const Row &row : rows) {
        FloatCase c{};
        c.letter = row.letter;
        c.flags = row.flags;
        c.precisionRead = row.precision;
        c.value = row.value;
        (void)std::snprintf(c.format, sizeof c.format, "%%%s.%d%c", row.flags != 0 ? "#" : "",
                            row.precision < 0 ? 6 : row.precision, row.letter);
        EXPECT_EQ(EngineDecides(c), row.decided) << row.format;
        char expected[kRoom];
        char got[kRoom];
        const int length = Format(Platform, expected, sizeof expected, c);
        EXPECT_EQ(Format(Engine, got, sizeof got, c), length) << row.format;
        EXPECT_STREQ(got, expected) << row.format;
    }
}

uint64_t CaseCount()
{
    return EnvironmentNumber("CMDLINK_FLOAT_DIFF_CASES", 1000000);
}

TEST(FloatDifferential, AgreesWithSnprintfRoundingToNearest)
{
    const uint64_t seed = TestSeed("CMDLINK_FLOAT_DIFF_SEED", 0xf10a7);
    const RunResult run = RunCases(seed, CaseCount(), true);
    // The share the engine formats itself, for the record.
    std::printf("%llu cases, %.1f%% formatted by the engine itself\n",
                static_cast<unsigned long long>(run.cases),
                100.0 * static_cast<double>(run.decided) / static_cast<double>(run.cases));
}

// The platform's rounding follows the mode; the engine then leaves every
// value to it, so the text is the platform's in every mode.
TEST(FloatDifferential, AgreesWithSnprintfInEveryRoundingMode)
{
    const uint64_t seed = TestSeed("CMDLINK_FLOAT_DIFF_SEED", 0xf10a7) + 1;
    const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (const int mode : modes) {
        SCOPED_TRACE(testing::Message() << "rounding mode " << mode);
        ASSERT_EQ(std::fesetround(mode), 0);
        EXPECT_EQ(RunCases(seed, CaseCount() / 50 + 1, true).decided, 0U);
        ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
    }
}

// A decimal comma: the engine leaves every value to the platform.
TEST(FloatDifferential, AgreesWithSnprintfUnderADecimalComma)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test's one thread
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale (localedef -i de_DE -f UTF-8 de_DE.UTF-8 makes it)";
    }
    char text[16];
    (void)std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
    EXPECT_EQ(RunCases(TestSeed("CMDLINK_FLOAT_DIFF_SEED", 0xf10a7) + 2, CaseCount() / 50 + 1, true).decided,
              0U);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test's one thread
    (void)std::setlocale(LC_NUMERIC, "C");
}

} // namespace
