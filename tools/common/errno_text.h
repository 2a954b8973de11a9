// The text strerror gives for an errno value, made without strerror's
// buffer, which the C library may share between threads; and the message
// for a failed call built from it.
#ifndef CMDLINK_TOOLS_COMMON_ERRNO_TEXT_H
#define CMDLINK_TOOLS_COMMON_ERRNO_TEXT_H

#include <cerrno>
#include <cstring>
#include <string>

namespace cmdlink::tools {

namespace detail {

// The GNU strerror_r returns the text, which need not be in the buffer;
// the POSIX one returns 0 once it has filled the buffer.
inline const char *ErrnoTextOf(const char *text, const char *)
{
    return text;
}
inline const char *ErrnoTextOf(int rc, const char *buffer)
{
    return rc == 0 ? buffer : "Unknown error";
}

} // namespace detail

inline std::string ErrnoText(int error)
{
    char buffer[128];
    return detail::ErrnoTextOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

// "what: " and the text of errno, for the call that has just failed.
inline std::string ErrnoMessage(const std::string &what)
{
    return what + ": " + ErrnoText(errno);
}

} // namespace cmdlink::tools

#endif
