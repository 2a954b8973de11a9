/*
 * The six exported copies and fills as inline_tables.c sees them: this
 * program defines them itself (counted_exports.c), each counting the call
 * and passing it on to the library's own, which it loads.
 */
#ifndef CMDLINK_TESTS_CHECKED_COUNTED_EXPORTS_H
#define CMDLINK_TESTS_CHECKED_COUNTED_EXPORTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls of the six functions that this program has made so far. */
int CountedExportCalls(void);

#ifdef __cplusplus
}
#endif

#endif
