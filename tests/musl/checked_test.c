/*
 * The checked copy, fill and string copy built against this C library: the
 * refusal tables (result code and exactly which bytes change) and a sweep
 * of sizes and alignments. The library's code is the same everywhere, but
 * what the compiler may assume of memcpy, memmove and memset comes from the
 * C library's headers (glibc declares their pointers never null, musl does
 * not), and their bodies are the C library's.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "check.h"
#include "cmdlink/checked.h"

enum {
    kArenaSize = 256,
    kD = 96,  /* the usual destination offset */
    kS = 160, /* the usual source offset, clear of kD + 64 */
};
static const ptrdiff_t kNull = -1;          /* stands for a null pointer in the tables */
static const size_t kBigSize = 0x80000000u; /* the smallest destination size out of range */

/* A byte that depends on its position and is never zero. */
static unsigned char Pattern(size_t position)
{
    return (unsigned char)((position * 29 + 7) % 251 + 1);
}

static void FillPattern(unsigned char *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = Pattern(i);
    }
}

static void *At(unsigned char *arena, ptrdiff_t offset)
{
    return offset == kNull ? NULL : arena + offset;
}

/* What a call writes: nothing, its count bytes (copied, or the fill
 * value; for a string its text and terminator), or all destMax bytes (zero
 * for a copy, the value for a fill; one zero byte for a string). */
enum Effect {
    kNothing,
    kCount,
    kWhole,
};

struct Outcome {
    int code;
    enum Effect effect;
};

#define DONE             \
    {                    \
        SEC_OK, kNothing \
    }
#define WRITTEN        \
    {                  \
        SEC_OK, kCount \
    }
#define RANGE                \
    {                        \
        SEC_ERANGE, kNothing \
    }
#define INVAL                \
    {                        \
        SEC_EINVAL, kNothing \
    }
#define INVAL_CLEARED              \
    {                              \
        SEC_EINVAL_CLEARED, kWhole \
    }
#define RANGE_CLEARED              \
    {                              \
        SEC_ERANGE_CLEARED, kWhole \
    }
#define OVERLAP_CLEARED              \
    {                                \
        SEC_EOVERLAP_CLEARED, kWhole \
    }

typedef int (*CopyFunction)(void *, size_t, const void *, size_t);
typedef int (*FillFunction)(void *, size_t, int, size_t);

/* checksBound: refuses a size above SEC_MAX_LEN even for a call it could
 * carry out (all but the Tc variants). */
static const struct {
    const char *name;
    CopyFunction call;
    int checksBound;
} kCopies[] = {
    {"memcpy_s", memcpy_s, 1}, {"memcpy_sOptAsm", memcpy_sOptAsm, 1}, {"memcpy_sOptTc", memcpy_sOptTc, 0}};

static const struct {
    const char *name;
    FillFunction call;
    int checksBound;
} kFills[] = {
    {"memset_s", memset_s, 1}, {"memset_sOptAsm", memset_sOptAsm, 1}, {"memset_sOptTc", memset_sOptTc, 0}};

/* Columns in call order: dest, destMax, src, count; then the outcome of
 * the bounded variants and of the Tc variant. */
