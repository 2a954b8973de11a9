/*
 * cmdlink checked memory, string and formatted-output functions.
 *
 * Every destination comes with its size. A call that cannot be carried out
 * safely is refused with one of the SEC_* result codes below and leaves the
 * destination in a defined state; nothing is ever written beyond the stated
 * destination size. None of these functions logs, sets errno or keeps state:
 * any thread may call any of them at any time.
 *
 * Usable from C and C++. Defining CMDLINK_INLINE_CHECKED before including
 * this header adds the inline interface of checked_inline.h: memcpy_s,
 * memset_s and their fast-path variants then test and carry out a call with
 * a small constant count in the caller's own code.
 */
#ifndef CMDLINK_CHECKED_H
#define CMDLINK_CHECKED_H

#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h> /* declares wctomb and mbtowc, which this library also exports */

#ifndef CMDLINK_API
#if defined(CMDLINK_BUILDING_LIBRARY)
#define CMDLINK_API __attribute__((visibility("default")))
#else
#define CMDLINK_API
#endif
#endif

/* With CMDLINK_INLINE_CHECKED, checked_inline.h (included at the end)
 * declares memcpy_s, memset_s and their fast-path variants instead, as
 * inline wrappers of the exported functions. It needs GCC's or clang's
 * extensions; the library's own sources never use it. */
#if defined(CMDLINK_INLINE_CHECKED) && defined(__GNUC__) && !defined(CMDLINK_BUILDING_LIBRARY)
#define CMDLINK_INLINE_CHECKED_ON_ 1
#else
#define CMDLINK_INLINE_CHECKED_ON_ 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the checked functions. */
#define SEC_OK 0                 /* carried out, or nothing to do */
#define SEC_EINVAL 22            /* destination null; nothing written */
#define SEC_ERANGE 34            /* destination size 0 or above SEC_MAX_LEN; nothing written */
#define SEC_EINVAL_CLEARED 150   /* source null; destination cleared */
#define SEC_ERANGE_CLEARED 162   /* does not fit; destination cleared */
#define SEC_EOVERLAP_CLEARED 182 /* source and destination overlap; destination cleared */

/* The largest destination size any checked function accepts. */
#define SEC_MAX_LEN 0x7FFFFFFFUL

/*
 * Copies count bytes from src to dest, where dest owns destMax bytes.
 * Refusals, first match wins: destMax 0 or above SEC_MAX_LEN -> SEC_ERANGE;
 * dest null -> SEC_EINVAL; src null -> SEC_EINVAL_CLEARED; count > destMax ->
 * SEC_ERANGE_CLEARED; overlapping areas -> SEC_EOVERLAP_CLEARED. The three
 * "cleared" codes set all destMax bytes of dest to zero. count 0 and
 * src == dest succeed without writing.
 */
#if !CMDLINK_INLINE_CHECKED_ON_
CMDLINK_API int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
#endif

/*
 * Sets count bytes at dest to the low 8 bits of c, where dest owns destMax
 * bytes. count 0 succeeds without writing, even with destMax 0. Refusals:
 * destMax 0 or above SEC_MAX_LEN -> SEC_ERANGE; dest null -> SEC_EINVAL;
 * count > destMax -> all destMax bytes set to c, SEC_ERANGE_CLEARED.
 */
#if !CMDLINK_INLINE_CHECKED_ON_
CMDLINK_API int memset_s(void *dest, size_t destMax, int c, size_t count);
#endif

/*
 * Same outcome as memcpy_s, with straight-line code for copies of up to 64
 * bytes. The Tc variant skips the SEC_MAX_LEN bound on destMax when the call
 * is otherwise acceptable (any refusal still reports SEC_ERANGE for it).
 */
#if !CMDLINK_INLINE_CHECKED_ON_
CMDLINK_API int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count);
CMDLINK_API int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count);
#endif

/*
 * Same outcome as memset_s, with straight-line code for fills of up to 32
 * bytes. The Tc variant skips the SEC_MAX_LEN bound on destMax when the call
 * is otherwise acceptable.
 */
#if !CMDLINK_INLINE_CHECKED_ON_
CMDLINK_API int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count);
CMDLINK_API int memset_sOptTc(void *dest, size_t destMax, int c, size_t count);
#endif

