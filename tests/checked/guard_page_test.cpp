// Bounded access proven against an unreadable page: a source that ends
// right before a PROT_NONE page faults on any read past its end, a
// destination that ends there faults on any write past it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "checked_test_support.h"
#include "support/guarded_memory.h"

namespace {

using namespace cmdlink::test;

// One readable and writable page followed by one that may not be touched.
class GuardPage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(End(), nullptr); }

    // The first byte that may not be touched.
    unsigned char *End() const { return memory_.End(); }
    size_t Page() const { return memory_.Readable(); }

private:
    GuardedMemory memory_{static_cast<size_t>(sysconf(_SC_PAGESIZE))};
};

// Source lengths up to a page: every small one, and some long ones for the
// library's memcpy and strnlen paths.
std::vector<size_t> Lengths(size_t page)
{
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 100; ++n) {
        lengths.push_back(n);
    }
    for (const size_t n : {127, 128, 255, 1000, 4000}) {
        if (n < page) {
            lengths.push_back(n);
        }
    }
    lengths.push_back(page - 1);
    return lengths;
}

// A destination with patterned bytes and a way to state what it must hold.
struct Destination {
    explicit Destination(size_t size) : bytes(size) { FillPattern(bytes, 3); }
    char *Chars() { return reinterpret_cast<char *>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

// The terminator is the last readable byte: whatever destMax says, no byte
// after it may be read.
TEST_F(GuardPage, StringCopyReadsNothingPastTheTerminator)
{
    for (const size_t length : Lengths(Page())) {
        char *src = reinterpret_cast<char *>(End()) - (length + 1);
        std::memset(src, 'x', length);
        src[length] = '\0';
        for (const size_t destMax : {length + 1, length + 2, length + 17, 2 * length + 64, SEC_MAX_LEN}) {
            SCOPED_TRACE(::testing::Message() << "length " << length << ", destMax " << destMax);
            Destination dest(length + 32);
            std::vector<unsigned char> want = dest.bytes;
            std::memcpy(want.data(), src, length + 1);
            EXPECT_EQ(strcpy_s(dest.Chars(), destMax, src), SEC_OK);
            EXPECT_TRUE(SameBytes(want.data(), dest.bytes.data(), want.size()));

            // The classifier scans the same way, and copies nothing.
            Destination untouched(length + 32);
            const std::vector<unsigned char> before = untouched.bytes;
            EXPECT_EQ(strcpy_error(untouched.Chars(), destMax, src), SEC_OK);
            EXPECT_TRUE(SameBytes(before.data(), untouched.bytes.data(), before.size()));
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// destMax bytes without a terminator and then the protected page: the scan
// must stop after destMax bytes, and the call is refused.
TEST_F(GuardPage, StringCopyReadsNothingPastDestMax)
{
    for (const size_t length : Lengths(Page())) {
        const size_t destMax = length + 1;
        char *src = reinterpret_cast<char *>(End()) - destMax;
        std::memset(src, 'y', destMax);
        SCOPED_TRACE(::testing::Message() << "destMax " << destMax);
        for (const auto fn : {strcpy_s, strcpy_error}) {
            Destination dest(destMax + 16);
            std::vector<unsigned char> want = dest.bytes;
            want[0] = 0;
            EXPECT_EQ(fn(dest.Chars(), destMax, src), SEC_ERANGE_CLEARED);
            EXPECT_TRUE(SameBytes(want.data(), dest.bytes.data(), want.size()));
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// A destination of exactly destMax bytes before the protected page: no
// write past it, on success or on refusal.
TEST_F(GuardPage, StringCopyWritesNothingPastDestMax)
{
    std::array<char, 128> source{};
    for (size_t length = 0; length < 100; ++length) {
        for (const size_t destMax : {length + 1, length}) {
            if (destMax == 0) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "length " << length << ", destMax " << destMax);
            std::memset(source.data(), 'z', length);
            source[length] = '\0';
            char *dest = reinterpret_cast<char *>(End()) - destMax;
            std::memset(dest, 0x55, destMax);
            const int want = destMax > length ? SEC_OK : SEC_ERANGE_CLEARED;
            ASSERT_EQ(strcpy_s(dest, destMax, source.data()), want);
            if (want == SEC_OK) {
                EXPECT_EQ(std::memcmp(dest, source.data(), length + 1), 0);
            } else {
                EXPECT_EQ(dest[0], '\0');
            }
        }
    }
}

class CopyGuardPage : public GuardPage, public ::testing::WithParamInterface<CopyVariant> {};

// The wide head and tail moves of the fast paths read and write exactly the
// count bytes, at every alignment the page end gives them.
TEST_P(CopyGuardPage, ReadsAndWritesNothingPastCount)
{
    const CopyVariant &fn = GetParam();
    std::array<unsigned char, 128> other{};
    FillPattern(other, 4);
    for (size_t count = 1; count <= 100; ++count) {
        for (size_t slack = 0; slack < 8; ++slack) {
            SCOPED_TRACE(::testing::Message()
                         << "count " << count << ", " << slack << " bytes before the page");
            unsigned char *atEnd = End() - count - slack;
            FillPattern(other, 4);
            std::memset(atEnd, 0x33, count);
            // Source against the page.
            ASSERT_EQ(fn.call(other.data() + slack, sizeof other - slack, atEnd, count), SEC_OK);
            EXPECT_EQ(std::memcmp(other.data() + slack, atEnd, count), 0);
            // Destination against the page, destMax ending there too.
            FillPattern(other, 5);
            ASSERT_EQ(fn.call(atEnd, count + slack, other.data() + slack, count), SEC_OK);
            EXPECT_EQ(std::memcmp(atEnd, other.data() + slack, count), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyGuardPage, ::testing::ValuesIn(kCopyVariants), VariantName{});

class FillGuardPage : public GuardPage, public ::testing::WithParamInterface<FillVariant> {};

TEST_P(FillGuardPage, WritesNothingPastDestMax)
{
    const FillVariant &fn = GetParam();
    for (size_t count = 0; count <= 100; ++count) {
        for (const int value : {0, 255, 0x41}) {
            SCOPED_TRACE(::testing::Message() << "count " << count << ", value " << value);
            unsigned char *dest = End() - count;
            ASSERT_EQ(fn.call(dest, count, value, count), SEC_OK);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(dest[i], static_cast<unsigned char>(value)) << "byte " << i;
            }
            if (count > 0) {
                // Refused with count one above destMax: clears destMax bytes, no more.
                ASSERT_EQ(fn.call(dest, count, value ^ 1, count + 1), SEC_ERANGE_CLEARED);
                EXPECT_EQ(dest[count - 1], static_cast<unsigned char>(value ^ 1));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, FillGuardPage, ::testing::ValuesIn(kFillVariants), VariantName{});

} // namespace