static const struct {
    int line;
    ptrdiff_t dest;
    size_t destMax;
    ptrdiff_t src;
    size_t count;
    struct Outcome bounded;
    struct Outcome tc;
} kCopyRows[] = {
    {__LINE__, kD, 32, kS, 32, WRITTEN, WRITTEN},
    {__LINE__, kD, 32, kS, 7, WRITTEN, WRITTEN},
    {__LINE__, kD, 100, 0, 65, WRITTEN, WRITTEN},
    {__LINE__, kD, 32, kS, 0, DONE, DONE},
    {__LINE__, kD, 32, kD, 32, DONE, DONE},
    /* Size first, then destination, then source, then count. */
    {__LINE__, kD, 0, kS, 1, RANGE, RANGE},
    {__LINE__, kNull, 0, kNull, 0, RANGE, RANGE},
    {__LINE__, kNull, 32, kS, 8, INVAL, INVAL},
    {__LINE__, kNull, 32, kNull, 33, INVAL, INVAL},
    {__LINE__, kD, 32, kNull, 8, INVAL_CLEARED, INVAL_CLEARED},
    {__LINE__, kD, 32, kNull, 0, INVAL_CLEARED, INVAL_CLEARED},
    {__LINE__, kD, 32, kS, 33, RANGE_CLEARED, RANGE_CLEARED},
    {__LINE__, kD, 32, kS, SIZE_MAX, RANGE_CLEARED, RANGE_CLEARED},
    {__LINE__, kD, 32, kD + 4, 33, RANGE_CLEARED, RANGE_CLEARED}, /* count before overlap */
    /* Overlap is judged on count bytes. */
    {__LINE__, kD, 32, kD + 16, 16, WRITTEN, WRITTEN},
    {__LINE__, kD, 32, kD + 15, 16, OVERLAP_CLEARED, OVERLAP_CLEARED},
    {__LINE__, kD, 32, kD - 16, 16, WRITTEN, WRITTEN},
    {__LINE__, kD, 32, kD - 15, 16, OVERLAP_CLEARED, OVERLAP_CLEARED},
    {__LINE__, kD, 100, kD + 63, 64, OVERLAP_CLEARED, OVERLAP_CLEARED},
    /* The size bound, which the Tc variant skips for a call it carries out. */
    {__LINE__, kD, SEC_MAX_LEN, kS, 16, WRITTEN, WRITTEN},
    {__LINE__, kD, kBigSize, kS, 16, RANGE, WRITTEN},
    {__LINE__, kD, SIZE_MAX, 0, 65, RANGE, WRITTEN},
    {__LINE__, kD, kBigSize, kS, 0, RANGE, RANGE},
    {__LINE__, kD, kBigSize, kD + 4, 16, RANGE, RANGE},
    {__LINE__, kD, kBigSize, kNull, 16, RANGE, RANGE},
    {__LINE__, kNull, kBigSize, kS, 16, RANGE, RANGE},
};

/* An arena for one call, and what it must hold afterwards: both start in
 * the pattern. */
struct Arenas {
    unsigned char bytes[kArenaSize];
    unsigned char expected[kArenaSize];
};

static void FreshArenas(struct Arenas *arenas)
{
    FillPattern(arenas->bytes, kArenaSize);
    FillPattern(arenas->expected, kArenaSize);
}

static void ExpectCall(int line, const char *name, int code, int wantCode, const struct Arenas *arenas)
{
    CHECK(line, code == wantCode, "%s: code %d, expected %d", name, code, wantCode);
    SameBytes(line, name, arenas->expected, arenas->bytes, kArenaSize);
}

static void CopyTable(void)
{
    for (size_t f = 0; f < sizeof kCopies / sizeof kCopies[0]; ++f) {
        for (size_t i = 0; i < sizeof kCopyRows / sizeof kCopyRows[0]; ++i) {
            struct Arenas a;
            FreshArenas(&a);
            const struct Outcome want = kCopies[f].checksBound ? kCopyRows[i].bounded : kCopyRows[i].tc;
            const ptrdiff_t d = kCopyRows[i].dest;
            if (want.effect == kCount) {
                memcpy(a.expected + d, a.bytes + kCopyRows[i].src, kCopyRows[i].count);
            } else if (want.effect == kWhole) {
                memset(a.expected + d, 0, kCopyRows[i].destMax);
            }
            const int got = kCopies[f].call(At(a.bytes, d), kCopyRows[i].destMax,
                                            At(a.bytes, kCopyRows[i].src), kCopyRows[i].count);
            ExpectCall(kCopyRows[i].line, kCopies[f].name, got, want.code, &a);
        }
    }
}

/* Columns in call order: dest, destMax, value, count; then the byte a fill
 * stores and the outcomes. */
