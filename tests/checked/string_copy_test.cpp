// Result codes and written bytes of strcpy_s and of its classifier
// strcpy_error. Source and destination live in one patterned arena, compared
// whole after each call: the bytes behind the terminator and around the
// destination must come out exactly as stated too.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "checked_test_support.h"

namespace {

using namespace cmdlink::test;

constexpr size_t kArenaSize = 256;
constexpr ptrdiff_t kNull = -1;
constexpr ptrdiff_t kD = 64;  // the usual destination offset
constexpr ptrdiff_t kS = 160; // where the source string is placed

enum class Effect {
    kNothing,
    kCopy,       // the string and its terminator
    kClearFirst, // one zero byte at the destination's start
};

struct Outcome {
    int code;
    Effect effect;
};

constexpr Outcome kDone{SEC_OK, Effect::kNothing};
constexpr Outcome kCopied{SEC_OK, Effect::kCopy};
constexpr Outcome kRange{SEC_ERANGE, Effect::kNothing};
constexpr Outcome kInval{SEC_EINVAL, Effect::kNothing};
constexpr Outcome kInvalCleared{SEC_EINVAL_CLEARED, Effect::kClearFirst};
constexpr Outcome kRangeCleared{SEC_ERANGE_CLEARED, Effect::kClearFirst};
constexpr Outcome kOverlapCleared{SEC_EOVERLAP_CLEARED, Effect::kClearFirst};

constexpr char k31[] = "0123456789abcdefghijklmnopqrstu";
constexpr char k32[] = "0123456789abcdefghijklmnopqrstuv";
static_assert(sizeof k31 == 32 && sizeof k32 == 33);

struct StringCase {
    int line;
    ptrdiff_t dest; // arena offsets, or kNull
    size_t destMax;
    ptrdiff_t src;
    const char *text; // placed at src with its terminator; the bytes behind it stay patterned
    Outcome copy;     // strcpy_s
    Outcome error;    // strcpy_error called directly
};

// Columns in call order: dest, destMax, src; then the source text.
const StringCase kStringCases[] = {
    {__LINE__, kD, 1, kS, "", kCopied, kDone},
    {__LINE__, kD, 32, kS, "abc", kCopied, kDone},                   // bytes from n to destMax untouched
    {__LINE__, kD, 8, kS, "abcdefg", kCopied, kDone},                // fills the destination exactly
    {__LINE__, kD, 8, kS, "abcdefgh", kRangeCleared, kRangeCleared}, // the terminator does not fit
    {__LINE__, kD, 8, kS, "abcdefghijklmnop", kRangeCleared, kRangeCleared},
    {__LINE__, kD, 1, kS, "a", kRangeCleared, kRangeCleared},

    // Size first, then destination, then source.
    {__LINE__, kD, 0, kS, "abc", kRange, kRange},
    {__LINE__, kNull, 0, kS, "abc", kRange, kRange},
    {__LINE__, kD, 0, kNull, nullptr, kRange, kRange},
    {__LINE__, kNull, 0, kNull, nullptr, kRange, kRange},
    {__LINE__, kD, SEC_MAX_LEN, kS, "abc", kCopied, kDone},
    {__LINE__, kD, kBigSize, kS, "abc", kRange, kRange},
    {__LINE__, kD, SIZE_MAX, kS, "abc", kRange, kRange},
    {__LINE__, kNull, kBigSize, kNull, nullptr, kRange, kRange},
    {__LINE__, kNull, 8, kS, "abc", kInval, kInval},
    {__LINE__, kNull, 8, kNull, nullptr, kInval, kInval},
    {__LINE__, kNull, 8, kS, "abcdefghij", kInval, kInval},
    {__LINE__, kD, 8, kNull, nullptr, kInvalCleared, kInvalCleared},
    {__LINE__, kD, 1, kNull, nullptr, kInvalCleared, kInvalCleared},

    // Equal addresses: in place if it fits, else cleared (the source with it).
    {__LINE__, kS, 8, kS, "abc", kDone, kDone},
    {__LINE__, kS, 4, kS, "abc", kDone, kDone},
    {__LINE__, kS, 3, kS, "abc", kRangeCleared, kRangeCleared},
    {__LINE__, kS, 8, kS, "abcdefghij", kRangeCleared, kRangeCleared},

    // Overlap is judged on the n = L + 1 bytes of the copy, not on destMax,
    // and only after the fit.
    {__LINE__, kS + 4, 8, kS, "abc", kCopied, kDone},         // adjacent above
    {__LINE__, kS - 4, 8, kS, "abc", kCopied, kDone},         // adjacent below
    {__LINE__, kS + 3, 8, kS, "abc", kOverlapCleared, kDone}, // on the terminator
    {__LINE__, kS + 2, 8, kS, "abc", kOverlapCleared, kDone}, // the source then holds "ab"
    {__LINE__, kS + 1, 8, kS, "abc", kOverlapCleared, kDone},
    {__LINE__, kS - 1, 8, kS, "abc", kOverlapCleared, kDone},
    {__LINE__, kS - 3, 8, kS, "abc", kOverlapCleared, kDone}, // the source stays whole
    {__LINE__, kS - 8, 100, kS, "abc", kCopied, kDone},       // destMax spans the source
    {__LINE__, kS + 2, 2, kS, "abc", kRangeCleared, kRangeCleared},
    {__LINE__, kS - 33, 40, kS, k32, kCopied, kDone},
    {__LINE__, kS - 32, 40, kS, k32, kOverlapCleared, kDone},

    // Copy lengths around the inline limit, aligned and not.
    {__LINE__, kD, 40, kS, k31, kCopied, kDone},
    {__LINE__, kD, 40, kS, k32, kCopied, kDone},
    {__LINE__, kD, 33, kS, k32, kCopied, kDone},
    {__LINE__, kD, 32, kS, k32, kRangeCleared, kRangeCleared},
    {__LINE__, kD + 1, 40, kS, "abcdef", kCopied, kDone},
    {__LINE__, kD + 1, 40, kS, k31, kCopied, kDone},
    {__LINE__, kD, 40, kS + 3, k31, kCopied, kDone},
};

struct Arena {
    alignas(64) std::array<unsigned char, kArenaSize> bytes;

