// strcpy_s and strcpy_error.
#include <cstring>

#include "address_range.h"
#include "block_moves.h"
#include "checked_internal.h"

namespace {

using cmdlink::checked::Address;
using cmdlink::checked::CopyPolicy;
using cmdlink::checked::DisjointLimit;
using cmdlink::checked::WriteRun;

// Copy lengths up to here are moved inline, as the fast-path copies move
// theirs; longer ones go to memcpy, whose call then costs what the moves
// would (bench/README.md).
constexpr size_t kStringInlineLimit = 4 * cmdlink::checked::kWidestMove;

// "Cleared", for a string, means the empty string: one zero byte at the start.
int ClearedString(char *strDest, int code)
{
    strDest[0] = '\0';
    return code;
}

// The refusal rules shared by strcpy_s and strcpy_error.
int ClassifyStringCopy(char *strDest, size_t destMax, const char *strSrc)
{
    if (destMax == 0 || destMax > SEC_MAX_LEN) {
        return SEC_ERANGE;
    }
    if (strDest == nullptr) {
        return SEC_EINVAL;
    }
    if (strSrc == nullptr) {
        return ClearedString(strDest, SEC_EINVAL_CLEARED);
    }
    if (strnlen(strSrc, destMax) < destMax) {
        return SEC_OK; // fits; through strcpy_s only an in-place string gets here
    }
    // May be the source's first byte too, when they are equal.
    return ClearedString(strDest, SEC_ERANGE_CLEARED);
}

} // namespace

extern "C" int strcpy_s(char *strDest, size_t destMax, const char *strSrc)
{
    if (__builtin_expect(strDest != nullptr && strSrc != nullptr && destMax - 1 < SEC_MAX_LEN, 1)) {
        // Bounded by destMax, so no byte past it or past the terminator is read.
        const size_t length = strnlen(strSrc, destMax);
        if (__builtin_expect(length < destMax, 1)) {
            const size_t n = length + 1;
            if (__builtin_expect(n > DisjointLimit(Address(strDest), Address(strSrc)), 0)) {
                // Equal addresses: the string is in place already.
                return strDest == strSrc ? SEC_OK : ClearedString(strDest, SEC_EOVERLAP_CLEARED);
            }
            WriteRun<kStringInlineLimit>(n,
                                         CopyPolicy{reinterpret_cast<unsigned char *>(strDest),
                                                    reinterpret_cast<const unsigned char *>(strSrc)},
                                         [&] { std::memcpy(strDest, strSrc, n); });
            return SEC_OK;
        }
    }
    return ClassifyStringCopy(strDest, destMax, strSrc);
}

extern "C" int strcpy_error(char *strDest, size_t destMax, const char *strSrc)
{
    return ClassifyStringCopy(strDest, destMax, strSrc);
}
