/*
 * Stands in for the six exported copy and fill functions, counting calls on their way to the real
 * library. Each definition passes its own name and arguments to a counting helper, which raises
 * the shared total, looks that name up in the loaded library and returns its result code
 * unchanged. Pointers handed out for direct use bypass the total.
 */
#include "exported_calls.h"

#include <dlfcn.h>

#include <cstdlib>

namespace cmdlink::test::exported_calls {

namespace {

int calls = 0; // one thread only

// The library's own definition. The program is not linked with the
// library, whose six functions it defines itself; it loads the library as
// built (CMDLINK_LIBRARY_PATH) and looks the functions up there.
void *Library(const char *name)
{
    // Opened on first use and never closed, so pointers already returned stay valid.
    static void *const library = dlopen(CMDLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // The lookup must go through this handle: a global search could find this program's own
    // definition, and the forwarding would recurse without end.
    void *function = library == nullptr ? nullptr : dlsym(library, name);
    if (function == nullptr) {
        std::abort();
    }
    return function;
}

int CountedCopy(const char *name, void *dest, size_t destMax, const void *src, size_t count)
{
    // Counted before forwarding, so refused calls count too.
    ++calls;
    return LibraryCopy(name)(dest, destMax, src, count);
}

int CountedFill(const char *name, void *dest, size_t destMax, int c, size_t count)
{
    ++calls;
    return LibraryFill(name)(dest, destMax, c, count);
}

} // namespace

// Never reset, so callers compare two readings: 5 before and 6 after means one call.
int Count()
{
    return calls;
}

CopyFunction LibraryCopy(const char *name)
{
    return reinterpret_cast<CopyFunction>(Library(name));
}

FillFunction LibraryFill(const char *name)
{
    return reinterpret_cast<FillFunction>(Library(name));
}

} // namespace cmdlink::test::exported_calls

using cmdlink::test::exported_calls::CountedCopy;
using cmdlink::test::exported_calls::CountedFill;

extern "C" int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    return CountedCopy("memcpy_s", dest, destMax, src, count);
}

extern "C" int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count)
{
    return CountedCopy("memcpy_sOptAsm", dest, destMax, src, count);
}

extern "C" int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count)
{
    return CountedCopy("memcpy_sOptTc", dest, destMax, src, count);
}

extern "C" int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    return CountedFill("memset_s", dest, destMax, c, count);
}

extern "C" int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count)
{
    return CountedFill("memset_sOptAsm", dest, destMax, c, count);
}

extern "C" int memset_sOptTc(void *dest, size_t destMax, int c, size_t count)
{
    return CountedFill("memset_sOptTc", dest, destMax, c, count);
}
