/* With CMDLINK_PRINTF_CHECK, a format that does not match its arguments
 * does not build under -Werror=format. */
#include "cmdlink/checked.h"

int Mismatch(char *dest, size_t size, const char *text)
{
    return sprintf_s(dest, size, "%d", text);
}
