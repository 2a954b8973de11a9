// Declarations shared inside the library by the checked copy and fill and
// their callers.
#ifndef CMDLINK_SRC_CHECKED_CHECKED_INTERNAL_H
#define CMDLINK_SRC_CHECKED_CHECKED_INTERNAL_H

#include <cstddef>

#include "cmdlink/checked.h"

#define CMDLINK_HIDDEN __attribute__((visibility("hidden")))

// Classifies a copy that memcpy_s or a fast-path copy did not carry out
// (CopyAccepted refused it), does the clearing its result code calls for,
// and returns that code. Kept out of line so the success paths stay short.
extern "C" CMDLINK_HIDDEN int SecMemcpyError(void *dest, size_t destMax, const void *src, size_t count);

namespace cmdlink::checked {

// The refusal rules of memset_s, shared with the fast-path fills: called
// only once a fill has failed its acceptance test (FillAccepted).
CMDLINK_HIDDEN int MemsetError(void *dest, size_t destMax, int c);

// Hidden aliases of the exported copy and fill. Calls from inside the
// library use these: they bind when the library is linked, so a program
// that defines its own memcpy_s or memset_s cannot take over the library's
// calls.
CMDLINK_HIDDEN int MemcpyLocal(void *dest, size_t destMax, const void *src, size_t count);
CMDLINK_HIDDEN int MemsetLocal(void *dest, size_t destMax, int c, size_t count);

} // namespace cmdlink::checked

#endif
