// Declarations shared inside the library by the checked functions and their
// callers.
#ifndef CMDLINK_SRC_CHECKED_CHECKED_INTERNAL_H
#define CMDLINK_SRC_CHECKED_CHECKED_INTERNAL_H

#include <cstdarg>
#include <cstddef>

#include "cmdlink/checked.h"

#define CMDLINK_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

// Classifies a copy that memcpy_s or a fast-path copy did not carry out,
// does the clearing its result code calls for, and returns that code. Kept
// out of line so the success paths stay short.
CMDLINK_HIDDEN int SecMemcpyError(void *dest, size_t destMax, const void *src, size_t count);

// The refusal rules of memset_s, shared with the fast-path fills: called
// only once a fill has failed its acceptance test.
CMDLINK_HIDDEN int SecMemsetError(void *dest, size_t destMax, int c);

// Hidden aliases of the exported copy and fill. Calls from inside the
// library use these: they bind when the library is linked, so a program
// that defines its own memcpy_s or memset_s cannot take over the library's
// calls.
CMDLINK_HIDDEN int SecMemcpyLocal(void *dest, size_t destMax, const void *src, size_t count);
CMDLINK_HIDDEN int SecMemsetLocal(void *dest, size_t destMax, int c, size_t count);

// The format engine without the argument checks of SecVsnprintfImpl:
// dest non-null, format non-null, destMax from 1 to SEC_MAX_LEN. Works on its
// own copy of argList.
CMDLINK_HIDDEN int SecVsnprintfUnchecked(char *dest, size_t destMax, const char *format, va_list argList);

// SecVsnprintfUnchecked on *argList itself, which it advances: for callers
// that own the list. Copying a list just made by va_start costs a stalled
// load on x86-64 (one wide load of three narrower, unfinished stores).
CMDLINK_HIDDEN int SecVsnprintfInPlace(char *dest, size_t destMax, const char *format, va_list *argList);

// Hidden alias of the exported wctomb: the engine converts wide characters
// with the library's own, whatever a program defines under that name.
CMDLINK_HIDDEN int SecWctombLocal(char *s, wchar_t wc) noexcept;

// Formats one floating value (the width, precision and value that format
// asks for follow it) into buffer, which owns bufferSize bytes, with the
// platform's vsnprintf; returns vsnprintf's result. A result of bufferSize
// or more means the text did not fit.
CMDLINK_HIDDEN int SecFormatFloat(char *buffer, size_t bufferSize, const char *format, ...);

// SecFormatFloat for a double whose format is '%', at most a precision in
// digits, and the conversion letter: on glibc through strfromd, which
// takes that format and formats as vsnprintf would, only sooner.
CMDLINK_HIDDEN int SecFormatPlainDouble(char *buffer, size_t bufferSize, const char *format, double value);

} // extern "C"

#endif
