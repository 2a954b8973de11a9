/*
 * The six exported copies and fills, defined by the test program itself:
 * each counts the call and passes it on to the library's own function. The
 * program is not linked with the library; it loads the library as built
 * (CMDLINK_LIBRARY_PATH) and looks the functions up there.
 */
#include "cmdlink/checked.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "counted_exports.h"

typedef int (*CopyFunction)(void *, size_t, const void *, size_t);
typedef int (*FillFunction)(void *, size_t, int, size_t);

static int calls; /* one thread only */

static void *Library(const char *name)
{
    static void *library;
    void *function;
    if (library == NULL) {
        library = dlopen(CMDLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    }
    function = library == NULL ? NULL : dlsym(library, name);
    if (function == NULL) {
        abort();
    }
    return function;
}

int CountedExportCalls(void)
{
    return calls;
}

/* ISO C has no conversion between object and function pointers; POSIX's
 * dlsym makes one, through memory. */
#define COUNTED_COPY_(name)                                             \
    int name(void *dest, size_t destMax, const void *src, size_t count) \
    {                                                                   \
        void *address = Library(#name);                                 \
        CopyFunction function;                                          \
        memcpy(&function, &address, sizeof function);                   \
        ++calls;                                                        \
        return function(dest, destMax, src, count);                     \
    }
#define COUNTED_FILL_(name)                                   \
    int name(void *dest, size_t destMax, int c, size_t count) \
    {                                                         \
        void *address = Library(#name);                       \
        FillFunction function;                                \
        memcpy(&function, &address, sizeof function);         \
        ++calls;                                              \
        return function(dest, destMax, c, count);             \
    }

COUNTED_COPY_(memcpy_s)
COUNTED_COPY_(memcpy_sOptAsm)
COUNTED_COPY_(memcpy_sOptTc)
COUNTED_FILL_(memset_s)
COUNTED_FILL_(memset_sOptAsm)
COUNTED_FILL_(memset_sOptTc)
