// sprintf_s and vsprintf_s: the checked entry points over the format engine.
#include "format_internal.h"

namespace {

// The checks and the outcome both entry points share; Format runs the
// engine once the arguments are known to be sound.
template <typename Format>
[[gnu::always_inline]] inline int CheckedFormat(char *strDest, size_t destMax, const char *format, Format run)
{
    if (__builtin_expect(destMax - 1 < SEC_MAX_LEN && strDest != nullptr && format != nullptr, 1)) {
        const int result = run();
        if (__builtin_expect(result >= 0, 1)) {
            return result;
        }
        strDest[0] = '\0'; // truncated and invalid alike: never a shortened string
        return -1;
    }
    if (strDest != nullptr && destMax - 1 < SEC_MAX_LEN) {
        strDest[0] = '\0'; // the format is the null one
    }
    return -1;
}

} // namespace

extern "C" int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    return CheckedFormat(strDest, destMax, format,
                         [&] { return cmdlink::format::FormatUnchecked(strDest, destMax, format, argList); });
}

extern "C" int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
{
    // The list is this function's own: the engine may advance it.
    va_list args;
    va_start(args, format);
    const int result = CheckedFormat(strDest, destMax, format, [&] {
        return cmdlink::format::FormatInPlace(strDest, destMax, format, &args);
    });
    va_end(args);
    return result;
}
