// The loops of inline_loop.h through the inline interface: this file alone
// includes the library's header with CMDLINK_INLINE_CHECKED defined.
#define CMDLINK_INLINE_CHECKED
#include "inline_loop.h"

#include "cmdlink/checked.h"

namespace cmdlink::bench::inline_loop {

int CopyNamesInline(Record *records, const Name *names, size_t count)
{
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        rc |= memcpy_s(records[i].name, sizeof records[i].name, names[i].text, sizeof names[i].text);
    }
    return rc;
}

int ClearNamesInline(Record *records, size_t count)
{
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        rc |= memset_s(records[i].name, sizeof records[i].name, 0, sizeof records[i].name);
    }
    return rc;
}

} // namespace cmdlink::bench::inline_loop
