// sprintf_s and vsprintf_s: the checked entry points over the format engine.
#include "checked_internal.h"

extern "C" int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    if (__builtin_expect(destMax - 1 < SEC_MAX_LEN && strDest != nullptr && format != nullptr, 1)) {
        const int result = SecVsnprintfUnchecked(strDest, destMax, format, argList);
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

extern "C" int SecVsprintfLocal(char *strDest, size_t destMax, const char *format, va_list argList)
    __attribute__((alias("vsprintf_s")));

extern "C" int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = SecVsprintfLocal(strDest, destMax, format, args);
    va_end(args);
    return result;
}
