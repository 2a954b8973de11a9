// The rows of the copy and fill tables, for C and C++ alike: the C++ suites
// read them into the tables of copy_fill_cases.h, and inline_tables.c makes
// each row a set of calls with constant arguments, as a caller's code would
// make them. An includer defines the row macros it reads, then includes
// this file; each row is one invocation, whose __LINE__ names the case. The
// names in the rows (kD, kWritten, ...) are the includer's. No include
// guard: each inclusion yields the rows whose macros are defined, and
// undefines those macros.

#ifdef CMDLINK_COPY_ROW
// memcpy_s, memcpy_sOptAsm, memcpy_sOptTc. Columns in call order: dest,
// destMax, src, count; then the outcome of memcpy_s and memcpy_sOptAsm, and
// that of memcpy_sOptTc.
CMDLINK_COPY_ROW(kD, 32, kS, 32, kWritten, kWritten)
CMDLINK_COPY_ROW(kD, 32, kS, 7, kWritten, kWritten) // bytes from count to destMax untouched
CMDLINK_COPY_ROW(kD, 1, kS, 1, kWritten, kWritten)
CMDLINK_COPY_ROW(kD, 100, 0, 65, kWritten, kWritten)

// Nothing to do.
CMDLINK_COPY_ROW(kD, 32, kS, 0, kDone, kDone)
CMDLINK_COPY_ROW(kD, 32, kD, 32, kDone, kDone) // the source is already in place
CMDLINK_COPY_ROW(kD, 32, kD, 1, kDone, kDone)

// Size first, then destination, then source, then count.
CMDLINK_COPY_ROW(kD, 0, kS, 0, kRange, kRange)
CMDLINK_COPY_ROW(kD, 0, kS, 1, kRange, kRange)
CMDLINK_COPY_ROW(kNull, 0, kS, 8, kRange, kRange)
CMDLINK_COPY_ROW(kNull, 0, kNull, 0, kRange, kRange)
CMDLINK_COPY_ROW(kNull, 32, kS, 8, kInval, kInval)
CMDLINK_COPY_ROW(kNull, 32, kNull, 8, kInval, kInval)
CMDLINK_COPY_ROW(kNull, 32, kS, 33, kInval, kInval)
CMDLINK_COPY_ROW(kD, 32, kNull, 8, kInvalCleared, kInvalCleared)
CMDLINK_COPY_ROW(kD, 32, kNull, 0, kInvalCleared, kInvalCleared)
CMDLINK_COPY_ROW(kD, 32, kNull, 33, kInvalCleared, kInvalCleared)
CMDLINK_COPY_ROW(kD, 32, kS, 33, kRangeCleared, kRangeCleared)
CMDLINK_COPY_ROW(kD, 1, kS, 2, kRangeCleared, kRangeCleared)
CMDLINK_COPY_ROW(kD, 32, kS, SIZE_MAX, kRangeCleared, kRangeCleared)
CMDLINK_COPY_ROW(kD, 32, kD + 4, 33, kRangeCleared, kRangeCleared) // count is judged before overlap
CMDLINK_COPY_ROW(kD, 32, kD, 33, kRangeCleared, kRangeCleared)     // ... and before equal addresses

// Overlap is judged on count bytes; the clearing covers all destMax bytes
// (and with them whatever part of the source lies there).
CMDLINK_COPY_ROW(kD, 32, kD + 16, 16, kWritten, kWritten) // dest + count == src: adjacent
CMDLINK_COPY_ROW(kD, 32, kD + 15, 16, kOverlapCleared, kOverlapCleared)
CMDLINK_COPY_ROW(kD, 32, kD - 16, 16, kWritten, kWritten) // src + count == dest: adjacent
CMDLINK_COPY_ROW(kD, 32, kD - 15, 16, kOverlapCleared, kOverlapCleared)
CMDLINK_COPY_ROW(kD, 32, kD + 4, 8, kOverlapCleared, kOverlapCleared)
CMDLINK_COPY_ROW(kD, 32, kD + 1, 32, kOverlapCleared, kOverlapCleared)
CMDLINK_COPY_ROW(kD, 32, kD - 1, 2, kOverlapCleared, kOverlapCleared)
CMDLINK_COPY_ROW(kD, 32, kD - 1, 1, kWritten, kWritten)
CMDLINK_COPY_ROW(kD, 100, kD + 63, 64, kOverlapCleared, kOverlapCleared)
CMDLINK_COPY_ROW(kD, 100, kD - 65, 65, kWritten, kWritten)

// The size bound: the Tc variant skips it for a call it carries out,
// and only the count bytes need to exist.
CMDLINK_COPY_ROW(kD, SEC_MAX_LEN, kS, 16, kWritten, kWritten)
CMDLINK_COPY_ROW(kD, kBigSize, kS, 16, kRange, kWritten)
CMDLINK_COPY_ROW(kD, SIZE_MAX, kS, 16, kRange, kWritten)
CMDLINK_COPY_ROW(kD, kBigSize, 0, 65, kRange, kWritten)
CMDLINK_COPY_ROW(kD, kBigSize, kS, 0, kRange, kRange)
CMDLINK_COPY_ROW(kD, kBigSize, kD, 16, kRange, kRange)
CMDLINK_COPY_ROW(kD, kBigSize, kD + 4, 16, kRange, kRange)
CMDLINK_COPY_ROW(kD, kBigSize, kNull, 16, kRange, kRange)
CMDLINK_COPY_ROW(kNull, kBigSize, kS, 16, kRange, kRange)
CMDLINK_COPY_ROW(kD, kBigSize, kS, kBigSize + 1, kRange, kRange)
#undef CMDLINK_COPY_ROW
#endif

