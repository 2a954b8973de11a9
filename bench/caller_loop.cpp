// The loops of inline_loop.h as a caller writes them without the inline
// interface: memcpy and memset, which the compiler expands into moves, and
// the exported checked functions.
#include <cstring>

#include "cmdlink/checked.h"
#include "inline_loop.h"

namespace cmdlink::bench::inline_loop {

namespace {

[[gnu::always_inline]] inline int Memcpy(void *dest, size_t, const void *src, size_t count)
{
    std::memcpy(dest, src, count);
    return 0;
}

[[gnu::always_inline]] inline int Memset(void *dest, size_t, int c, size_t count)
{
    std::memset(dest, c, count);
    return 0;
}

} // namespace

int CopyNamesMemcpy(Record *records, const Name *names, size_t count)
{
    return CopyNames<&Memcpy>(records, names, count);
}

int CopyNamesExported(Record *records, const Name *names, size_t count)
{
    return CopyNames<&memcpy_s>(records, names, count);
}

int ClearNamesMemset(Record *records, size_t count)
{
    return ClearNames<&Memset>(records, count);
}

int ClearNamesExported(Record *records, size_t count)
{
    return ClearNames<&memset_s>(records, count);
}

} // namespace cmdlink::bench::inline_loop
