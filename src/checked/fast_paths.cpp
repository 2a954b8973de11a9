// Fast-path copy and fill: the outcome of memcpy_s and memset_s, with small
// blocks written by straight-line code instead of a call into the C library.
//
// Small blocks use the overlapping moves of block_moves.h at any alignment
// and for any fill value: unaligned wide moves are cheap on x86-64 and
// AArch64 and beat byte-at-a-time stores at every size, and the bytes
// written are the same. WriteRun picks the moves for a size with a compare
// tree on size classes, not a jump table indexed by the size: the indirect
// jump costs more than the tree where one size repeats, and mispredicts
// nearly every call where sizes vary (bench/README.md).
#include <cstring>

#include "address_range.h"
#include "block_moves.h"
#include "checked_internal.h"

namespace {

using cmdlink::checked::CopyAccepted;
using cmdlink::checked::CopyPolicy;
using cmdlink::checked::FillAccepted;
using cmdlink::checked::FillPolicy;
using cmdlink::checked::WriteRun;

// Larger copies go to memcpy, larger fills to memset. Copies are inline up
// to 256 bytes so that sizes spread over that range take no call and
// hardly a misprediction; fills up to 64, where their stores still beat a
// call into the C library.
constexpr size_t kCopyInlineLimit = cmdlink::checked::kLargestRun;
constexpr size_t kFillInlineLimit = 4 * cmdlink::checked::kWidestMove;

// Shared by both copy variants; CheckBound selects the SEC_MAX_LEN test.
template <bool CheckBound>
[[gnu::always_inline]] inline int CopyFast(void *dest, size_t destMax, const void *src, size_t count)
{
    if (__builtin_expect(CopyAccepted<CheckBound>(dest, destMax, src, count), 1)) {
        WriteRun<kCopyInlineLimit>(
            count, CopyPolicy{static_cast<unsigned char *>(dest), static_cast<const unsigned char *>(src)},
            [&] { std::memcpy(dest, src, count); });
        return SEC_OK;
    }
    return SecMemcpyError(dest, destMax, src, count);
}

template <bool CheckBound>
[[gnu::always_inline]] inline int FillFast(void *dest, size_t destMax, int c, size_t count)
{
    if (FillAccepted<CheckBound>(dest, destMax, count)) [[likely]] {
        // Count 0 writes nothing.
        WriteRun<kFillInlineLimit>(
            count, FillPolicy{static_cast<unsigned char *>(dest), static_cast<unsigned char>(c)},
            [&] { std::memset(dest, c, count); });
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