static const struct {
    int line;
    ptrdiff_t dest;
    size_t destMax;
    int value;
    size_t count;
    unsigned char stored;
    struct Outcome bounded;
    struct Outcome tc;
} kFillRows[] = {
    {__LINE__, kD, 16, 0x41, 16, 0x41, WRITTEN, WRITTEN},
    {__LINE__, kD, 100, 0x41, 33, 0x41, WRITTEN, WRITTEN},
    {__LINE__, kD + 3, 16, -1, 5, 0xFF, WRITTEN, WRITTEN},
    {__LINE__, kD, 16, 0x141, 5, 0x41, WRITTEN, WRITTEN},
    {__LINE__, kD, 16, 256, 5, 0x00, WRITTEN, WRITTEN},
    {__LINE__, kD, 0, 0x41, 0, 0, DONE, DONE}, /* count 0 is done, even with size 0 */
    {__LINE__, kNull, 0, 0x41, 0, 0, RANGE, RANGE},
    {__LINE__, kNull, 16, 0x41, 0, 0, INVAL, INVAL},
    {__LINE__, kD, 0, 0x41, 1, 0, RANGE, RANGE},
    {__LINE__, kNull, 16, 0x41, 17, 0, INVAL, INVAL},
    {__LINE__, kD, 16, 0x141, 17, 0x41, RANGE_CLEARED, RANGE_CLEARED}, /* cleared to the value */
    {__LINE__, kD, 40, 0x41, SIZE_MAX, 0x41, RANGE_CLEARED, RANGE_CLEARED},
    {__LINE__, kD, kBigSize, 0x41, 40, 0x41, RANGE, WRITTEN},
    {__LINE__, kD, kBigSize, 0x41, 0, 0, RANGE, DONE},
    {__LINE__, kNull, kBigSize, 0x41, 40, 0, RANGE, RANGE},
};

static void FillTable(void)
{
    for (size_t f = 0; f < sizeof kFills / sizeof kFills[0]; ++f) {
        for (size_t i = 0; i < sizeof kFillRows / sizeof kFillRows[0]; ++i) {
            struct Arenas a;
            FreshArenas(&a);
            const struct Outcome want = kFills[f].checksBound ? kFillRows[i].bounded : kFillRows[i].tc;
            const size_t written = want.effect == kCount   ? kFillRows[i].count
                                   : want.effect == kWhole ? kFillRows[i].destMax
                                                           : 0;
            if (written > 0) {
                memset(a.expected + kFillRows[i].dest, kFillRows[i].stored, written);
            }
            const int got = kFills[f].call(At(a.bytes, kFillRows[i].dest), kFillRows[i].destMax,
                                           kFillRows[i].value, kFillRows[i].count);
            ExpectCall(kFillRows[i].line, kFills[f].name, got, want.code, &a);
        }
    }
}

static const char k32[] = "0123456789abcdefghijklmnopqrstuv";

/* Columns in call order: dest, destMax, src; the text placed at src (the
 * bytes behind its terminator stay patterned); the outcome of strcpy_s and
 * of strcpy_error, which only classifies. */
static const struct {
    int line;
    ptrdiff_t dest;
    size_t destMax;
    ptrdiff_t src;
    const char *text;
    struct Outcome copy;
    struct Outcome error;
} kStringRows[] = {
    {__LINE__, kD, 1, kS, "", WRITTEN, DONE},
    {__LINE__, kD, 8, kS, "abcdefg", WRITTEN, DONE},
    {__LINE__, kD, 8, kS, "abcdefgh", RANGE_CLEARED, RANGE_CLEARED}, /* the terminator does not fit */
    {__LINE__, kD, 0, kNull, NULL, RANGE, RANGE},
    {__LINE__, kD, kBigSize, kS, "abc", RANGE, RANGE},
    {__LINE__, kNull, 8, kS, "abc", INVAL, INVAL},
    {__LINE__, kD, 8, kNull, NULL, INVAL_CLEARED, INVAL_CLEARED},
    {__LINE__, kS, 4, kS, "abc", DONE, DONE},
    {__LINE__, kS, 3, kS, "abc", RANGE_CLEARED, RANGE_CLEARED},
    {__LINE__, kS + 4, 8, kS, "abc", WRITTEN, DONE}, /* adjacent above */
    {__LINE__, kS + 3, 8, kS, "abc", OVERLAP_CLEARED, DONE},
    {__LINE__, kS - 1, 8, kS, "abc", OVERLAP_CLEARED, DONE},
    {__LINE__, kS - 33, 40, kS, k32, WRITTEN, DONE},
    {__LINE__, kS - 32, 40, kS, k32, OVERLAP_CLEARED, DONE},
    {__LINE__, kD + 1, 40, kS + 3, k32, WRITTEN, DONE},
};

typedef int (*StringFunction)(char *, size_t, const char *);

