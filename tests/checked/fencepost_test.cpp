// Fencepost sweeps: every size from 0 to 270 (across the size classes of the
// inline moves, 8, 16, 32, 64 and 256 bytes) at every source and destination
// alignment modulo 16. The source bytes depend on their position, so a byte
// taken from the wrong offset shows; the destination is surrounded by
// poisoned bytes, and holds more poisoned bytes between count and destMax,
// that must all survive.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "checked_test_support.h"

namespace {

using namespace cmdlink::test;

constexpr size_t kLargestSize = 270;
constexpr size_t kAlignments = 16;
constexpr size_t kPad = 32;   // poisoned bytes in front of the destination; a multiple of 16
constexpr size_t kSlack = 16; // destination bytes between count and destMax
constexpr size_t kBufferSize = kPad + kAlignments + kLargestSize + kSlack + kPad;

using Buffer = std::array<unsigned char, kBufferSize>;

struct Buffers {
    alignas(64) Buffer dst;
    alignas(64) Buffer src;
};

// Fresh buffers for each call: the destination poisoned, the source in a
// pattern of its own.
Buffers Fresh()
{
    Buffers b;
    FillPattern(b.dst, 1);
    FillPattern(b.src, 2);
    return b;
}

// One call of a sweep, for the failure message.
struct Call {
    const char *what;
    size_t count; // count, or the string length
    size_t destMax;
    size_t dstAlign;
    size_t srcAlign;
};

// Reports the call that failed, so that the sweep can stop at the first
// fault instead of printing thousands of lines.
::testing::AssertionResult Check(const Call &call, int code, int wantCode, const Buffers &got,
                                 const Buffers &want)
{
    const ::testing::AssertionResult dst = SameBytes(want.dst, got.dst);
    const ::testing::AssertionResult src = SameBytes(want.src, got.src);
    if (code == wantCode && dst && src) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << call.what << " " << call.count << " with destMax " << call.destMax << ", destination at 16n+"
            << call.dstAlign << ", source at 16n+" << call.srcAlign << ": code " << code << " (want "
            << wantCode << ")";
    if (!dst) {
        failure << "; destination buffer: " << dst.message();
    }
    if (!src) {
        failure << "; source buffer: " << src.message();
    }
    return failure;
}

class CopySweep : public ::testing::TestWithParam<CopyVariant> {};

TEST_P(CopySweep, EverySizeAndAlignment)
{
    const CopyVariant &fn = GetParam();
    for (size_t size = 0; size <= kLargestSize; ++size) {
        for (size_t da = 0; da < kAlignments; ++da) {
            for (size_t sa = 0; sa < kAlignments; ++sa) {
                Buffers b = Fresh();
                Buffers want = b;
                std::memcpy(&want.dst[kPad + da], &b.src[kPad + sa], size);
                const int code = fn.call(&b.dst[kPad + da], size + kSlack, &b.src[kPad + sa], size);
                ASSERT_TRUE(Check({"copy of", size, size + kSlack, da, sa}, code, SEC_OK, b, want));
            }
        }
    }
}

// A count one above destMax clears exactly destMax bytes.
TEST_P(CopySweep, ClearingCoversExactlyDestMax)
{
    const CopyVariant &fn = GetParam();
    for (size_t size = 1; size <= kLargestSize; ++size) {
        for (size_t da = 0; da < kAlignments; ++da) {
            Buffers b = Fresh();
            Buffers want = b;
            std::memset(&want.dst[kPad + da], 0, size);
            const int code = fn.call(&b.dst[kPad + da], size, &b.src[kPad], size + 1);
            ASSERT_TRUE(Check({"refused copy of", size + 1, size, da, 0}, code, SEC_ERANGE_CLEARED, b, want));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, CopySweep, ::testing::ValuesIn(kCopyVariants), VariantName{});

// 0 and 255 may take wide stores; the others, 256, -1 and 511 among them,
// store their low 8 bits byte by byte.
constexpr int kFillValues[] = {0, 255, 0x5A, 0x80, 256, -1, 511, 0x141};

class FillSweep : public ::testing::TestWithParam<FillVariant> {};

TEST_P(FillSweep, EverySizeAlignmentAndValue)
{
    const FillVariant &fn = GetParam();
    for (const int value : kFillValues) {
        SCOPED_TRACE(::testing::Message() << "fill value " << value);
        for (size_t size = 0; size <= kLargestSize; ++size) {
            for (size_t da = 0; da < kAlignments; ++da) {
                Buffers b = Fresh();
                Buffers want = b;
                std::memset(&want.dst[kPad + da], value, size);
                const int code = fn.call(&b.dst[kPad + da], size + kSlack, value, size);
                ASSERT_TRUE(Check({"fill of", size, size + kSlack, da, 0}, code, SEC_OK, b, want));
            }
        }
    }
}

TEST_P(FillSweep, ClearingCoversExactlyDestMax)
{
    const FillVariant &fn = GetParam();
    for (const int value : {0x5A, 255}) {
        SCOPED_TRACE(::testing::Message() << "fill value " << value);
        for (size_t size = 1; size <= kLargestSize; ++size) {
            for (size_t da = 0; da < kAlignments; ++da) {
                Buffers b = Fresh();
                Buffers want = b;
                std::memset(&want.dst[kPad + da], value, size);
                const int code = fn.call(&b.dst[kPad + da], size, value, size + 1);
                ASSERT_TRUE(
                    Check({"refused fill of", size + 1, size, da, 0}, code, SEC_ERANGE_CLEARED, b, want));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, FillSweep, ::testing::ValuesIn(kFillVariants), VariantName{});

// Source lengths 0 to 270 (copy lengths 1 to 271, across the same size
// classes), with patterned bytes behind the terminator that must not be copied.
// destMax exactly n, n plus slack, and one short (refused, first byte cleared).
TEST(StringSweep, EveryLengthAlignmentAndFit)
{
    for (size_t length = 0; length <= kLargestSize; ++length) {
        const size_t n = length + 1;
        for (size_t da = 0; da < kAlignments; ++da) {
            for (size_t sa = 0; sa < kAlignments; ++sa) {
                for (const size_t destMax : {n, n + kSlack, length}) {
                    if (destMax == 0) {
                        continue;
                    }
                    Buffers b = Fresh();
                    b.src[kPad + sa + length] = 0;
                    Buffers want = b;
                    int wantCode = SEC_OK;
                    if (destMax >= n) {
                        std::memcpy(&want.dst[kPad + da], &b.src[kPad + sa], n);
                    } else {
                        want.dst[kPad + da] = 0;
                        wantCode = SEC_ERANGE_CLEARED;
                    }
                    char *dest = reinterpret_cast<char *>(&b.dst[kPad + da]);
                    const char *src = reinterpret_cast<const char *>(&b.src[kPad + sa]);
                    const int code = strcpy_s(dest, destMax, src);
                    ASSERT_TRUE(
                        Check({"string of length", length, destMax, da, sa}, code, wantCode, b, want));
                }
            }
        }
    }
}

} // namespace