    Arena() { FillPattern(bytes); }
    char *At(ptrdiff_t offset)
    {
        return offset == kNull ? nullptr : reinterpret_cast<char *>(bytes.data() + offset);
    }
};

using StringFunction = int (*)(char *, size_t, const char *);

void RunTable(StringFunction fn, Outcome StringCase::*column)
{
    for (const StringCase &c : kStringCases) {
        SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
        Arena arena;
        size_t n = 0;
        if (c.text != nullptr) {
            n = std::strlen(c.text) + 1;
            ASSERT_LE(c.src + n, kArenaSize);
            std::memcpy(arena.At(c.src), c.text, n);
        }
        std::array<unsigned char, kArenaSize> expected = arena.bytes;
        const Outcome &want = c.*column;
        if (want.effect == Effect::kCopy) {
            for (size_t i = 0; i < n; ++i) {
                expected[c.dest + i] = arena.bytes[c.src + i];
            }
        } else if (want.effect == Effect::kClearFirst) {
            expected[c.dest] = 0;
        }
        EXPECT_EQ(fn(arena.At(c.dest), c.destMax, arena.At(c.src)), want.code);
        EXPECT_TRUE(SameBytes(expected, arena.bytes));
    }
}

TEST(StrcpyS, CodesAndWrittenBytes)
{
    RunTable(strcpy_s, &StringCase::copy);
}

TEST(StrcpyError, ClassifiesWithoutCopying)
{
    RunTable(strcpy_error, &StringCase::error);
}

} // namespace
