// SecVsnprintfImpl: the format engine over a va_list.
#include "format_internal.h"
#include "parser.h"
#include "va_list_args.h"

using cmdlink::checked::SecFormatParser;
using cmdlink::checked::SecVaListArgs;

extern "C" int SecVsnprintfInPlace(char *dest, size_t destMax, const char *format, va_list *argList)
{
    SecFormatParser<SecVaListArgs> parser(dest, static_cast<int>(destMax), argList);
    return parser.Run(format);
}

extern "C" int SecVsnprintfUnchecked(char *dest, size_t destMax, const char *format, va_list argList)
{
    va_list copy;
    va_copy(copy, argList);
    const int result = SecVsnprintfInPlace(dest, destMax, format, &copy);
    va_end(copy);
    return result;
}

extern "C" int SecVsnprintfImpl(char *dest, size_t destMax, const char *format, va_list argList)
{
    if (dest == nullptr || format == nullptr || destMax == 0 || destMax > SEC_MAX_LEN) {
        return SEC_PRINTF_INVALID;
    }
    return SecVsnprintfUnchecked(dest, destMax, format, argList);
}
