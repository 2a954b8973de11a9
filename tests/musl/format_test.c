/*
 * The format engine on this C library, through SecVsnprintfImpl with real
 * variadic arguments, and sprintf_s / vsprintf_s over it. The C library
 * formats the floating values and converts wide characters; the engine
 * does the rest itself (pointers, padding, "(null)" and "(nil)"), so
 * those rows hold where musl's own printf gives other text. Rows whose
 * expectation is the C library's state both with BY_LIBC.
 */
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "check.h"
#include "cmdlink/checked.h"

enum {
    kGuard = 16,
    kMostSize = 8192,
};
static const char kUntouched = '~';

static char gDest[kMostSize + kGuard];

/* Calls the engine on gDest, whose size bytes and guard are all kUntouched
 * before the call; returns its result. */
static int CallEngine(size_t size, const char *format, va_list args)
{
    memset(gDest, kUntouched, size + kGuard);
    return SecVsnprintfImpl(gDest, size, format, args);
}

/* gDest must start with the n bytes of want and hold kUntouched in all the
 * rest of its size bytes and the guard. */
static void ExpectDest(int line, const char *format, size_t size, const char *want, size_t n)
{
    static char expected[kMostSize + kGuard];
    memset(expected, kUntouched, size + kGuard);
    memcpy(expected, want, n);
    SameBytes(line, format, expected, gDest, size + kGuard);
}

static void ExpectEngine(int line, size_t size, int result, const char *want, size_t n, const char *format,
                         ...)
{
    if (!CHECK(line, size + kGuard <= sizeof gDest && n <= size, "row does not fit the destination")) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int got = CallEngine(size, format, args);
    va_end(args);
    CHECK(line, got == result, "\"%s\": result %d, expected %d", Escaped(format, strlen(format)), got,
          result);
    ExpectDest(line, format, size, want, n);
}

/* A row: the destination's size, the result, the bytes it holds afterwards
 * (a literal; its own terminator is not counted), the format and its
 * arguments. */
#define ENGINE(size, result, bytes, ...) \
    ExpectEngine(__LINE__, size, result, bytes, sizeof(bytes) - 1, __VA_ARGS__)
/* A row whose output fits: the text, its terminator, its length as result. */
#define FITS(text, ...) \
    ExpectEngine(__LINE__, sizeof(text) + 8, (int)sizeof(text) - 1, text, sizeof(text), __VA_ARGS__)

/* The engine's text is the C library's own for the same directive. */
__attribute__((format(printf, 2, 3))) static void ExpectLibc(int line, const char *format, ...)
{
    static char want[kMostSize];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(want, sizeof want, format, copy);
    va_end(copy);
    if (CHECK(line, n >= 0 && n < (int)sizeof want, "\"%s\": the C library's text does not fit", format)) {
        const int got = CallEngine((size_t)n + 1, format, args);
        CHECK(line, got == n, "\"%s\": result %d, the C library's %d", format, got, n);
        ExpectDest(line, format, (size_t)n + 1, want, (size_t)n + 1);
    }
    va_end(args);
}

static void TextTerminatorAndFailures(void)
{
    ENGINE(1, 0, "\0", "");
    ENGINE(4, 3, "abc\0", "abc");
    ENGINE(3, SEC_PRINTF_TRUNCATED, "ab\0", "abc");
    ENGINE(4, 1, "%\0", "%%");
    ENGINE(8, 3, "\x80\xff\x7f\0", "\x80\xff\x7f");
    ENGINE(4, 3, "abc\0", "abc%.0d", 0); /* an exact fill leaves no room for the terminator */
    ENGINE(3, SEC_PRINTF_INVALID, "\0bc", "abc%y");
    ENGINE(3, SEC_PRINTF_TRUNCATED, "ab\0", "abcd%y"); /* invalid only if not cut first */
    ENGINE(8, SEC_PRINTF_INVALID, "\0", "%n", 0);
    ENGINE(8, SEC_PRINTF_INVALID, "\0", "%a", 1.5);
    ENGINE(8, SEC_PRINTF_INVALID, "\0", "%5.3.2d", 1);
    ENGINE(8, SEC_PRINTF_INVALID, "\0y5", "xy%ld%", 5L);
    ENGINE(16, SEC_PRINTF_TRUNCATED, "               \0", "%214748369d", 7);
    ENGINE(16, SEC_PRINTF_INVALID, "\0", "%214748370d", 7);
    ENGINE(16, SEC_PRINTF_INVALID, "\0", "%*d", INT_MIN, 7);
}

