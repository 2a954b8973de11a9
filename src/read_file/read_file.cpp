// ReadFile: a whole regular file into one NUL-terminated malloc buffer.
#include "cmdlink/read_file.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/system_calls.h"

using cmdlink::posix::CloseKeepingErrno;

extern "C" char *ReadFile(const char *path, uint32_t *length)
{
    if (path == nullptr || length == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; the
    // type check below turns such a file away before anything is read.
    const int fd = cmdlink::posix::RetryOnInterrupt(
        [path] { return open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    if (static_cast<unsigned long long>(st.st_size) > UINT32_MAX) {
        close(fd);
        errno = EFBIG;
        return nullptr;
    }
    const auto size = static_cast<size_t>(st.st_size);
    auto *data = static_cast<char *>(std::malloc(size + 1));
    if (data == nullptr) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    // The size seen by fstat bounds the read; a file that shrinks meanwhile
    // reports what was there.
    const ssize_t got =
        cmdlink::posix::ReadWhole(data, size, [fd](char *at, size_t most) { return read(fd, at, most); });
    if (got < 0) {
        CloseKeepingErrno(fd);
        std::free(data);
        return nullptr;
    }
    close(fd);
    data[got] = '\0';
    *length = static_cast<uint32_t>(got);
    return data;
}
