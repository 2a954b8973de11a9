// SecVsnprintfImpl: the format engine over a va_list.
#include "format_internal.h"
#include "parser.h"
#include "va_list_args.h"

namespace cmdlink::format {

int FormatInPlace(char *dest, size_t destMax, const char *format, va_list *argList)
{
    // The cast to int relies on destMax being at most SEC_MAX_LEN, which callers check first.
    Parser<VaListArgs> parser(dest, static_cast<int>(destMax), argList);
    return parser.Run(format);
}

int FormatUnchecked(char *dest, size_t destMax, const char *format, va_list argList)
{
    // Where va_list is an array type, the parameter has decayed to a pointer and &argList would
    // not be a va_list *; a local copy gives the parser a real one to advance.
    va_list copy;
    va_copy(copy, argList);
    const int result = FormatInPlace(dest, destMax, format, &copy);
    va_end(copy);
    return result;
}

} // namespace cmdlink::format

extern "C" int SecVsnprintfImpl(char *dest, size_t destMax, const char *format, va_list argList)
{
    // A refusal leaves dest untouched, whereas vsprintf_s empties a usable buffer when format is
    // null.
    if (dest == nullptr || format == nullptr || destMax == 0 || destMax > SEC_MAX_LEN) {
        return SEC_PRINTF_INVALID;
    }
    return cmdlink::format::FormatUnchecked(dest, destMax, format, argList);
}
