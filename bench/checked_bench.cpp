// The checked copy, fill and string copy against the C library, side by
// side in one run. Everything is called through a function pointer, the C
// library's functions as much as the library's own, so every cell pays the
// same call.
//
// The "literal" columns time a reference written here: the same acceptance
// tests, but wide moves only when both addresses are multiples of 8 (fills:
// only for the values 0 and 255) and single bytes otherwise. The library
// moves wide at every alignment and value instead; those columns show what
// that is worth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "checked/address_range.h"
#include "checked/block_moves.h"
#include "cmdlink/checked.h"
#include "ratio_table.h"

namespace {

using cmdlink::bench::kNoTarget;
using cmdlink::bench::RatioTable;
using cmdlink::checked::AreasDisjoint;
using cmdlink::checked::CopyMove;
using cmdlink::checked::FillMove;
using cmdlink::checked::WriteSmallBlock;

constexpr size_t kLiteralAlignment = 8;
constexpr size_t kCopyInlineLimit = 64;
constexpr size_t kFillInlineLimit = 32;
constexpr size_t kStringInlineLimit = 32;

bool BothAligned(const void *a, const void *b)
{
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) % kLiteralAlignment) == 0;
}

// Byte-at-a-time, straight: the switch enters a run of single-byte steps
// where exactly n remain, and step(k) handles the byte k before the end.
// Every case label is a branch target, so the compiler cannot merge the
// single-byte moves into wider ones.
template <typename Step>
[[gnu::always_inline]] inline void ByteRun(size_t n, const Step &step)
{
    // clang-format off
    switch (n) {
    case 64: step(64); [[fallthrough]]; case 63: step(63); [[fallthrough]]; case 62: step(62); [[fallthrough]];
    case 61: step(61); [[fallthrough]]; case 60: step(60); [[fallthrough]]; case 59: step(59); [[fallthrough]];
    case 58: step(58); [[fallthrough]]; case 57: step(57); [[fallthrough]]; case 56: step(56); [[fallthrough]];
    case 55: step(55); [[fallthrough]]; case 54: step(54); [[fallthrough]]; case 53: step(53); [[fallthrough]];
    case 52: step(52); [[fallthrough]]; case 51: step(51); [[fallthrough]]; case 50: step(50); [[fallthrough]];
    case 49: step(49); [[fallthrough]]; case 48: step(48); [[fallthrough]]; case 47: step(47); [[fallthrough]];
    case 46: step(46); [[fallthrough]]; case 45: step(45); [[fallthrough]]; case 44: step(44); [[fallthrough]];
    case 43: step(43); [[fallthrough]]; case 42: step(42); [[fallthrough]]; case 41: step(41); [[fallthrough]];
    case 40: step(40); [[fallthrough]]; case 39: step(39); [[fallthrough]]; case 38: step(38); [[fallthrough]];
    case 37: step(37); [[fallthrough]]; case 36: step(36); [[fallthrough]]; case 35: step(35); [[fallthrough]];
    case 34: step(34); [[fallthrough]]; case 33: step(33); [[fallthrough]]; case 32: step(32); [[fallthrough]];
    case 31: step(31); [[fallthrough]]; case 30: step(30); [[fallthrough]]; case 29: step(29); [[fallthrough]];
    case 28: step(28); [[fallthrough]]; case 27: step(27); [[fallthrough]]; case 26: step(26); [[fallthrough]];
    case 25: step(25); [[fallthrough]]; case 24: step(24); [[fallthrough]]; case 23: step(23); [[fallthrough]];
    case 22: step(22); [[fallthrough]]; case 21: step(21); [[fallthrough]]; case 20: step(20); [[fallthrough]];
    case 19: step(19); [[fallthrough]]; case 18: step(18); [[fallthrough]]; case 17: step(17); [[fallthrough]];
    case 16: step(16); [[fallthrough]]; case 15: step(15); [[fallthrough]]; case 14: step(14); [[fallthrough]];
    case 13: step(13); [[fallthrough]]; case 12: step(12); [[fallthrough]]; case 11: step(11); [[fallthrough]];
    case 10: step(10); [[fallthrough]]; case 9: step(9); [[fallthrough]];   case 8: step(8); [[fallthrough]];
    case 7: step(7); [[fallthrough]];   case 6: step(6); [[fallthrough]];   case 5: step(5); [[fallthrough]];
    case 4: step(4); [[fallthrough]];   case 3: step(3); [[fallthrough]];   case 2: step(2); [[fallthrough]];
    case 1: step(1); [[fallthrough]];
    default: break;
    }
    // clang-format on
}

void CopyBytes(unsigned char *dst, const unsigned char *src, size_t n)
{
    unsigned char *const end = dst + n;
    const unsigned char *const srcEnd = src + n;
    ByteRun(n, [&](ptrdiff_t k) { end[-k] = srcEnd[-k]; });
}

