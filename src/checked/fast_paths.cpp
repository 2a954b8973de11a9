// Fast-path copy and fill: the outcome of memcpy_s and memset_s, with small
// blocks written by straight-line code instead of a call into the C library.
//
// Small blocks use the overlapping head/tail moves of block_moves.h at any
// alignment and for any fill value: unaligned wide moves are cheap on
// x86-64 and AArch64 and beat byte-at-a-time stores at every size, and the
// bytes written are the same.
//
// Every size up to the inline limit goes through the one switch: a size
// range on a straight path ahead of it would cost every size that still
// goes to the switch a branch (bench/README.md).
#include <cstring>

#include "address_range.h"
#include "block_moves.h"
#include "checked_internal.h"

namespace {

using cmdlink::checked::CopyAccepted;
using cmdlink::checked::CopyMove;
using cmdlink::checked::FillMove;
using cmdlink::checked::InReturnRegister;
using cmdlink::checked::WriteSmallBlock;

constexpr size_t kCopyInlineLimit = 64; // larger copies go to memcpy
constexpr size_t kFillInlineLimit = 32; // larger fills go to memset
static_assert(kCopyInlineLimit <= cmdlink::checked::kLargestBlock);

// Shared by both copy variants; CheckBound selects the SEC_MAX_LEN test.
template <bool CheckBound>
[[gnu::always_inline]] inline int CopyFast(void *dest, size_t destMax, const void *src, size_t count)
{
    if (__builtin_expect(CopyAccepted<CheckBound>(dest, destMax, src, count), 1)) {
        if (count <= kCopyInlineLimit) {
            const int rc = InReturnRegister(SEC_OK);
            WriteSmallBlock(
                count, CopyMove{static_cast<unsigned char *>(dest), static_cast<const unsigned char *>(src)});
            return rc;
        }
        std::memcpy(dest, src, count);
        return SEC_OK;
    }
    return SecMemcpyError(dest, destMax, src, count);
}

template <bool CheckBound>
[[gnu::always_inline]] inline int FillFast(void *dest, size_t destMax, int c, size_t count)
{
    if (__builtin_expect(dest != nullptr && (!CheckBound || destMax <= SEC_MAX_LEN) && count <= destMax, 1)) {
        if (count <= kFillInlineLimit) {
            const int rc = InReturnRegister(SEC_OK);
            // Count 0 takes the switch's default and writes nothing.
            WriteSmallBlock(count,
                            FillMove{static_cast<unsigned char *>(dest), static_cast<unsigned char>(c)});
            return rc;
        }
        std::memset(dest, c, count);
        return SEC_OK;
    }
    return cmdlink::checked::MemsetError(dest, destMax, c);
}

} // namespace

extern "C" int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count)
{
    return CopyFast<true>(dest, destMax, src, count);
}

extern "C" int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count)
{
    return CopyFast<false>(dest, destMax, src, count);
}

extern "C" int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count)
{
    return FillFast<true>(dest, destMax, c, count);
}

extern "C" int memset_sOptTc(void *dest, size_t destMax, int c, size_t count)
{
    return FillFast<false>(dest, destMax, c, count);
}
