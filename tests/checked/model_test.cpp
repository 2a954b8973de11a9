// Randomized model check: thousands of random calls inside one arena, so
// that overlap, adjacency and equal addresses come up often, each compared
// (result code and every byte of the arena and of the guard pads around it)
// against a small reference model of the functions' rules.
//
// The run follows from one seed, fixed unless CMDLINK_MODEL_SEED names
// another, and printed at the start.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "checked_test_support.h"
#include "support/seed.h"

namespace {

using namespace cmdlink::test;

constexpr size_t kArena = 192; // where pointers point
constexpr size_t kPad = 32;    // guard bytes on each side, never a target
constexpr int kCalls = 20000;  // per function
constexpr ptrdiff_t kNull = -1;

using Bytes = std::array<unsigned char, kPad + kArena + kPad>;

constexpr uint64_t kDefaultSeed = 0x6d0de1c4ec4ed;

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}

    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(engine_() % n); }
    bool Percent(unsigned p) { return Below(100) < p; }
    template <typename T, size_t N>
    T Pick(const T (&values)[N])
    {
        return values[Below(N)];
    }
    void Fill(Bytes &bytes)
    {
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(engine_());
        }
    }

private:
    std::mt19937_64 engine_;
};

// What the rules say a call must do: its code and the one run of arena
// bytes it writes, either copied from `from` or set to `value`.
struct Outcome {
    int code;
    enum class Kind {
        kNone,
        kSet,
        kCopy
    } kind = Kind::kNone;
    size_t at = 0;
    size_t length = 0;
    size_t from = 0;
    unsigned char value = 0;
};

using Kind = Outcome::Kind;

// Areas at arena offsets a and b, n bytes each, share a byte. The offsets
// are small, so comparing the distance with n is exact here: nothing comes
// near the top of the address space.
bool Overlap(size_t a, size_t b, size_t n)
{
    return a < b ? n > b - a : b < a ? n > a - b : n > 0;
}

bool OutOfRange(size_t m)
{
    return m == 0 || m > SEC_MAX_LEN;
}

// The copy: accepted at once, or classified in rule order.
Outcome ModelCopy(bool checksBound, ptrdiff_t d, size_t m, ptrdiff_t s, size_t n)
{
    const bool pointers = d != kNull && s != kNull;
    if (n >= 1 && (!checksBound || m <= SEC_MAX_LEN) && pointers && n <= m && d != s &&
        !Overlap(size_t(d), size_t(s), n)) {
        return {SEC_OK, Kind::kCopy, size_t(d), n, size_t(s)};
    }
    if (OutOfRange(m)) {
        return {SEC_ERANGE};
    }
    if (d == kNull) {
        return {SEC_EINVAL};
    }
    if (s == kNull) {
        return {SEC_EINVAL_CLEARED, Kind::kSet, size_t(d), m};
    }
    if (n > m) {
        return {SEC_ERANGE_CLEARED, Kind::kSet, size_t(d), m};
    }
    if (n > 0 && d != s && Overlap(size_t(d), size_t(s), n)) {
        return {SEC_EOVERLAP_CLEARED, Kind::kSet, size_t(d), m};
    }
    return {SEC_OK};
}

Outcome ModelFill(bool checksBound, ptrdiff_t d, size_t m, int c, size_t n)
{
    const auto byte = static_cast<unsigned char>(c);
    if (d != kNull && (!checksBound || m <= SEC_MAX_LEN) && n <= m) {
        return {SEC_OK, Kind::kSet, size_t(d), n, 0, byte};
    }
    if (OutOfRange(m)) {
        return {SEC_ERANGE};
    }
    if (d == kNull) {
        return {SEC_EINVAL};
    }
    return {SEC_ERANGE_CLEARED, Kind::kSet, size_t(d), m, 0, byte};
}

// The string copy (or, with classifyOnly, strcpy_error called directly).
// `arena` is read for the source string; it ends in a zero byte.
Outcome ModelStringCopy(bool classifyOnly, const Bytes &arena, ptrdiff_t d, size_t m, ptrdiff_t s)
{
    if (OutOfRange(m)) {
        return {SEC_ERANGE};
    }
    if (d == kNull) {
        return {SEC_EINVAL};
    }
    const Outcome cleared{0, Kind::kSet, size_t(d), 1, 0, 0};
    if (s == kNull) {
        Outcome o = cleared;
        o.code = SEC_EINVAL_CLEARED;
        return o;
    }
    size_t length = 0;
    while (length < m && arena[kPad + size_t(s) + length] != 0) {
        ++length;
    }
    if (length >= m) {
        Outcome o = cleared;
        o.code = SEC_ERANGE_CLEARED;
        return o;
    }
    if (classifyOnly || d == s) {
        return {SEC_OK};
    }
    const size_t n = length + 1;
    if (Overlap(size_t(d), size_t(s), n)) {
        Outcome o = cleared;
        o.code = SEC_EOVERLAP_CLEARED;
        return o;
    }
    return {SEC_OK, Kind::kCopy, size_t(d), n, size_t(s)};
}