static void StringTable(const char *name, StringFunction fn, int classifies)
{
    for (size_t i = 0; i < sizeof kStringRows / sizeof kStringRows[0]; ++i) {
        struct Arenas a;
        FreshArenas(&a);
        size_t n = 0;
        if (kStringRows[i].text != NULL) {
            n = strlen(kStringRows[i].text) + 1;
            memcpy(a.bytes + kStringRows[i].src, kStringRows[i].text, n);
            memcpy(a.expected + kStringRows[i].src, kStringRows[i].text, n);
        }
        const struct Outcome want = classifies ? kStringRows[i].error : kStringRows[i].copy;
        if (want.effect == kCount) {
            memmove(a.expected + kStringRows[i].dest, a.bytes + kStringRows[i].src, n);
        } else if (want.effect == kWhole) {
            a.expected[kStringRows[i].dest] = 0;
        }
        const int got =
            fn(At(a.bytes, kStringRows[i].dest), kStringRows[i].destMax, At(a.bytes, kStringRows[i].src));
        ExpectCall(kStringRows[i].line, name, got, want.code, &a);
    }
}

/* Every size 0..140 (across the inline limits of 32, 64 and 128 bytes) at
 * every destination alignment modulo 16 and four source alignments, with
 * 16 bytes of slack between count and destMax that must stay as they are.
 * A string copy of size bytes copies size - 1 characters and the
 * terminator. */
enum {
    kLargest = 140,
    kSlack = 16,
    kPad = 32,
    kSweepSize = kPad + 16 + kLargest + kSlack + kPad,
};

/* One call of the sweep against its expected destination: the code must be
 * SEC_OK and the destination exactly want. */
static int SweepCall(const char *name, size_t size, size_t align, int code, const unsigned char *want,
                     const unsigned char *dst)
{
    return CHECK(__LINE__, code == SEC_OK, "%s of %zu at 16n+%zu: code %d", name, size, align, code) &&
           SameBytes(__LINE__, name, want, dst, kSweepSize);
}

static void Sweep(void)
{
    static const size_t kSourceAligns[] = {0, 1, 7, 8};
    _Alignas(64) unsigned char src[kSweepSize];
    _Alignas(64) unsigned char dst[kSweepSize];
    _Alignas(64) unsigned char want[kSweepSize];
    for (size_t i = 0; i < kSweepSize; ++i) {
        src[i] =
            (unsigned char)((Pattern(i) + 128) | 1); /* no zero byte: a string runs until its terminator */
    }
    int ok = 1;
    for (size_t size = 0; size <= kLargest && ok; ++size) {
        for (size_t da = 0; da < 16 && ok; ++da) {
            for (size_t s = 0; s < sizeof kSourceAligns / sizeof kSourceAligns[0] && ok; ++s) {
                unsigned char *const d = dst + kPad + da;
                unsigned char *const from = src + kPad + kSourceAligns[s];
                for (size_t f = 0; f < 3 && ok; ++f) {
                    FillPattern(dst, kSweepSize);
                    memcpy(want, dst, kSweepSize);
                    memcpy(want + kPad + da, from, size);
                    ok = SweepCall(kCopies[f].name, size, da, kCopies[f].call(d, size + kSlack, from, size),
                                   want, dst);

                    FillPattern(dst, kSweepSize);
                    memcpy(want, dst, kSweepSize);
                    memset(want + kPad + da, 0xA5, size);
                    ok = ok && SweepCall(kFills[f].name, size, da,
                                         kFills[f].call(d, size + kSlack, 0xA5, size), want, dst);
                }
                if (size > 0 && ok) {
                    const unsigned char saved = from[size - 1];
                    from[size - 1] = '\0';
                    FillPattern(dst, kSweepSize);
                    memcpy(want, dst, kSweepSize);
                    memcpy(want + kPad + da, from, size);
                    ok = SweepCall("strcpy_s", size, da,
                                   strcpy_s((char *)d, size + kSlack, (const char *)from), want, dst);
                    from[size - 1] = saved;
                }
            }
        }
    }
}

int main(void)
{
    CopyTable();
    FillTable();
    StringTable("strcpy_s", strcpy_s, 0);
    StringTable("strcpy_error", strcpy_error, 1);
    Sweep();
    return CheckStatus("musl_checked_test");
}
