/*
 * The floating conversions of a double on this C library: the engine's
 * text and result against the C library's own vsnprintf, byte for byte,
 * on random cases (bit patterns, values near a rounding tie, powers of
 * ten, short binary fractions, the special values) under random flags,
 * widths and precisions from 0 to 120, in a destination cut at a random
 * size one time in five. The engine formats most of them itself; the
 * text must be this C library's all the same. FLOAT_TEST_CASES sets the
 * count.
 */
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "cmdlink/checked.h"

enum {
    kRoom = 4096, /* %.120f of DBL_MAX needs 430 */
    kGuard = 16,
};

static uint64_t gState = 0x5eed0f10a7ULL;

static uint64_t NextRandom(void)
{
    /* splitmix64 */
    uint64_t z = (gState += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

static int Pick(int lo, int hi)
{
    return lo + (int)(NextRandom() % (uint64_t)(hi - lo + 1));
}

static double Nudge(double d, int steps)
{
    for (; steps > 0; --steps) {
        d = nextafter(d, HUGE_VAL);
    }
    for (; steps < 0; ++steps) {
        d = nextafter(d, -HUGE_VAL);
    }
    return d;
}

static double NextValue(void)
{
    static const double kSpecials[] = {0.0,      -0.0,     HUGE_VAL, -HUGE_VAL, NAN,  -NAN, DBL_MIN,
                                       DBL_MAX,  -DBL_MAX, 5e-324,   0.5,       1.5,  2.5,  99.99,
                                       999.9995, 0.05,     9.9995,   1e22,      1e23, 0.1,  0.125};
    char text[64];
    const int kind = Pick(0, 99);
    double d;
    if (kind < 40) {
        const uint64_t bits = NextRandom();
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    if (kind < 60) { /* a decimal ending in 5, a few steps off */
        snprintf(text, sizeof text, "%llu5e%d",
                 (unsigned long long)(NextRandom() % 100000000000000000ULL >> Pick(0, 56)), Pick(-40, 25));
        d = Nudge(strtod(text, NULL), Pick(-2, 2));
    } else if (kind < 70) {
        snprintf(text, sizeof text, "1e%d", Pick(-325, 308));
        d = Nudge(strtod(text, NULL), Pick(-2, 2));
    } else if (kind < 85) {
        d = ldexp((double)Pick(0, 1 << 20), -Pick(0, 40));
    } else if (kind < 95) {
        d = Nudge(ldexp((double)(NextRandom() >> 11), Pick(-52, 28)), Pick(-1, 1));
    } else {
        return kSpecials[Pick(0, (int)(sizeof kSpecials / sizeof kSpecials[0]) - 1)];
    }
    return Pick(0, 1) ? d : -d;
}

static int CallEngine(char *dest, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = SecVsnprintfImpl(dest, size, format, args);
    va_end(args);
    return result;
}

/* "%<flags>*.*<letter>" or with the width and precision written out. */
static void OneCase(void)
{
    static char reference[kRoom];
    static char dest[kRoom + kGuard];
    char format[32];
    char *at = format;
    *at++ = '%';
    for (const char *f = "-+ #0"; *f != '\0'; ++f) {
        if (Pick(0, 3) == 0) {
            *at++ = *f;
        }
    }
    const int width = Pick(0, 4) == 0 ? Pick(-130, 130) : Pick(-20, 20);
    const int precision = Pick(0, 2) == 0 ? Pick(0, 120) : Pick(-1, 17);
    const int written = Pick(0, 1);
    if (written) {
        at += sprintf(at, "%d.%d", width < 0 ? -width : width, precision < 0 ? 0 : precision);
    } else {
        at += sprintf(at, "*.*");
    }
    *at++ = "eEfFgG"[Pick(0, 5)];
    *at = '\0';
    const double value = NextValue();
    const int length = written ? snprintf(reference, sizeof reference, format, value)
                               : snprintf(reference, sizeof reference, format, width, precision, value);
    if (!CHECK(__LINE__, length >= 0 && length < kRoom, "\"%s\": snprintf gave %d", format, length)) {
        return;
    }
    size_t size = sizeof reference;
    if (Pick(0, 4) == 0) {
        size = 1 + NextRandom() % ((size_t)length + 1);
    }
    memset(dest, '~', size + kGuard);
    const int result = written ? CallEngine(dest, size, format, value)
                               : CallEngine(dest, size, format, width, precision, value);
    const int fits = (size_t)length < size;
    const size_t kept = fits ? (size_t)length : size - 1;
    int same = result == (fits ? length : SEC_PRINTF_TRUNCATED) && memcmp(dest, reference, kept) == 0 &&
               dest[kept] == '\0';
    for (size_t i = kept + 1; same && i < size + kGuard; ++i) {
        same = dest[i] == '~';
    }
    CHECK(__LINE__, same,
          "\"%s\" (width %d, precision %d) of %a, size %zu: result %d, \"%s\", expected \"%s\"", format,
          width, precision, value, size, result, Escaped(dest, fits ? (size_t)length : kept),
          Escaped(reference, kept));
}

int main(void)
{
    const char *count = getenv("FLOAT_TEST_CASES");
    const long cases = count != NULL ? strtol(count, NULL, 10) : 2000000;
    for (long i = 0; i < cases && gFailures < 10; ++i) {
        OneCase();
    }
    printf("%d checks, %d failures\n", gChecks, gFailures);
    return gFailures == 0 ? 0 : 1;
}
