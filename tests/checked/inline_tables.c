/*
 * The copy and fill tables (copy_fill_rows.h) through the inline interface,
 * from C, and from C++ when compiled as C++: every row becomes calls of the
 * three copies or fills with the row's constants as arguments, as a
 * caller's code makes them, and the same calls with the count known only
 * at run time. Each call must give the row's result code, leave exactly the
 * row's bytes in a patterned arena, and reach the exported function exactly
 * when the inline path cannot take it: always without optimisation or with
 * a count known only at run time, and otherwise for every call but those
 * with a count of at most 64 that the call carries out. The program defines the six
 * exported functions itself (counted_exports.c), to count the calls that
 * reach the library. Prints each failure; exits 1 if there was one.
 */
#define CMDLINK_INLINE_CHECKED
#include "cmdlink/checked.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "counted_exports.h"

enum {
    kArenaSize = 256,
    kInlineLimit = 64, /* counts up to here are done inline */
    kNull = -1,        /* stands for a null pointer in the rows */
    kRaw = -2,         /* stands for the address in a raw address column */
    kD = 96,           /* the usual destination offset */
    kS = 160           /* the usual source offset */
};
#define kBigSize ((size_t)SEC_MAX_LEN + 1)
#define kNearTop (UINTPTR_MAX - 7)

/* What a call writes: nothing, its count bytes, or all destMax bytes. */
enum Effect {
    kNothing,
    kCount,
    kWhole
};

typedef struct {
    int code;
    enum Effect effect;
} Outcome;

/* The outcomes the rows name, by index: an initializer in braces would not
 * pass through the macros below as one argument. */
enum {
    kDone,
    kWritten,
    kRange,
    kInval,
    kInvalCleared,
    kRangeCleared,
    kOverlapCleared
};
static const Outcome kOutcomes[] = {
    {SEC_OK, kNothing},
    {SEC_OK, kCount},
    {SEC_ERANGE, kNothing},
    {SEC_EINVAL, kNothing},
    {SEC_EINVAL_CLEARED, kWhole},
    {SEC_ERANGE_CLEARED, kWhole},
    {SEC_EOVERLAP_CLEARED, kWhole},
};

/* What one call was and what it should do. */
typedef struct {
    const char *name;
    int line;
    int hidden; /* the count went in through Hidden */
    int fill;
    ptrdiff_t dest; /* arena offsets, kNull or kRaw */
    ptrdiff_t src;
    size_t destMax;
    size_t count;
    unsigned char stored; /* a fill's byte */
    int want;             /* index into kOutcomes */
} Call;

#if defined(__OPTIMIZE__)
static const int kConstantsSeen = 1; /* only an optimised build sees the constants */
#else
static const int kConstantsSeen = 0;
#endif

static int calls;
static int failures;

static unsigned char PatternByte(size_t position)
{
    return (unsigned char)((position * 29 + 7) % 251 + 1);
}

/* The arena's address, hidden from the optimiser: the wrappers then know
 * nothing of the destination's object, as with any pointer a caller is
 * handed, so only the counts and sizes are constants. */
static unsigned char *Opaque(unsigned char *arena)
{
    __asm__("" : "+r"(arena));
    return arena;
}

/* A count that the optimiser cannot see through. */
static size_t Hidden(size_t count)
{
    __asm__("" : "+r"(count));
    return count;
}

static void *At(unsigned char *arena, ptrdiff_t offset)
{
    return offset == kNull ? NULL : Opaque(arena) + offset;
}

static void *Raw(unsigned char *arena, ptrdiff_t offset, uintptr_t raw)
{
    return offset == kRaw ? (void *)raw : At(arena, offset);
}

static void Prepare(unsigned char *arena)
{
    size_t i;
    for (i = 0; i < kArenaSize; ++i) {
        arena[i] = PatternByte(i);
    }
}

/* Compares the arena after the call with what the call should leave, and
 * the exported calls it made with those it should make. */
static void Check(const Call *call, const unsigned char *arena, int code, int exportedCalls)
{
    const Outcome *outcome = &kOutcomes[call->want];
    unsigned char want[kArenaSize];
    size_t i;
    const size_t written = outcome->effect == kCount   ? call->count
                           : outcome->effect == kWhole ? call->destMax
                                                       : 0;
    /* The inline path takes the calls that it carries out; a fill of count
     * 0 too, which writes nothing. */
    const int inlined = !call->hidden && kConstantsSeen && call->count <= kInlineLimit &&
                        (call->fill ? outcome->code == SEC_OK : outcome->effect == kCount);
    ++calls;
    Prepare(want);
    for (i = 0; i < written; ++i) {
        want[call->dest + i] = call->fill                  ? call->stored
                               : outcome->effect == kCount ? PatternByte(call->src + i)
                                                           : 0;
    }
    if (code != outcome->code) {
        printf("copy_fill_rows.h:%d: %s gave %d, not %d\n", call->line, call->name, code, outcome->code);
        ++failures;
    }
    if (exportedCalls != (inlined ? 0 : 1)) {
        printf("copy_fill_rows.h:%d: %s made %d calls of the exported function, not %d\n", call->line,
               call->name, exportedCalls, inlined ? 0 : 1);
        ++failures;
    }
    for (i = 0; i < kArenaSize; ++i) {
        if (arena[i] != want[i]) {
            printf("copy_fill_rows.h:%d: %s left 0x%02x at arena byte %u, not 0x%02x\n", call->line,
                   call->name, arena[i], (unsigned)i, want[i]);
            ++failures;
            break;
        }
    }
}

