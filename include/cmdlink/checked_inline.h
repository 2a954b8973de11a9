/*
 * cmdlink's inline interface to the checked copies and fills, for GCC and
 * clang, from C and C++. Defining CMDLINK_INLINE_CHECKED before the first
 * inclusion of cmdlink/checked.h turns it on; checked.h then includes this
 * header. Including this header in place of checked.h does the same, as
 * it includes checked.h first. Other compilers, and the library's own
 * sources, get the plain declarations of checked.h.
 *
 * memcpy_s, memset_s and their fast-path variants become static inline
 * wrappers of the exported functions. A call whose count is a compile-time
 * constant of at most 64 makes the acceptance test of the function it
 * stands for in the caller's own code and copies or fills with the
 * compiler's built-in memcpy or memset, which the compiler expands into a
 * few moves; every other call, and every call that the test does not
 * accept, goes to the exported function, so result codes and clearing are
 * the library's, byte for byte.
 *
 * Provable misuse draws a warning at the call: a constant count above a
 * constant destMax, and a destMax above the size of the destination object
 * as the compiler sees it (__builtin_object_size, the whole object). The
 * call itself still goes to the exported function, which refuses it or
 * carries it out as always. GCC reports it from -O1 up: the wrapper then
 * calls an alias of the exported function that carries the warning
 * attribute, on a path that the optimiser removes from every other call.
 * clang reports it through diagnose_if, at every optimisation level.
 *
 * A pointer to one of these functions is the wrapper of the translation
 * unit that takes it; the exported functions keep their own addresses.
 */
#ifndef CMDLINK_CHECKED_INLINE_H
#define CMDLINK_CHECKED_INLINE_H

#include <stddef.h>
#include <stdint.h>

/* Everything but the wrappers below, and CMDLINK_INLINE_CHECKED_ON_. */
#include "checked.h"

#if CMDLINK_INLINE_CHECKED_ON_

