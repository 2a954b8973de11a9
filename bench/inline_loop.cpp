// The loops of inline_loop.h through the inline interface: this file alone
// includes the library's header with CMDLINK_INLINE_CHECKED defined, so
// memcpy_s and memset_s here are its static inline wrappers.
#define CMDLINK_INLINE_CHECKED
#include "inline_loop.h"

#include "cmdlink/checked.h"

namespace cmdlink::bench::inline_loop {

int CopyNamesInline(Record *records, const Name *names, size_t count)
{
    return CopyNames<&memcpy_s>(records, names, count);
}

int ClearNamesInline(Record *records, size_t count)
{
    return ClearNames<&memset_s>(records, count);
}

} // namespace cmdlink::bench::inline_loop
