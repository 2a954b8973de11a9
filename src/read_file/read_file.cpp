// ReadFile: a whole regular file into one NUL-terminated malloc buffer.
#include "cmdlink/read_file.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes without disturbing the errno that explains a failure.
void CloseKeepingErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
}

} // namespace

extern "C" char *ReadFile(const char *path, uint32_t *length)
{
    if (path == nullptr || length == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; the
    // type check below turns such a file away before anything is read.
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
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
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            CloseKeepingErrno(fd);
            std::free(data);
            return nullptr;
        }
    }
    close(fd);
    data[got] = '\0';
    *length = static_cast<uint32_t>(got);
    return data;
}