// Applies an outcome to the model arena; false when it would touch bytes
// outside the arena (the generated call is then skipped, not made).
bool Apply(const Outcome &o, Bytes &arena)
{
    if (o.kind == Kind::kNone || o.length == 0) {
        return true;
    }
    if (o.at >= kArena || o.length > kArena - o.at || (o.kind == Kind::kCopy && o.length > kArena - o.from)) {
        return false;
    }
    for (size_t i = 0; i < o.length; ++i) {
        arena[kPad + o.at + i] = o.kind == Kind::kCopy ? arena[kPad + o.from + i] : o.value;
    }
    return true;
}

// The arena offsets and sizes of one call.
struct Call {
    ptrdiff_t dest;
    size_t destMax;
    ptrdiff_t src;
    size_t count; // for strings: the copy length the source has
    int value;    // for fills
};

ptrdiff_t RandomOffset(Random &rng)
{
    return ptrdiff_t(rng.Below(kArena));
}

// Often right next to, or on top of, the other area.
ptrdiff_t NearOrAnywhere(Random &rng, ptrdiff_t other, size_t reach)
{
    if (other != kNull && rng.Percent(40)) {
        const ptrdiff_t near = other + ptrdiff_t(rng.Below(2 * reach + 1)) - ptrdiff_t(reach);
        if (near >= 0 && size_t(near) < kArena) {
            return near;
        }
    }
    return RandomOffset(rng);
}

size_t RandomCount(Random &rng)
{
    if (rng.Percent(5)) {
        return 0;
    }
    if (rng.Percent(2)) {
        return SIZE_MAX - rng.Below(2);
    }
    return rng.Below(rng.Percent(60) ? 20 : rng.Percent(80) ? 81 : kArena + 1);
}

// destMax around `fit` (the size that just fits), anywhere, or out of range.
size_t RandomDestMax(Random &rng, size_t fit)
{
    static constexpr size_t kHuge[] = {SEC_MAX_LEN, SEC_MAX_LEN + 1, kBigSize, SIZE_MAX};
    const size_t roll = rng.Below(100);
    if (roll < 5) {
        return 0;
    }
    if (roll < 12) {
        return rng.Pick(kHuge);
    }
    if (roll < 55 && fit < kArena) {
        return fit + rng.Below(4) - (fit > 0 ? 1 : 0); // one short, exact, or a little room
    }
    return rng.Below(kArena + 1);
}

::testing::AssertionResult Compare(const char *fn, int iteration, const Call &c, int code,
                                   const Outcome &want, const Bytes &got, const Bytes &model)
{
    const ::testing::AssertionResult same = SameBytes(model, got);
    if (code == want.code && same) {
        return same;
    }
    return ::testing::AssertionFailure()
           << fn << ", call " << iteration << ": dest " << c.dest << ", destMax " << c.destMax << ", src "
           << c.src << ", count " << c.count << ", value " << c.value << " (arena offsets, -1 null; " << kPad
           << " guard bytes in front): code " << code << ", model " << want.code << (same ? "" : "; arena: ")
           << same.message();
}

struct Harness {
    alignas(64) Bytes bytes;

    void *At(ptrdiff_t offset) { return offset == kNull ? nullptr : bytes.data() + kPad + offset; }
};

struct Trial {
    Call call;
    Outcome want; // what the rules give the call on the arena as it is
};

// Runs kCalls trials: plan(rng, bytes) sets up the arena and draws a call,
// make(harness, call) makes it. Stops at the first disagreement.
template <typename Plan, typename Make>
void CheckAgainstModel(const char *name, const std::vector<int> &codes, Plan plan, Make make)
{
    Random rng(TestSeed("CMDLINK_MODEL_SEED", kDefaultSeed));
    Harness h;
    std::set<int> seen;
    int made = 0;
    for (int i = 0; i < kCalls; ++i) {
        const Trial t = plan(rng, h.bytes);
        Bytes model = h.bytes;
        if (!Apply(t.want, model)) {
            continue;
        }
        const int code = make(h, t.call);
        ASSERT_TRUE(Compare(name, i, t.call, code, t.want, h.bytes, model));
        seen.insert(code);
        ++made;
    }
    EXPECT_GT(made, kCalls / 2);
    for (const int code : codes) {
        EXPECT_TRUE(seen.count(code) != 0) << "no call gave code " << code; // a check on the generator
    }
}

class CopyModel : public ::testing::TestWithParam<CopyVariant> {};