#ifdef CMDLINK_TOP_ROW
// Areas at the top of the address space. Columns: dest (or kRaw), the raw
// destination address, destMax, src (or kRaw), the raw source address,
// count; the outcome, the same for all three copies.
CMDLINK_TOP_ROW(kD, 0, SIZE_MAX, kS, 0, SIZE_MAX, kRange)
CMDLINK_TOP_ROW(kS, 0, SIZE_MAX, kD, 0, SIZE_MAX, kRange)
CMDLINK_TOP_ROW(kD, 0, SIZE_MAX, kD, 0, SIZE_MAX, kRange)
CMDLINK_TOP_ROW(kD, 0, SIZE_MAX, kD + 64, 0, SIZE_MAX - 8, kRange) // dest + count wraps below src
CMDLINK_TOP_ROW(kD + 64, 0, SIZE_MAX, kD, 0, SIZE_MAX - 8, kRange) // src + count wraps below dest
CMDLINK_TOP_ROW(kD, 0, kBigSize, kRaw, kNearTop, 16, kRange)       // the source runs past the top
CMDLINK_TOP_ROW(kRaw, kNearTop, kBigSize, kS, 0, 16, kRange)       // the destination runs past the top
CMDLINK_TOP_ROW(kRaw, kNearTop, SIZE_MAX, kS, 0, 9, kRange)
// In range, such a source overlaps the destination: cleared, never read.
CMDLINK_TOP_ROW(kD, 0, 32, kRaw, kNearTop, 16, kOverlapCleared)
CMDLINK_TOP_ROW(kD, 0, 32, kRaw, UINTPTR_MAX, 2, kOverlapCleared)
#undef CMDLINK_TOP_ROW
#endif

#ifdef CMDLINK_FILL_ROW
// memset_s, memset_sOptAsm, memset_sOptTc. Columns in call order: dest,
// destMax, value, count; then the stored byte, the outcome of memset_s and
// memset_sOptAsm, and that of memset_sOptTc.
CMDLINK_FILL_ROW(kD, 16, 0x41, 16, 0x41, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, 16, 0x41, 5, 0x41, kWritten, kWritten) // bytes from count to destMax untouched
CMDLINK_FILL_ROW(kD, 100, 0x41, 33, 0x41, kWritten, kWritten)
// Only the low 8 bits are stored, whatever path the value takes.
CMDLINK_FILL_ROW(kD, 16, 0, 5, 0x00, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, 16, 256, 5, 0x00, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, 16, 255, 5, 0xFF, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, 16, -1, 5, 0xFF, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, 16, 511, 5, 0xFF, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, 16, 0x141, 5, 0x41, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, 16, -256, 5, 0x00, kWritten, kWritten)
CMDLINK_FILL_ROW(kD + 3, 16, 255, 5, 0xFF, kWritten, kWritten)

// Count 0 is done, even with destination size 0, but not with a null destination.
CMDLINK_FILL_ROW(kD, 16, 0x41, 0, 0, kDone, kDone)
CMDLINK_FILL_ROW(kD, 0, 0x41, 0, 0, kDone, kDone)
CMDLINK_FILL_ROW(kNull, 0, 0x41, 0, 0, kRange, kRange) // size is tested before the pointer
CMDLINK_FILL_ROW(kNull, 16, 0x41, 0, 0, kInval, kInval)

// Refusals: size, then destination, then count.
CMDLINK_FILL_ROW(kD, 0, 0x41, 1, 0, kRange, kRange)
CMDLINK_FILL_ROW(kNull, 0, 0x41, 1, 0, kRange, kRange)
CMDLINK_FILL_ROW(kNull, 16, 0x41, 8, 0, kInval, kInval)
CMDLINK_FILL_ROW(kNull, 16, 0x41, 17, 0, kInval, kInval)
CMDLINK_FILL_ROW(kD, 16, 0x41, 17, 0x41, kRangeCleared, kRangeCleared) // cleared to the value, not 0
CMDLINK_FILL_ROW(kD, 16, 0x141, 17, 0x41, kRangeCleared, kRangeCleared)
CMDLINK_FILL_ROW(kD, 16, -1, 17, 0xFF, kRangeCleared, kRangeCleared)
CMDLINK_FILL_ROW(kD, 1, 0x41, 2, 0x41, kRangeCleared, kRangeCleared)
CMDLINK_FILL_ROW(kD, 40, 0x41, SIZE_MAX, 0x41, kRangeCleared, kRangeCleared)

// The size bound, skipped by the Tc variant for a fill it carries out.
CMDLINK_FILL_ROW(kD, SEC_MAX_LEN, 0x41, 40, 0x41, kWritten, kWritten)
CMDLINK_FILL_ROW(kD, kBigSize, 0x41, 40, 0x41, kRange, kWritten)
CMDLINK_FILL_ROW(kD, kBigSize, 0x41, 8, 0x41, kRange, kWritten)
CMDLINK_FILL_ROW(kD, SIZE_MAX, 0x41, 8, 0x41, kRange, kWritten)
CMDLINK_FILL_ROW(kD, kBigSize, 0x41, 0, 0, kRange, kDone)
CMDLINK_FILL_ROW(kNull, kBigSize, 0x41, 40, 0, kRange, kRange)
CMDLINK_FILL_ROW(kD, kBigSize, 0x41, kBigSize + 1, 0, kRange, kRange)
#undef CMDLINK_FILL_ROW
#endif