/*
 * Copies the NUL-terminated string strSrc, terminator included, into strDest,
 * which owns destMax bytes. Reads at most destMax bytes of strSrc and never a
 * byte after its terminator. Refusals, first match wins: destMax 0 or above
 * SEC_MAX_LEN -> SEC_ERANGE; strDest null -> SEC_EINVAL; strSrc null ->
 * SEC_EINVAL_CLEARED; string and terminator do not fit -> SEC_ERANGE_CLEARED;
 * strDest == strSrc -> SEC_OK, nothing written; overlapping areas ->
 * SEC_EOVERLAP_CLEARED. "Cleared" writes one zero byte at strDest[0] only.
 */
CMDLINK_API int strcpy_s(char *strDest, size_t destMax, const char *strSrc);

/*
 * The classifier behind strcpy_s's refusals, exported on its own: applies
 * the first four refusal rules above (and the equal-address rule) and
 * returns SEC_OK without copying anything in every other case.
 */
CMDLINK_API int strcpy_error(char *strDest, size_t destMax, const char *strSrc);

/*
 * Returns the library's version text (static, never null; do not free or
 * change it). Stores the version number 0x0509 through version when it is
 * not null.
 */
CMDLINK_API const char *GetQvVordaVersion(unsigned short *version);

/*
 * Formatted output.
 *
 * The format is printf's, read byte by byte: flags (space # + - 0), a width
 * (digits or *), a precision (. then digits or *), length modifiers (h hh l
 * ll L q j z Z t w N I I32 I64) and one of the conversions c C s S d i u o x
 * X p e E f F g G. %n, %a and every other letter make the format invalid.
 * C and S are wide unless given h; l and w make c and s wide. %p prints
 * 0x and lower-case hex, or "(nil)"; a null string prints "(null)".
 */

/* Results of SecVsnprintfImpl besides a count. */
#define SEC_PRINTF_INVALID (-1)   /* bad format, limit or wide character; dest[0] is 0 */
#define SEC_PRINTF_TRUNCATED (-2) /* did not fit: the output cut at destMax - 1, then 0 */

/*
 * The format engine. Writes the output of format and argList into dest,
 * which owns destMax bytes (1 to SEC_MAX_LEN), and never writes at or past
 * destMax. Returns the count of bytes written before the terminating zero,
 * SEC_PRINTF_TRUNCATED or SEC_PRINTF_INVALID. Reads argList through its own
 * copy, so the caller's list is not advanced. A null dest or format, or a
 * destMax out of range, returns SEC_PRINTF_INVALID without writing.
 */
CMDLINK_API int SecVsnprintfImpl(char *dest, size_t destMax, const char *format, va_list argList);

/*
 * Defining CMDLINK_PRINTF_CHECK before including this header has the
 * compiler check the arguments of sprintf_s and vsprintf_s callers against
 * their formats, as for printf. It is off by default: the compiler knows
 * printf's formats, not this engine's extensions (%C, %S, w, I64, q, Z, N),
 * and would warn about those.
 */
#if defined(CMDLINK_PRINTF_CHECK) && (defined(__GNUC__) || defined(__clang__))
#define CMDLINK_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define CMDLINK_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

/*
 * Writes the formatted output and a terminating zero into strDest, which owns
 * destMax bytes. Returns the count of bytes written, the terminator not
 * counted, or -1 when anything fails: destMax 0 or above SEC_MAX_LEN or
 * strDest null (nothing written); format null, an invalid format, or output
 * that does not fit (strDest[0] set to 0: never a shortened string).
 * vsprintf_s does the same with the arguments of argList.
 */
CMDLINK_API int sprintf_s(char *strDest, size_t destMax, const char *format, ...) CMDLINK_PRINTF_FORMAT(3, 4);
CMDLINK_API int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
    CMDLINK_PRINTF_FORMAT(3, 0);

/*
 * wctomb and mbtowc (declared by <stdlib.h>) are exported by this library:
 * they return exactly what wcrtomb(s, wc, NULL) and mbrtowc(pwc, s, n, NULL)
 * return. So wctomb(NULL, wc) is not the "is the encoding stateful" query,
 * and mbtowc gives -2 for an incomplete sequence. Both follow the current
 * locale; the library sets none.
 */

#ifdef __cplusplus
}
#endif

#if CMDLINK_INLINE_CHECKED_ON_
#include "checked_inline.h"
#endif

#endif /* CMDLINK_CHECKED_H */
