// The loops of inline_loop.h as a caller writes them without the inline
// interface: memcpy and memset, which the compiler expands into moves, and
// the exported checked functions.
#include <cstring>

#include "cmdlink/checked.h"
#include "inline_loop.h"

namespace cmdlink::bench::inline_loop {

int CopyNamesMemcpy(Record *records, const Name *names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(records[i].name, names[i].text, sizeof names[i].text);
    }
    return 0;
}

int ClearNamesMemset(Record *records, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        std::memset(records[i].name, 0, sizeof records[i].name);
    }
    return 0;
}

int CopyNamesExported(Record *records, const Name *names, size_t count)
{
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        rc |= memcpy_s(records[i].name, sizeof records[i].name, names[i].text, sizeof names[i].text);
    }
    return rc;
}

int ClearNamesExported(Record *records, size_t count)
{
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        rc |= memset_s(records[i].name, sizeof records[i].name, 0, sizeof records[i].name);
    }
    return rc;
}

} // namespace cmdlink::bench::inline_loop
