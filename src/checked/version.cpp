// The library's version query.
#include "checked_internal.h"

namespace {

// Answers the version query from constants; the number is optional, and callers must not free the
// static text.
constexpr unsigned short kVersionNumber = 0x0509;
constexpr char kVersionText[] = "Ostra Vorda V100R001C01SPC009B003";

} // namespace

extern "C" const char *GetQvVordaVersion(unsigned short *version)
{
    if (version != nullptr) {
        *version = kVersionNumber;
    }
    return kVersionText;
}