// Only successful calls are timed, so the references skip the refusals.
// Returns at once: what a call through a function pointer costs in this
// loop, the floor under every other column. Where memcpy or memset is at
// this floor, no function that does anything more can be faster.
int EmptyCopy(void *, size_t, const void *, size_t)
{
    return 0;
}

int EmptyFill(void *, size_t, int, size_t)
{
    return 0;
}

int LiteralCopy(void *dest, size_t destMax, const void *src, size_t count)
{
    if (__builtin_expect(count - 1 < destMax && destMax <= SEC_MAX_LEN && dest != nullptr && src != nullptr &&
                             AreasDisjoint(dest, src, count),
                         1)) {
        auto *d = static_cast<unsigned char *>(dest);
        const auto *s = static_cast<const unsigned char *>(src);
        if (count > kCopyInlineLimit) {
            std::memcpy(d, s, count);
        } else if (BothAligned(d, s)) {
            WriteSmallBlock(count, CopyMove{d, s});
        } else {
            CopyBytes(d, s, count);
        }
        return SEC_OK;
    }
    return SEC_EINVAL;
}

int LiteralFill(void *dest, size_t destMax, int c, size_t count)
{
    if (__builtin_expect(dest != nullptr && destMax <= SEC_MAX_LEN && count <= destMax, 1)) {
        auto *d = static_cast<unsigned char *>(dest);
        if (count > kFillInlineLimit) {
            std::memset(d, c, count);
        } else if (count == 0) {
        } else if (BothAligned(d, d) && (c == 0 || c == 255)) {
            WriteSmallBlock(count, FillMove{d, static_cast<unsigned char>(c)});
        } else {
            unsigned char *const end = d + count;
            const auto value = static_cast<unsigned char>(c);
            ByteRun(count, [&](ptrdiff_t k) { end[-k] = value; });
        }
        return SEC_OK;
    }
    return SEC_EINVAL;
}

int LiteralStringCopy(char *strDest, size_t destMax, const char *strSrc)
{
    if (__builtin_expect(
            strDest != strSrc && strSrc != nullptr && strDest != nullptr && destMax - 1 < SEC_MAX_LEN, 1)) {
        const size_t length = strnlen(strSrc, destMax);
        if (__builtin_expect(length < destMax && AreasDisjoint(strDest, strSrc, length + 1), 1)) {
            const size_t n = length + 1;
            auto *d = reinterpret_cast<unsigned char *>(strDest);
            const auto *s = reinterpret_cast<const unsigned char *>(strSrc);
            if (n > kStringInlineLimit) {
                std::memcpy(d, s, n);
            } else if (BothAligned(d, s)) {
                WriteSmallBlock(n, CopyMove{d, s});
            } else {
                CopyBytes(d, s, n);
            }
            return SEC_OK;
        }
    }
    return SEC_EINVAL;
}

// What a caller without strcpy_s would write.
[[gnu::noinline]] char *StrlenMemcpy(char *dest, const char *src)
{
    return static_cast<char *>(std::memcpy(dest, src, std::strlen(src) + 1));
}

using CopyFn = int (*)(void *, size_t, const void *, size_t);
using FillFn = int (*)(void *, size_t, int, size_t);
using MemcpyFn = void *(*)(void *, const void *, size_t);
using MemsetFn = void *(*)(void *, int, size_t);
using StringCopyFn = int (*)(char *, size_t, const char *);
using StrcpyFn = char *(*)(char *, const char *);

constexpr size_t kSizes[] = {1, 7, 8, 16, 31, 32, 33, 64, 65, 256, 4096, 65536};
constexpr size_t kStringLengths[] = {0, 7, 31, 32, 100, 4000};
constexpr size_t kLargestSize = 65536;
constexpr int kFillValue = 0x5A; // not 0 or 255: the literal fill takes single bytes at every alignment

// Destination and source areas, both small enough to stay in the core's
// caches. The source starts half a page further on than a whole number of
// pages, so that its loads never look to the core like reloads of the
// destination's stores (4 KiB aliasing).
struct Buffers {
    static constexpr size_t kPage = 4096;
    static constexpr size_t kSpan = kLargestSize + kPage;
    std::unique_ptr<unsigned char, decltype(&std::free)> memory{
        static_cast<unsigned char *>(std::aligned_alloc(kPage, 3 * kSpan)), &std::free};
    unsigned char *dst() const { return memory.get(); }
    unsigned char *src() const { return memory.get() + kSpan + kPage / 2; }
};

// Aligned: both addresses multiples of 64. Unaligned: neither a multiple
// of 8, at different offsets.
struct Placement {
    const char *name;
    size_t dstOffset;
    size_t srcOffset;
};
constexpr Placement kPlacements[] = {{"aligned", 0, 0}, {"unaligned", 1, 3}};

std::string RowName(const Placement &placement, size_t size)
{
    return std::string(placement.name) + "/" + std::to_string(size);
}