static void Integers(void)
{
    FITS("-2147483648", "%d", INT_MIN);
    FITS("-9223372036854775808", "%lld", LLONG_MIN);
    FITS("18446744073709551615", "%zu", SIZE_MAX);
    FITS("-32768|128", "%hd|%hhu", 0x18000, 0x180);
    FITS("+0005|-0005| 0005|42   |", "%+05d|%+05d|% 05d|%-05d|", 5, -5, 5, 42);
    FITS("     005", "%08.3d", 5);
    FITS("0x001|0XFF|010|0", "%#05x|%#X|%#o|%#x", 1, 255, 8, 0);
    FITS("1777777777777777777777", "%llo", -1LL);
    FITS("5 4294967301", "%I32u %I64u", 0x100000005LL, 0x100000005LL);
    FITS("I6d", "%I6d", 1);
    FITS("-1 -2 -3 -4", "%zd %Zd %td %jd", (ssize_t)-1, (ssize_t)-2, (ptrdiff_t)-3, (intmax_t)-4);
    FITS("", "%.0d", 0);
}

/* musl's printf writes "0" for a null %p and pads %0Ns with zeros; the
 * engine writes these itself. */
static void PointersAndStrings(void)
{
    FITS("0x1234|(nil)|0xffffffffffffffff", "%p|%p|%p", (void *)0x1234, (void *)NULL, (void *)UINTPTR_MAX);
    FITS("0x00001234|     (nil)|0x1234    |", "%010p|%010p|%-10p|", (void *)0x1234, (void *)NULL,
         (void *)0x1234);
    FITS("(null)|(nu|        ab|ab   |", "%s|%.3s|%010s|%-5s|", (char *)NULL, (char *)NULL, "ab", "ab");
    FITS("   ab|(null)|a", "%05ls|%S|%.1ls", L"ab", (wchar_t *)NULL, L"ab");
    FITS("a|A|    a", "%c|%c|%05c", 'a', 0x141, 'a');
    ENGINE(4, 3, "a\0b\0", "a%cb", 0); /* a zero character is written and counted */
}

/* musl's C locale has a wide character for each byte 0x80..0xff
 * (0xdf80..0xdfff); glibc's has none. */
static void WideInTheCLocale(void)
{
    if (!CHECK(__LINE__, setlocale(LC_ALL, "C") != NULL, "no C locale")) {
        return;
    }
    FITS("ab|cd|abc", "%ls|%ws|%lc%C%wc", L"ab", L"cd", (wint_t)'a', (wint_t)'b', (wint_t)'c');
    ENGINE(8, SEC_PRINTF_INVALID, "\0", "%lc", (wint_t)0x141);
    ENGINE(8, SEC_PRINTF_INVALID, "\0", "%lc", (wint_t)0xe9);
    ENGINE(8, SEC_PRINTF_INVALID, "\0b", "%ls", L"ab\u0141c");
    ENGINE(16, SEC_PRINTF_INVALID, "\0a", "x%-5lsy", L"a\u0141"); /* nothing after the failure */
    ENGINE(2, SEC_PRINTF_TRUNCATED, "a\0", "abc%ls", L"\u0141");  /* a cut comes first */
    ENGINE(8, BY_LIBC(2, SEC_PRINTF_INVALID), BY_LIBC("\x80\xff\0", "\0"), "%lc%lc", (wint_t)0xdf80,
           (wint_t)0xdfff);
    ENGINE(8, BY_LIBC(3, SEC_PRINTF_INVALID), BY_LIBC("a\x80z\0", "\0"), "%ls", L"a\xdf80z");
}

