#include "references.h"

#include <cstdint>
#include <cstring>

#include "checked/address_range.h"
#include "checked/block_moves.h"
#include "cmdlink/checked.h"

namespace {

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

} // namespace

namespace cmdlink::bench::references {

int EmptyCopy(void *, size_t, const void *, size_t)
{
    return 0;
}

int EmptyFill(void *, size_t, int, size_t)
{
    return 0;
}

int MemcpyWrapper(void *dest, size_t, const void *src, size_t count)
{
    std::memcpy(dest, src, count);
    return 0;
}

int MemsetWrapper(void *dest, size_t, int c, size_t count)
{
    std::memset(dest, c, count);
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

char *StrlenMemcpy(char *dest, const char *src)
{
    return static_cast<char *>(std::memcpy(dest, src, std::strlen(src) + 1));
}

} // namespace cmdlink::bench::references
