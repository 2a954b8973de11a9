/* With CMDLINK_PRINTF_CHECK, correct calls build warning-free; without it,
 * so do the engine's own extensions. */
#include "cmdlink/checked.h"

int Correct(char *dest, size_t size, int value, const char *text)
{
    int n = sprintf_s(dest, size, "%d: %s", value, text);
#if !defined(CMDLINK_PRINTF_CHECK)
    n += sprintf_s(dest, size, "%I64d %S", (long long)value, L"wide");
#endif
    return n;
}