static void WideInUtf8(void)
{
    if (!CHECK(__LINE__, setlocale(LC_ALL, "C.UTF-8") != NULL, "no C.UTF-8 locale")) {
        return;
    }
    FITS("   \xc3\xa9\xc3\xa9|\xe2\x82\xac   |", "%5ls|%-4S|", L"\u00e9\u00e9", L"\u20ac");
    FITS("\xf0\x9f\x98\x80|\xc3\xa9", "%lc|%.1ls", (wint_t)0x1F600, L"\u00e9x");
    ENGINE(3, SEC_PRINTF_TRUNCATED, "a\xe2\0", "a%lc", (wint_t)0x20AC); /* cut inside a sequence */
    ENGINE(8, SEC_PRINTF_INVALID, "\0b", "ab%lc", (wint_t)0xD800);
    ENGINE(8, SEC_PRINTF_INVALID, "\0", "%lc", (wint_t)0xdf80);
    setlocale(LC_ALL, "C");
}

/* The library's wctomb and mbtowc are wcrtomb's and mbrtowc's, and the
 * program's calls reach them, not the C library's: a null wctomb
 * destination converts, and an incomplete sequence gives -2. */
static void MultibyteExports(void)
{
    struct {
        int line;
        const char *locale;
        const char *bytes;
        size_t n;
        int result;
        unsigned wide;
    } const kRows[] = {
        {__LINE__, "C", "A", 1, 1, 'A'},
        {__LINE__, "C", "", 1, 0, 0},
        {__LINE__, "C", "\x80", 1, BY_LIBC(1, -1), BY_LIBC(0xdf80, 0)},
        {__LINE__, "C.UTF-8", "\xc3\xa9", 2, 2, 0xe9},
        {__LINE__, "C.UTF-8", "\xc3\xa9", 1, -2, 0},
        {__LINE__, "C.UTF-8", "\xff", 1, -1, 0},
    };
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        setlocale(LC_ALL, kRows[i].locale);
        mbrtowc(NULL, NULL, 0, NULL); /* the shared state starts afresh */
        wchar_t wide = 0;
        const int got = mbtowc(&wide, kRows[i].bytes, kRows[i].n);
        CHECK(kRows[i].line, got == kRows[i].result && (unsigned)wide == kRows[i].wide,
              "mbtowc: %d and %#x, expected %d and %#x", got, (unsigned)wide, kRows[i].result, kRows[i].wide);
    }
    setlocale(LC_ALL, "C");
    CHECK(__LINE__, wctomb(NULL, L'a') == 1, "wctomb(NULL, 'a') is not wcrtomb's 1");
    char byte[MB_LEN_MAX] = {0};
    CHECK(__LINE__, wctomb(byte, L'a') == 1 && byte[0] == 'a', "wctomb(byte, 'a')");
}