#ifdef __cplusplus
extern "C" {
#endif

#define CMDLINK_INLINE_LIMIT_ 64
#define CMDLINK_STRING2_(x) #x
#define CMDLINK_STRING_(x) CMDLINK_STRING2_(x)
/* Declares another C identifier for the exported function `name`. */
#define CMDLINK_SYMBOL_(name) __asm__(CMDLINK_STRING_(__USER_LABEL_PREFIX__) #name)
#ifdef __cplusplus
#define CMDLINK_ADDRESS_(p) reinterpret_cast<uintptr_t>(p)
#else
#define CMDLINK_ADDRESS_(p) ((uintptr_t)(p))
#endif
#define CMDLINK_INLINE_ static __inline__ __attribute__((__always_inline__, __artificial__))
/* The assembler name of the wrapper of `name`, which must differ from the
 * exported function's: compiling C, clang binds the exported function's
 * assembler name (CMDLINK_SYMBOL_) to a function of the translation unit
 * that has that name, so a wrapper under it would call itself. */
#define CMDLINK_WRAPPER_SYMBOL_(name) __asm__("cmdlink_inline_" #name)
#define CMDLINK_COUNT_ABOVE_DEST_MAX_(name) #name ": count is larger than destMax, so the call is refused"
#define CMDLINK_DEST_MAX_ABOVE_OBJECT_(name) #name ": destMax is larger than the destination object"

/* The acceptance test of the checked copies: count from 1 to destMax,
 * destMax at most SEC_MAX_LEN (when checkBound), both pointers non-null,
 * neither count-byte area running past the top of the address space, and
 * the two areas disjoint. It may refuse more than the library's own test
 * (the bound on d | s holds for any two real objects), never less: what it
 * refuses goes to the exported function, which decides. With a constant
 * count each term is one compare with a constant, and the compiler drops
 * those it can prove, such as a pointer into an object being non-null. */
CMDLINK_INLINE_ int SecInlineCopyAccepted(const void *dest, size_t destMax, const void *src, size_t count,
                                          int checkBound)
{
    const uintptr_t d = CMDLINK_ADDRESS_(dest);
    const uintptr_t s = CMDLINK_ADDRESS_(src);
    return count >= 1 && count <= destMax && (!checkBound || destMax <= SEC_MAX_LEN) && d != 0 && s != 0 &&
           (d | s) <= 0 - count && d - s - count <= 0 - 2 * count;
}

/* The same test for the fills: destination non-null, destMax at most
 * SEC_MAX_LEN (when checkBound), count at most destMax. */
CMDLINK_INLINE_ int SecInlineFillAccepted(const void *dest, size_t destMax, size_t count, int checkBound)
{
    return CMDLINK_ADDRESS_(dest) != 0 && (!checkBound || destMax <= SEC_MAX_LEN) && count <= destMax;
}

#if defined(__clang__)
/* diagnose_if is clang's own, which -Wpedantic would point out. */
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgcc-compat"
#define CMDLINK_MISUSE_ALIASES_(name, Name, params)
#define CMDLINK_MISUSE_CALLS_(Name, args)
#define CMDLINK_MISUSE_DIAGNOSIS_(name)                                                               \
    __attribute__((__diagnose_if__(count > destMax, CMDLINK_COUNT_ABOVE_DEST_MAX_(name), "warning"))) \
    __attribute__((__diagnose_if__(__builtin_object_size(dest, 0) < destMax,                          \
                                   CMDLINK_DEST_MAX_ABOVE_OBJECT_(name), "warning")))
#else
/* Aliases of the exported function that carry the warnings. */
#define CMDLINK_MISUSE_ALIASES_(name, Name, params)                        \
    extern int SecCountAboveDestMax##Name params CMDLINK_SYMBOL_(name)     \
        __attribute__((__warning__(CMDLINK_COUNT_ABOVE_DEST_MAX_(name)))); \
    extern int SecDestMaxAboveObject##Name params CMDLINK_SYMBOL_(name)    \
        __attribute__((__warning__(CMDLINK_DEST_MAX_ABOVE_OBJECT_(name))));
/* Each test folds to a constant in every call the optimiser sees through,
 * so the call of an alias stays only where the misuse is proven. */
#define CMDLINK_MISUSE_CALLS_(Name, args)                                 \
    if (__builtin_constant_p(count > destMax) && count > destMax) {       \
        return SecCountAboveDestMax##Name args;                           \
    }                                                                     \
    if (__builtin_constant_p(__builtin_object_size(dest, 0) < destMax) && \
        __builtin_object_size(dest, 0) < destMax) {                       \
        return SecDestMaxAboveObject##Name args;                          \
    }
#define CMDLINK_MISUSE_DIAGNOSIS_(name)
#endif

/* One copy wrapper: the exported function under another identifier, the
 * warning aliases, and the wrapper under the exported name. */
#define CMDLINK_INLINE_COPY_(name, Name, checkBound)                                                 \
    extern int SecExported##Name(void *dest, size_t destMax, const void *src, size_t count)          \
        CMDLINK_SYMBOL_(name);                                                                       \
    CMDLINK_MISUSE_ALIASES_(name, Name, (void *dest, size_t destMax, const void *src, size_t count)) \
    CMDLINK_INLINE_ int name(void *dest, size_t destMax, const void *src, size_t count)              \
        CMDLINK_WRAPPER_SYMBOL_(name);                                                               \
    CMDLINK_INLINE_ int name(void *dest, size_t destMax, const void *src, size_t count)              \
        CMDLINK_MISUSE_DIAGNOSIS_(name)                                                              \
    {                                                                                                \
        CMDLINK_MISUSE_CALLS_(Name, (dest, destMax, src, count))                                     \
        if (__builtin_constant_p(count) && count <= CMDLINK_INLINE_LIMIT_ &&                         \
            __builtin_expect(SecInlineCopyAccepted(dest, destMax, src, count, checkBound), 1)) {     \
            __builtin_memcpy(dest, src, count);                                                      \
            return SEC_OK;                                                                           \
        }                                                                                            \
        return SecExported##Name(dest, destMax, src, count);                                         \
    }

#define CMDLINK_INLINE_FILL_(name, Name, checkBound)                                                         \
    extern int SecExported##Name(void *dest, size_t destMax, int c, size_t count) CMDLINK_SYMBOL_(name);     \
    CMDLINK_MISUSE_ALIASES_(name, Name, (void *dest, size_t destMax, int c, size_t count))                   \
    CMDLINK_INLINE_ int name(void *dest, size_t destMax, int c, size_t count) CMDLINK_WRAPPER_SYMBOL_(name); \
    CMDLINK_INLINE_ int name(void *dest, size_t destMax, int c, size_t count)                                \
        CMDLINK_MISUSE_DIAGNOSIS_(name)                                                                      \
    {                                                                                                        \
        CMDLINK_MISUSE_CALLS_(Name, (dest, destMax, c, count))                                               \
        if (__builtin_constant_p(count) && count <= CMDLINK_INLINE_LIMIT_ &&                                 \
            __builtin_expect(SecInlineFillAccepted(dest, destMax, count, checkBound), 1)) {                  \
            __builtin_memset(dest, c, count);                                                                \
            return SEC_OK;                                                                                   \
        }                                                                                                    \
        return SecExported##Name(dest, destMax, c, count);                                                   \
    }

/* The Tc variants make no SEC_MAX_LEN test before they accept a call. */
CMDLINK_INLINE_COPY_(memcpy_s, MemcpyS, 1)
CMDLINK_INLINE_COPY_(memcpy_sOptAsm, MemcpySOptAsm, 1)
CMDLINK_INLINE_COPY_(memcpy_sOptTc, MemcpySOptTc, 0)
CMDLINK_INLINE_FILL_(memset_s, MemsetS, 1)
CMDLINK_INLINE_FILL_(memset_sOptAsm, MemsetSOptAsm, 1)
CMDLINK_INLINE_FILL_(memset_sOptTc, MemsetSOptTc, 0)
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* CMDLINK_INLINE_CHECKED_ON_ */

#endif /* CMDLINK_CHECKED_INLINE_H */
