// The references that bench_checked times beside the library: a shared
// library of their own, built with the library's flags, because a function
// in a shared library costs about a cycle more per call than the same code
// in the executable (bench/README.md), and the library's functions pay
// that too.
#ifndef CMDLINK_BENCH_REFERENCES_H
#define CMDLINK_BENCH_REFERENCES_H

#include <cstddef>

#define CMDLINK_BENCH_REFERENCE __attribute__((visibility("default")))

namespace cmdlink::bench::references {

// Return at once: what a call through a function pointer into a shared
// library costs in a benchmark loop, the floor under every other column.
// Where memcpy or memset is at this floor, no function that does anything
// more can be faster.
CMDLINK_BENCH_REFERENCE int EmptyCopy(void *dest, size_t destMax, const void *src, size_t count);
CMDLINK_BENCH_REFERENCE int EmptyFill(void *dest, size_t destMax, int c, size_t count);

// memcpy_s and memset_s without a test: the C library's call and the result.
CMDLINK_BENCH_REFERENCE int MemcpyWrapper(void *dest, size_t destMax, const void *src, size_t count);
CMDLINK_BENCH_REFERENCE int MemsetWrapper(void *dest, size_t destMax, int c, size_t count);

// The aligned-only references: the acceptance tests of the library's fast paths, but
// wide moves only when both addresses are multiples of 8 (fills: only for
// the values 0 and 255) and single bytes otherwise, chosen by a switch on
// the size. Only successful calls are timed, so these skip the refusals.
CMDLINK_BENCH_REFERENCE int AlignedOnlyCopy(void *dest, size_t destMax, const void *src, size_t count);
CMDLINK_BENCH_REFERENCE int AlignedOnlyFill(void *dest, size_t destMax, int c, size_t count);
CMDLINK_BENCH_REFERENCE int AlignedOnlyStringCopy(char *strDest, size_t destMax, const char *strSrc);

// What a caller without strcpy_s would write.
CMDLINK_BENCH_REFERENCE char *StrlenMemcpy(char *dest, const char *src);

// The C library's part of strcpy_s and no test: the scan bounded by destMax,
// then memcpy, then the result. Unlike StrlenMemcpy, it cannot end in a
// call of memcpy, as memcpy's result is not strcpy_s's.
CMDLINK_BENCH_REFERENCE int StrnlenMemcpy(char *dest, size_t destMax, const char *src);

} // namespace cmdlink::bench::references

#endif