static void FloatingValues(void)
{
    FITS("1.500000|1.500000  |1.50    |2", "%f|%-*f|%*.*f|%.*g", 1.5, 10, 1.5, -8, 2, 1.5, 0, 1.5);
    FITS("-0001.50|1.234568e+04|-0.000000E+00", "%+08.2f|%e|%E", -1.5, 12345.678, -0.0);
    FITS("1e-10 1E+300 inf -INF", "%g %G %f %F", 1e-10, 1e300, (double)INFINITY, (double)-INFINITY);
    FITS("2.500000|1e-4000", "%Lf|%Lg", 2.5L, 1e-4000L);
    /* The C library is handed a directive rebuilt from the engine's
     * reading, with no length modifier but L: musl's printf refuses q, h, z
     * and w on a floating conversion. */
    FITS("1e-4000|1.5|1.500000|1.5|1.5", "%qg|%hg|%zf|%wg|%I32g", 1e-4000L, 1.5, 1.5, 1.5, 1.5);
    FITS("3.142|-2e+01|2|0.5", "%.3f|%.0e|%.f|%.00g", 3.14159, -25.0, 2.5, 0.5);
    FITS("+1.50000    |", "%+-00000000000000000000000000000000000012.5lf|", 1.5); /* allocated copy */
    FITS("7", "%.214748012f%d", 1.5, 7); /* a refused precision writes nothing, takes the value */
    ENGINE(4, SEC_PRINTF_TRUNCATED, "1.5\0", "%f", 1.5);
    ENGINE(6, SEC_PRINTF_TRUNCATED, "x-3.1\0", "x%.3f", -3.14159);

    /* Beyond the engine's own buffer, and values whose digits the C
     * library works out: the text must be the C library's. */
    ExpectLibc(__LINE__, "%.2f|%Lf", -DBL_MAX, -LDBL_MAX);
    ExpectLibc(__LINE__, "%.300f|%511f|", 1e300, 1.5);
    /* Each value under each format: the doubles under the formats of a
     * double, the long doubles under those of a long double. */
    static const struct {
        const char *format;
        int isLong;
    } kFormats[] = {
        {"%f", 0},       {"%.0f", 0},     {"%#.0f", 0}, {"%.17g", 0},  {"%#g", 0}, {"%e", 0},    {"% .3E", 0},
        {"%+012.4g", 0}, {"%-12.3e|", 0}, {"%Lf", 1},   {"%.20Lg", 1}, {"%Le", 1}, {"%.0Lf", 1},
    };
    const double kDoubles[] = {0.0,    -0.0,    0.1,      1.5,  2.5,      123456789.125,
                               1e-310, DBL_MIN, -DBL_MAX, 1e22, INFINITY, -NAN};
    const long double kLongDoubles[] = {0.1L, 0.1, -2.5L, LDBL_MIN, LDBL_MAX, 1e-4000L, INFINITY};
    for (size_t f = 0; f < sizeof kFormats / sizeof kFormats[0]; ++f) {
        const size_t values = kFormats[f].isLong ? sizeof kLongDoubles / sizeof kLongDoubles[0]
                                                 : sizeof kDoubles / sizeof kDoubles[0];
        for (size_t v = 0; v < values; ++v) {
            if (kFormats[f].isLong) {
                ExpectLibc(__LINE__, kFormats[f].format, kLongDoubles[v]);
            } else {
                ExpectLibc(__LINE__, kFormats[f].format, kDoubles[v]);
            }
        }
    }
}

static int CallVsprintf(char *dest, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vsprintf_s(dest, size, format, args);
    va_end(args);
    return result;
}

/* sprintf_s and vsprintf_s: their own checks, and every engine failure
 * made -1 with an empty string. */
static void EntryPoints(void)
{
    struct {
        int line;
        int nullDest;
        size_t size;
        const char *format;
        int result;
        char bytes[9]; /* the first 8 bytes afterwards; '~' untouched */
    } const kRows[] = {
        {__LINE__, 0, 0, "abc", -1, "~~~~~~~~"},   {__LINE__, 0, SEC_MAX_LEN + 1, "abc", -1, "~~~~~~~~"},
        {__LINE__, 1, 8, "abc", -1, "~~~~~~~~"},   {__LINE__, 0, 8, NULL, -1, "\0~~~~~~~"},
        {__LINE__, 0, 4, "abc", 3, "abc\0~~~~"},   {__LINE__, 0, 3, "abc", -1, "\0b\0~~~~~"},
        {__LINE__, 0, 8, "ab%y", -1, "\0b~~~~~~"}, {__LINE__, 0, 8, "a%d", 2, "a7\0~~~~~"},
    };
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        for (int viaList = 0; viaList < 2; ++viaList) {
            char dest[8];
            memset(dest, kUntouched, sizeof dest);
            char *d = kRows[i].nullDest ? NULL : dest;
            const int got = viaList ? CallVsprintf(d, kRows[i].size, kRows[i].format, 7)
                                    : sprintf_s(d, kRows[i].size, kRows[i].format, 7);
            const char *name = viaList ? "vsprintf_s" : "sprintf_s";
            CHECK(kRows[i].line, got == kRows[i].result, "%s: result %d, expected %d", name, got,
                  kRows[i].result);
            SameBytes(kRows[i].line, name, kRows[i].bytes, dest, sizeof dest);
        }
    }
}

int main(void)
{
    TextTerminatorAndFailures();
    Integers();
    PointersAndStrings();
    WideInTheCLocale();
    WideInUtf8();
    MultibyteExports();
    FloatingValues();
    EntryPoints();
    return CheckStatus("musl_format_test");
}
