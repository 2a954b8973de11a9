// A caller's loop over records, the same loop written three ways for the
// "inline interface" table of bench_checked: with memcpy or memset, which
// the compiler expands inline, and with the exported checked functions
// (caller_loop.cpp); and with the checked functions through the inline
// interface (inline_loop.cpp, built with CMDLINK_INLINE_CHECKED).
#ifndef CMDLINK_BENCH_INLINE_LOOP_H
#define CMDLINK_BENCH_INLINE_LOOP_H

#include <cstddef>
#include <cstdint>

namespace cmdlink::bench::inline_loop {

constexpr size_t kNameSize = 24;
constexpr size_t kRecords = 256;

struct Name {
    char text[kNameSize];
};

// The names land in records of another layout, so that no loop turns into
// one copy of the whole array.
struct Record {
    uint32_t id;
    char name[kNameSize];
    uint32_t flags;
};

// Each copies names[i] into records[i].name, or clears records[i].name,
// for every i below count, and returns the result codes or'ed together.
int CopyNamesMemcpy(Record *records, const Name *names, size_t count);
int CopyNamesInline(Record *records, const Name *names, size_t count);
int CopyNamesExported(Record *records, const Name *names, size_t count);
int ClearNamesMemset(Record *records, size_t count);
int ClearNamesInline(Record *records, size_t count);
int ClearNamesExported(Record *records, size_t count);

// The loops themselves, for a copy or fill with memcpy_s's or memset_s's
// parameters: each file instantiates them with the functions it sees.
template <auto Copy>
[[gnu::always_inline]] inline int CopyNames(Record *records, const Name *names, size_t count)
{
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        rc |= Copy(records[i].name, sizeof records[i].name, names[i].text, sizeof names[i].text);
    }
    return rc;
}

template <auto Fill>
[[gnu::always_inline]] inline int ClearNames(Record *records, size_t count)
{
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        rc |= Fill(records[i].name, sizeof records[i].name, 0, sizeof records[i].name);
    }
    return rc;
}

} // namespace cmdlink::bench::inline_loop

#endif
