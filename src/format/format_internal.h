// Declarations shared inside the library by the format engine's units.
#ifndef CMDLINK_SRC_FORMAT_FORMAT_INTERNAL_H
#define CMDLINK_SRC_FORMAT_FORMAT_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cwchar>

#include "checked/checked_internal.h"

// Formats one floating value (the width, precision and value that format
// asks for follow it) into buffer, which owns bufferSize bytes, with the
// platform's vsnprintf; returns vsnprintf's result. A result of bufferSize
// or more means the text did not fit.
extern "C" CMDLINK_HIDDEN int SecFormatFloat(char *buffer, size_t bufferSize, const char *format, ...);

namespace cmdlink::format {

// The format engine without the argument checks of SecVsnprintfImpl:
// dest non-null, format non-null, destMax from 1 to SEC_MAX_LEN. Works on its
// own copy of argList.
CMDLINK_HIDDEN int FormatUnchecked(char *dest, size_t destMax, const char *format, va_list argList);

// FormatUnchecked on *argList itself, which it advances: for callers that
// own the list, which then need no copy of it.
CMDLINK_HIDDEN int FormatInPlace(char *dest, size_t destMax, const char *format, va_list *argList);

// Hidden alias of the exported wctomb: the engine converts wide characters
// with the library's own, whatever a program defines under that name.
CMDLINK_HIDDEN int WctombLocal(char *s, wchar_t wc) noexcept;

} // namespace cmdlink::format

#endif
