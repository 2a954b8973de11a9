// wctomb and mbtowc: thin wrappers over the restartable conversions with a
// null state (the platform's internal one).
#include <cstdlib>
#include <cwchar>

#include "format_internal.h"

// Defined to match the C library's declarations, so they take their
// exception directive from <stdlib.h>.
extern "C" CMDLINK_API int wctomb(char *s, wchar_t wchar)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): as the C library's wctomb, it converts with the shared state
    return static_cast<int>(wcrtomb(s, wchar, nullptr));
}

extern "C" CMDLINK_API int mbtowc(wchar_t *pwc, const char *s, size_t n)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): as the C library's mbtowc, it converts with the shared state
    return static_cast<int>(mbrtowc(pwc, s, n, nullptr));
}

namespace cmdlink::format {

int WctombLocal(char *s, wchar_t wc) noexcept __attribute__((alias("wctomb")));

} // namespace cmdlink::format
