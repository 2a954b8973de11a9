// The engine against the C library's snprintf on random formats from the
// part of printf both implement: flags, widths and precisions as digits or
// '*', the C length modifiers, d i u o x X c s e E f F g G p, %%, and plain
// text with bytes from 0x80 to 0xFF, with argument values at the edges.
//
// The seed is fixed unless CMDLINK_DIFF_SEED names another, and printed at
// the start; CMDLINK_DIFF_CASES overrides the count.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_case.h"
#include "support/seed.h"
#include "typed_args.h"

using namespace cmdlink::test;

namespace {

// Where the engine's rules differ from C's within this subset, the case
// carries a second format and argument list for snprintf that states the
// engine's rule in C's terms:
//  - %p ignores '+', ' ' and any precision (C: glibc signs and pads the
//    digits); the reference format drops them.
//  - A null string is printed as "(null)" (or its wide form) cut by the
//    precision like any string (glibc prints nothing for a precision below
//    6); the reference gets the literal "(null)".
//  - Integer precisions above 512 count as 512; the reference gets 512.
//  - A floating conversion whose width equals the buffer the engine sizes
//    for it (precision + 351, or + 4974 for long double) prints nothing:
//    the text and its terminator do not fit that buffer.
// Everything else, truncation included, must agree byte for byte: the
// engine's text cut at size - 1 with a terminator, and SEC_PRINTF_TRUNCATED,
// where snprintf returns the full length.
struct Case {
    std::string format;
    std::string reference;
    Args args;
    Args referenceArgs;
};

const char *const kStrings[] = {"", "x", "hello", "a string of exactly forty characters....",
                                "\x80\xc3\xa9\xff end"};
const wchar_t *const kWideStrings[] = {L"", L"w", L"wide text"};
constexpr int kIntPrecisionCap = 512;

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    Case Next()
    {
        Case c;
        const int segments = Pick(1, 4);
        for (int s = 0; s < segments; ++s) {
            const int kind = Pick(0, 9);
            if (kind < 3) {
                Text(c);
            } else if (kind == 3) {
                c.format += "%%";
                c.reference += "%%";
            } else if (!Conversion(c)) {
                break;
            }
        }
        return c;
    }

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool OneIn(int n) { return Pick(1, n) == 1; }
    template <typename T, size_t N>
    const T &Of(const T (&items)[N])
    {
        return items[Pick(0, static_cast<int>(N) - 1)];
    }

    void Text(Case &c)
    {
        const int n = Pick(1, 12);
        for (int i = 0; i < n; ++i) {
            // Half from the upper half of the byte range, never '%' or zero.
            int b = OneIn(2) ? Pick(0x80, 0xFF) : Pick(1, 0x7F);
            if (b == '%') {
                b = '#';
            }
            c.format += static_cast<char>(b);
            c.reference += static_cast<char>(b);
        }
    }

    int EdgeInt()
    {
        static constexpr int kInts[] = {INT_MIN, INT_MIN + 1, -1,  0,      1,       7,
                                        42,      255,         256, 0x8000, 0x18000, INT_MAX};
        return OneIn(3) ? static_cast<int>(rng_()) : Of(kInts);
    }

    long long EdgeLong()
    {
        static constexpr long long kLongs[] = {LLONG_MIN, LLONG_MIN + 1, INT_MIN,    -1,      0,
                                               1,         0x100000005LL, UINT32_MAX, INT_MAX, LLONG_MAX};
        return OneIn(3) ? static_cast<long long>(rng_()) : Of(kLongs);
    }

