// Small helpers around POSIX calls, shared by the libraries and the tools:
// repeating a call that a signal interrupted, reading a whole record or
// file, closing on an error path, and the text of an errno value.
#ifndef CMDLINK_SRC_POSIX_SYSTEM_CALLS_H
#define CMDLINK_SRC_POSIX_SYSTEM_CALLS_H

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <sys/types.h>
#include <unistd.h>

namespace cmdlink::posix {

// Calls call() again for as long as it fails with EINTR: a signal handler
// installed without SA_RESTART must not turn into a failure. call returns
// a system call's result, -1 (or any negative value) meaning failure with
// errno set; that result is returned.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call())
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Calls readSome(at, most), a read or receive of up to most bytes, until
// size bytes came or the stream or file ended. Returns the bytes read
// (fewer than size at the end), or -1 when a read failed, errno then
// being its.
template <typename ReadSome>
ssize_t ReadWhole(char *data, size_t size, ReadSome readSome)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = RetryOnInterrupt([&] { return readSome(data + got, size - got); });
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Closes without disturbing the errno that explains a failure.
inline void CloseKeepingErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
}

// The text strerror gives for an errno value, kept in this object:
// strerror's own buffer may be shared between threads.
class ErrnoText {
public:
    const char *Of(int error) { return Result(strerror_r(error, text_, sizeof text_)); }

private:
    // The GNU strerror_r returns the text, which need not be in text_; the
    // POSIX one returns 0 once it has filled text_.
    static const char *Result(const char *text) { return text; }
    const char *Result(int rc) const { return rc == 0 ? text_ : "Unknown error"; }

    char text_[128];
};

} // namespace cmdlink::posix

#endif