/* One call of a wrapper on a fresh arena; arguments is the call's argument
 * list, with `arena` in it, and count in it hidden from the optimiser when
 * hidden_ is 1. */
#define CALL_(fn, hidden_, fill_, dest_, src_, destMax_, count_, stored_, want_, arguments) \
    do {                                                                                    \
        static const Call call = {#fn,  __LINE__, hidden_, fill_,   dest_,                  \
                                  src_, destMax_, count_,  stored_, want_};                 \
        unsigned char arena[kArenaSize];                                                    \
        int before;                                                                         \
        int code;                                                                           \
        Prepare(arena);                                                                     \
        before = CountedExportCalls();                                                      \
        code = fn arguments;                                                                \
        Check(&call, arena, code, CountedExportCalls() - before);                           \
    } while (0)

#define COUNT_(hidden, count) ((hidden) ? Hidden(count) : (count))

#define COPIES_(hidden, dest, destMax, src, count, bounded, tc)               \
    CALL_(memcpy_s, hidden, 0, dest, src, destMax, count, 0, bounded,         \
          (At(arena, dest), destMax, At(arena, src), COUNT_(hidden, count))); \
    CALL_(memcpy_sOptAsm, hidden, 0, dest, src, destMax, count, 0, bounded,   \
          (At(arena, dest), destMax, At(arena, src), COUNT_(hidden, count))); \
    CALL_(memcpy_sOptTc, hidden, 0, dest, src, destMax, count, 0, tc,         \
          (At(arena, dest), destMax, At(arena, src), COUNT_(hidden, count)));

/* The raw addresses are never written to: every such call is refused. */
#define TOP_COPIES_(hidden, dest, destRaw, destMax, src, srcRaw, count, want)                    \
    CALL_(memcpy_s, hidden, 0, dest, src, destMax, count, 0, want,                               \
          (Raw(arena, dest, destRaw), destMax, Raw(arena, src, srcRaw), COUNT_(hidden, count))); \
    CALL_(memcpy_sOptAsm, hidden, 0, dest, src, destMax, count, 0, want,                         \
          (Raw(arena, dest, destRaw), destMax, Raw(arena, src, srcRaw), COUNT_(hidden, count))); \
    CALL_(memcpy_sOptTc, hidden, 0, dest, src, destMax, count, 0, want,                          \
          (Raw(arena, dest, destRaw), destMax, Raw(arena, src, srcRaw), COUNT_(hidden, count)));

#define FILLS_(hidden, dest, destMax, value, count, stored, bounded, tc)        \
    CALL_(memset_s, hidden, 1, dest, -1, destMax, count, stored, bounded,       \
          (At(arena, dest), destMax, value, COUNT_(hidden, count)));            \
    CALL_(memset_sOptAsm, hidden, 1, dest, -1, destMax, count, stored, bounded, \
          (At(arena, dest), destMax, value, COUNT_(hidden, count)));            \
    CALL_(memset_sOptTc, hidden, 1, dest, -1, destMax, count, stored, tc,       \
          (At(arena, dest), destMax, value, COUNT_(hidden, count)));

/* Each row with its count a constant, then with its count known only at
 * run time. */
#define CMDLINK_COPY_ROW(...) COPIES_(0, __VA_ARGS__) COPIES_(1, __VA_ARGS__)
#define CMDLINK_TOP_ROW(...) TOP_COPIES_(0, __VA_ARGS__) TOP_COPIES_(1, __VA_ARGS__)
#define CMDLINK_FILL_ROW(...) FILLS_(0, __VA_ARGS__) FILLS_(1, __VA_ARGS__)

int main(void)
{
#include "copy_fill_rows.h"
    printf("%s: %d calls of the copy and fill rows through the inline interface, %d of them passed on to the "
           "exported functions; %d failures\n",
#ifdef __cplusplus
           "C++",
#else
           "C",
#endif
           calls, CountedExportCalls(), failures);
    return failures == 0 ? 0 : 1;
}