    double EdgeDouble()
    {
        static const double kDoubles[] = {0.0,       -0.0,  1.5,     -2.5,     0.1,      1e-10,  123456.789,
                                          1e15,      1e308, DBL_MAX, -DBL_MAX, DBL_MIN,  5e-324, HUGE_VAL,
                                          -HUGE_VAL, NAN,   -NAN,    0.5,      9.9999995};
        if (OneIn(4)) {
            uint64_t bits = rng_();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        return Of(kDoubles);
    }

    long double EdgeLongDouble()
    {
        static const long double kLongDoubles[] = {0.0L,
                                                   -1.25L,
                                                   1e-4000L,
                                                   1e4000L,
                                                   LDBL_MAX,
                                                   -LDBL_MAX,
                                                   LDBL_MIN,
                                                   LDBL_TRUE_MIN,
                                                   HUGE_VALL,
                                                   NAN,
                                                   3.141592653589793238L};
        return OneIn(4) ? static_cast<long double>(EdgeDouble()) : Of(kLongDoubles);
    }

    // Appends one conversion with its arguments; false when the arguments
    // would not fit the call.
    bool Conversion(Case &c)
    {
        static constexpr char kLetters[] = "diuoxXcsseEfFgGpdx";
        const char letter = kLetters[Pick(0, sizeof kLetters - 2)];
        const bool isInt = std::strchr("diuoxX", letter) != nullptr;
        const bool isFloat = std::strchr("eEfFgG", letter) != nullptr;

        std::string flags;
        for (int n = Pick(0, 3); n > 0; --n) {
            flags += " #+-0"[Pick(0, 4)];
        }
        std::string width;
        bool widthStar = false;
        int widthValue = 0;
        switch (Pick(0, 3)) {
        case 1:
            widthValue = Pick(1, OneIn(8) ? 400 : 30);
            width = std::to_string(widthValue);
            break;
        case 2:
            width = "*";
            widthStar = true;
            widthValue = OneIn(10) ? Pick(-400, 400) : Pick(-30, 30);
            break;
        default:
            break;
        }
        std::string precision;
        bool precisionStar = false;
        int precisionValue = -1;
        switch (Pick(0, 4)) {
        case 1:
            precision = ".";
            precisionValue = 0;
            break;
        case 2:
            precisionValue = Pick(0, OneIn(10) && isInt ? 700 : 20);
            precision = "." + std::to_string(precisionValue);
            break;
        case 3:
            precision = ".*";
            precisionStar = true;
            precisionValue = OneIn(10) && isInt ? Pick(500, 700) : Pick(-5, 25);
            break;
        default:
            break;
        }

        std::string length;
        Arg value{Arg::kInt};
        Arg referenceValue{Arg::kInt};
        if (isInt) {
            static const char *const kLengths[] = {"", "", "hh", "h", "l", "ll", "j", "z", "t"};
            length = Of(kLengths);
            const bool is64 =
                length == "l" || length == "ll" || length == "j" || length == "z" || length == "t";
            value = is64 ? L(EdgeLong()) : I(EdgeInt());
            referenceValue = value;
        } else if (isFloat) {
            static const char *const kLengths[] = {"", "", "l", "L"};
            length = Of(kLengths);
            value = length == "L" ? LD(EdgeLongDouble()) : D(EdgeDouble());
            referenceValue = value;
        } else if (letter == 'c') {
            length = OneIn(3) ? "l" : "";
            value = I(length.empty() ? (OneIn(8) ? 0 : Pick(1, 255)) : Pick(0, 127));
            referenceValue = value;
        } else if (letter == 's') {
            length = OneIn(3) ? "l" : "";
            const bool isNull = OneIn(5);
            if (length.empty()) {
                value = P(isNull ? nullptr : Of(kStrings));
                referenceValue = P(isNull ? "(null)" : value.p);
            } else {
                value = P(isNull ? nullptr : Of(kWideStrings));
                referenceValue = P(isNull ? L"(null)" : value.p);
            }
        } else { // p
            static const uintptr_t kPointers[] = {0, 0x1234, UINTPTR_MAX, 0x7fff12345678};
            value = P(reinterpret_cast<const void *>(Of(kPointers)));
            referenceValue = value;
        }

        const size_t needed = (widthStar ? 1 : 0) + (precisionStar ? 1 : 0) + 1;
        if (c.args.size() + needed > kMaxArgs) {
            return false;
        }
        const std::string spec = "%" + flags + width + precision + length + letter;
        std::string referenceFlags = flags;
        std::string referencePrecision = precision;
        int referencePrecisionValue = precisionValue;
        if (letter == 'p') {
            std::erase(referenceFlags, '+');
            std::erase(referenceFlags, ' ');
            referencePrecision.clear();
        }
        if (isInt && precisionValue > kIntPrecisionCap) {
            referencePrecisionValue = kIntPrecisionCap;
            if (!precisionStar) {
                referencePrecision = "." + std::to_string(kIntPrecisionCap);
            }
        }
        c.format += spec;
        if (widthStar) {
            c.args.push_back(I(widthValue));
        }
        if (precisionStar) {
            c.args.push_back(I(precisionValue));
        }
        c.args.push_back(value);
        if (isFloat && FloatTextHasNoRoom(letter, length, widthValue, precisionValue)) {
            return true; // the reference prints nothing for it
        }
        c.reference += "%" + referenceFlags + width + referencePrecision + length + letter;
        if (widthStar) {
            c.referenceArgs.push_back(I(widthValue));
        }
        if (precisionStar && !referencePrecision.empty()) {
            c.referenceArgs.push_back(I(referencePrecisionValue));
        }
        c.referenceArgs.push_back(referenceValue);
        return true;
    }

    // The engine sizes a floating buffer as precision + 351 (+ 4974 for
    // long double) or width + 2 when the width is larger. A width of exactly
    // that size leaves no room for the terminator, so the text does not fit
    // and the conversion prints nothing.
    static bool FloatTextHasNoRoom(char letter, const std::string &length, int width, int precision)
    {
        if ((letter == 'g' || letter == 'G') && precision == 0) {
            precision = 1;
        }
        if (precision < 0) {
            precision = 6;
        }
        const int size = precision + (length == "L" ? 4974 : 351);
        return std::abs(width) == size;
    }

    std::mt19937_64 rng_;
};

std::string Printable(const std::string &s)
{
    std::string out;
    for (unsigned char b : s) {
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// The C library's formatting of a format made at run time: vsnprintf, the
// form for formats that are data, as CallEngine is for the engine.
int CallReference(char *dest, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = std::vsnprintf(dest, size, format, args);
    va_end(args);
    return result;
}

TEST(FormatDifferential, AgreesWithSnprintf)
{
    const uint64_t seed = TestSeed("CMDLINK_DIFF_SEED", 0x5ecf0a77);
    const uint64_t count = EnvironmentNumber("CMDLINK_DIFF_CASES", 100000);
    Generator generator(seed);
    std::mt19937_64 sizes(seed ^ 0x9e3779b97f4a7c15ULL);
    std::vector<char> reference(1 << 14);
    std::vector<char> dest;
    int failures = 0;

    for (uint64_t n = 0; n < count && failures < 10; ++n) {
        const Case c = generator.Next();
        const int length = Apply(c.referenceArgs, [&](auto... a) {
            return CallReference(reference.data(), reference.size(), c.reference.c_str(), a...);
        });
        ASSERT_GE(length, 0) << "reference failed on " << Printable(c.reference);
        ASSERT_LT(static_cast<size_t>(length), reference.size());
        const std::string text(reference.data(), static_cast<size_t>(length));

        // Sizes around the fit: cut, exactly filled, just fitting, roomy.
        size_t size;
        switch (sizes() % 6) {
        case 0:
            size = 1 + sizes() % 4;
            break;
        case 1:
            size = static_cast<size_t>(length);
            break;
        case 2:
            size = static_cast<size_t>(length) + 1;
            break;
        case 3:
            size = 1 + sizes() % (static_cast<size_t>(length) + 1);
            break;
        default:
            size = static_cast<size_t>(length) + 1 + sizes() % 16;
            break;
        }
        size = size == 0 ? 1 : size;

        dest.assign(size + kGuard, kUntouched);
        const int result =
            Apply(c.args, [&](auto... a) { return CallEngine(dest.data(), size, c.format.c_str(), a...); });
        std::string expected;
        int expectedResult;
        if (static_cast<size_t>(length) < size) {
            expected = text + '\0';
            expectedResult = length;
        } else {
            expected = text.substr(0, size - 1) + '\0';
            expectedResult = SEC_PRINTF_TRUNCATED;
        }
        expected.resize(size + kGuard, kUntouched);
        const std::string got(dest.begin(), dest.end());
        if (result != expectedResult || got != expected) {
            ++failures;
            ADD_FAILURE() << "case " << n << " (seed " << seed << "), size " << size << "\n  format    \""
                          << Printable(c.format) << "\"\n  reference \"" << Printable(c.reference)
                          << "\"\n  result " << result << ", expected " << expectedResult << "\n  got      \""
                          << Printable(got) << "\"\n  expected \"" << Printable(expected) << "\"";
        }
    }
}

} // namespace