TEST_P(CopyModel, AgreesWithTheRules)
{
    const CopyVariant &fn = GetParam();
    CheckAgainstModel(
        fn.name,
        {SEC_OK, SEC_EINVAL, SEC_ERANGE, SEC_EINVAL_CLEARED, SEC_ERANGE_CLEARED, SEC_EOVERLAP_CLEARED},
        [&](Random &rng, Bytes &bytes) {
            rng.Fill(bytes);
            Call c{};
            c.count = RandomCount(rng);
            c.src = rng.Percent(4) ? kNull : RandomOffset(rng);
            c.dest = rng.Percent(4)   ? kNull
                     : rng.Percent(8) ? c.src
                                      : NearOrAnywhere(rng, c.src, c.count < 64 ? c.count : 64);
            c.destMax = RandomDestMax(rng, c.count);
            return Trial{c, ModelCopy(fn.checksBound, c.dest, c.destMax, c.src, c.count)};
        },
        [&](Harness &h, const Call &c) { return fn.call(h.At(c.dest), c.destMax, h.At(c.src), c.count); });
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyModel, ::testing::ValuesIn(kCopyVariants), VariantName{});

class FillModel : public ::testing::TestWithParam<FillVariant> {};

TEST_P(FillModel, AgreesWithTheRules)
{
    static constexpr int kValues[] = {0, 255, 256, -1, 511, 0x141, 0x5A, -256};
    const FillVariant &fn = GetParam();
    CheckAgainstModel(
        fn.name, {SEC_OK, SEC_EINVAL, SEC_ERANGE, SEC_ERANGE_CLEARED},
        [&](Random &rng, Bytes &bytes) {
            rng.Fill(bytes);
            Call c{};
            c.count = RandomCount(rng);
            c.dest = rng.Percent(4) ? kNull : RandomOffset(rng);
            c.src = kNull;
            c.destMax = RandomDestMax(rng, c.count);
            c.value = rng.Percent(70) ? rng.Pick(kValues) : static_cast<int>(rng.Below(1u << 31)) - (1 << 30);
            return Trial{c, ModelFill(fn.checksBound, c.dest, c.destMax, c.value, c.count)};
        },
        [&](Harness &h, const Call &c) { return fn.call(h.At(c.dest), c.destMax, c.value, c.count); });
}

INSTANTIATE_TEST_SUITE_P(Fills, FillModel, ::testing::ValuesIn(kFillVariants), VariantName{});

// Random bytes with zeros at random places, more or fewer per call so that
// strings of every length up to the arena's size come up; the last arena
// byte is always zero, so every scan ends inside the arena.
void RandomStrings(Random &rng, Bytes &bytes)
{
    static constexpr size_t kZeroOneIn[] = {3, 8, 24, 80};
    const size_t oneIn = rng.Pick(kZeroOneIn);
    for (unsigned char &b : bytes) {
        b = rng.Below(oneIn) == 0 ? 0 : static_cast<unsigned char>(1 + rng.Below(255));
    }
    bytes[kPad + kArena - 1] = 0;
}

size_t StringLength(const Bytes &bytes, ptrdiff_t s)
{
    size_t length = 0;
    while (bytes[kPad + size_t(s) + length] != 0) {
        ++length;
    }
    return length;
}

struct StringVariant {
    const char *name;
    int (*call)(char *, size_t, const char *);
    bool classifyOnly;
};

void PrintTo(const StringVariant &v, std::ostream *os)
{
    *os << v.name;
}

const StringVariant kStringVariants[] = {
    {"strcpy_s", strcpy_s, false},
    {"strcpy_error", strcpy_error, true},
};

class StringModel : public ::testing::TestWithParam<StringVariant> {};

TEST_P(StringModel, AgreesWithTheRules)
{
    const StringVariant &fn = GetParam();
    std::vector<int> codes = {SEC_OK, SEC_EINVAL, SEC_ERANGE, SEC_EINVAL_CLEARED, SEC_ERANGE_CLEARED};
    if (!fn.classifyOnly) {
        codes.push_back(SEC_EOVERLAP_CLEARED);
    }
    CheckAgainstModel(
        fn.name, codes,
        [&](Random &rng, Bytes &bytes) {
            RandomStrings(rng, bytes);
            Call c{};
            c.src = rng.Percent(4) ? kNull : RandomOffset(rng);
            const size_t length = c.src == kNull ? rng.Below(40) : StringLength(bytes, c.src);
            c.count = length + 1;
            c.dest = rng.Percent(4) ? kNull : rng.Percent(8) ? c.src : NearOrAnywhere(rng, c.src, length + 1);
            c.destMax = RandomDestMax(rng, length + 1);
            return Trial{c, ModelStringCopy(fn.classifyOnly, bytes, c.dest, c.destMax, c.src)};
        },
        [&](Harness &h, const Call &c) {
            return fn.call(static_cast<char *>(h.At(c.dest)), c.destMax,
                           static_cast<const char *>(h.At(c.src)));
        });
}

INSTANTIATE_TEST_SUITE_P(Strings, StringModel, ::testing::ValuesIn(kStringVariants), VariantName{});

} // namespace
