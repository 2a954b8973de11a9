// memcpy_s, memset_s and the classifier of refused copies.
#include <cstring>

#include "address_range.h"
#include "checked_internal.h"

using cmdlink::checked::AreasDisjoint;
using cmdlink::checked::CopyAccepted;
using cmdlink::checked::FillAccepted;

// One combined test covers the normal path. SecMemcpyError takes the rest, including two cases
// that can still return SEC_OK: a count of 0, and dest equal to src.
extern "C" int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (__builtin_expect(CopyAccepted<true>(dest, destMax, src, count), 1)) {
        std::memcpy(dest, src, count);
        return SEC_OK;
    }
    return SecMemcpyError(dest, destMax, src, count);
}

extern "C" [[gnu::noinline, gnu::cold]] int SecMemcpyError(void *dest, size_t destMax, const void *src,
                                                           size_t count)
{
    // Comes before any clearing, because the clears write destMax bytes: a bad bound leaves dest
    // untouched.
    if (destMax == 0 || destMax > SEC_MAX_LEN) {
        return SEC_ERANGE;
    }
    if (dest == nullptr) {
        return SEC_EINVAL;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destMax);
        return SEC_EINVAL_CLEARED;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return SEC_ERANGE_CLEARED;
    }
    // With dest 0x1000, src 0x1008 and count 16, the distance 8 is too short, so destMax bytes are
    // zeroed.
    if (count != 0 && dest != src && !AreasDisjoint(dest, src, count)) {
        // Clears whatever part of the source lies in the destination too.
        std::memset(dest, 0, destMax);
        return SEC_EOVERLAP_CLEARED;
    }
    // count 0, or the source is already in place.
    return SEC_OK;
}

extern "C" int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (FillAccepted<true>(dest, destMax, count)) [[likely]] {
        std::memset(dest, c, count);
        return SEC_OK;
    }
    return cmdlink::checked::MemsetError(dest, destMax, c);
}

namespace cmdlink::checked {

// Fills with c, not zero: destMax 8 and count 12 store c in 8 bytes.
[[gnu::noinline, gnu::cold]] int MemsetError(void *dest, size_t destMax, int c)
{
    if (destMax == 0 || destMax > SEC_MAX_LEN) {
        return SEC_ERANGE;
    }
    if (dest == nullptr) {
        return SEC_EINVAL;
    }
    // The only refusal left is a count above destMax.
    std::memset(dest, c, destMax);
    return SEC_ERANGE_CLEARED;
}

// The alias string is a symbol name, so its target needs C linkage and a definition in this file.
int MemcpyLocal(void *dest, size_t destMax, const void *src, size_t count) __attribute__((alias("memcpy_s")));
int MemsetLocal(void *dest, size_t destMax, int c, size_t count) __attribute__((alias("memset_s")));

} // namespace cmdlink::checked
