// The text strerror gives for an errno value as a string, from the
// libraries' own ErrnoText; and the message for a failed call built from it.
#ifndef CMDLINK_TOOLS_COMMON_ERRNO_TEXT_H
#define CMDLINK_TOOLS_COMMON_ERRNO_TEXT_H

#include <cerrno>
#include <string>

#include "../../src/posix/system_calls.h"

namespace cmdlink::tools {

inline std::string ErrnoText(int error)
{
    return posix::ErrnoText().Of(error);
}

// "what: " and the text of errno, for the call that has just failed.
inline std::string ErrnoMessage(const std::string &what)
{
    return what + ": " + ErrnoText(errno);
}

} // namespace cmdlink::tools

#endif