RatioTable CopyTable(const Buffers &buffers)
{
    RatioTable table("copy", "memcpy",
                     "literal: byte-at-a-time unless both addresses are multiples of 8 (not in the library)\n"
                     "empty call: a function that returns at once, the cost of any call in this loop");
    for (const Placement &at : kPlacements) {
        for (const size_t n : kSizes) {
            const std::string row = RowName(at, n);
            unsigned char *d = buffers.dst() + at.dstOffset;
            const unsigned char *s = buffers.src() + at.srcOffset;
            const size_t destMax = Buffers::kSpan - at.dstOffset;
            const double plainTarget = n <= 256 ? 1.7 : 1.05;
            const double fastTarget = n <= kCopyInlineLimit ? 1.0 : kNoTarget;
            table.AddBaseline(row, MemcpyFn{&std::memcpy}, d, s, n);
            table.Add(row, "memcpy_s", plainTarget, CopyFn{&memcpy_s}, d, destMax, s, n);
            table.Add(row, "memcpy_sOptAsm", fastTarget, CopyFn{&memcpy_sOptAsm}, d, destMax, s, n);
            table.Add(row, "memcpy_sOptTc", fastTarget, CopyFn{&memcpy_sOptTc}, d, destMax, s, n);
            table.Add(row, "literal", kNoTarget, CopyFn{&LiteralCopy}, d, destMax, s, n);
            table.Add(row, "empty call", kNoTarget, CopyFn{&EmptyCopy}, d, destMax, s, n);
        }
    }
    return table;
}

RatioTable FillTable(const Buffers &buffers)
{
    RatioTable table(
        "fill", "memset",
        "fill value 0x5A; literal: byte-at-a-time unless the destination is a multiple of 8 and the "
        "value 0 or 255 (not in the library)\n"
        "empty call: a function that returns at once, the cost of any call in this loop");
    for (const Placement &at : kPlacements) {
        for (const size_t n : kSizes) {
            const std::string row = RowName(at, n);
            unsigned char *d = buffers.dst() + at.dstOffset;
            const size_t destMax = Buffers::kSpan - at.dstOffset;
            const double fastTarget = n <= kFillInlineLimit ? 1.0 : kNoTarget;
            table.AddBaseline(row, MemsetFn{&std::memset}, d, kFillValue, n);
            table.Add(row, "memset_s", kNoTarget, FillFn{&memset_s}, d, destMax, kFillValue, n);
            table.Add(row, "memset_sOptAsm", fastTarget, FillFn{&memset_sOptAsm}, d, destMax, kFillValue, n);
            table.Add(row, "memset_sOptTc", fastTarget, FillFn{&memset_sOptTc}, d, destMax, kFillValue, n);
            table.Add(row, "literal", kNoTarget, FillFn{&LiteralFill}, d, destMax, kFillValue, n);
            table.Add(row, "empty call", kNoTarget, FillFn{&EmptyFill}, d, destMax, kFillValue, n);
        }
    }
    return table;
}

RatioTable StringTable(const Buffers &buffers)
{
    RatioTable table("string", "strlen+memcpy",
                     "rows by string length L (L + 1 bytes copied); literal: byte-at-a-time unless both "
                     "addresses are multiples of 8 (not in the library)");
    // Every row has a source string of its own, so no row needs setup.
    constexpr size_t kSlot = kStringLengths[std::size(kStringLengths) - 1] + 64;
    static_assert(std::size(kPlacements) * std::size(kStringLengths) * kSlot <= Buffers::kSpan);
    char *slot = reinterpret_cast<char *>(buffers.src());
    for (const Placement &at : kPlacements) {
        for (const size_t length : kStringLengths) {
            const std::string row = RowName(at, length);
            char *d = reinterpret_cast<char *>(buffers.dst()) + at.dstOffset;
            char *s = slot + at.srcOffset;
            slot += kSlot;
            std::memset(s, 'a', length);
            s[length] = '\0';
            const size_t destMax = Buffers::kSpan - at.dstOffset;
            table.AddBaseline(row, StrcpyFn{&StrlenMemcpy}, d, s);
            table.Add(row, "strcpy_s", 1.0, StringCopyFn{&strcpy_s}, d, destMax, s);
            table.Add(row, "strcpy", kNoTarget, StrcpyFn{&std::strcpy}, d, s);
            table.Add(row, "literal", kNoTarget, StringCopyFn{&LiteralStringCopy}, d, destMax, s);
        }
    }
    table.AddQuotient("strcpy_s/strcpy", "strcpy_s", "strcpy");
    return table;
}

} // namespace

int main(int argc, char **argv)
{
    const Buffers buffers;
    if (buffers.memory == nullptr) {
        return 2;
    }
    std::memset(buffers.memory.get(), 0x33, 3 * Buffers::kSpan);
    return cmdlink::bench::RunRatioTables(argc, argv,
                                          {CopyTable(buffers), FillTable(buffers), StringTable(buffers)});
}
