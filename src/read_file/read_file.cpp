// ReadFile: a whole regular file into one NUL-terminated malloc buffer.
// Below /dev/communication it is confined as the communication client is:
// no link, no mount crossed, a regular file with one link.
#include "cmdlink/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "communication/result_file.h"
#include "communication/result_path.h"
#include "posix/system_calls.h"
#include "read_file_internal.h"

namespace cmdlink::read_file {
namespace {

using communication::kResultDirectory;
using posix::CloseKeepingErrno;
using posix::RetryOnInterrupt;

// The result-file directory or a path below it, by the path's text.
bool NamesResultDirectory(std::string_view path)
{
    return path.starts_with(kResultDirectory) &&
           (path.size() == kResultDirectory.size() || path[kResultDirectory.size()] == '/');
}

// The file that handle (O_PATH) names, read whole. It is opened for
// reading only once it is known to be a regular file, and through the
// handle itself (its /proc/self/fd link, which reopens the same file, by
// no name that could have been swapped meanwhile): a FIFO or a device is
// never opened. Without /proc nothing is read.
char *ReadHandle(int handle, uint32_t *length)
{
    struct stat checked {};
    if (fstat(handle, &checked) != 0) {
        return nullptr;
    }
    if (!S_ISREG(checked.st_mode)) {
        errno = S_ISLNK(checked.st_mode) ? ELOOP : EINVAL;
        return nullptr;
    }
    char self[40];
    if (std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle) >= static_cast<int>(sizeof self)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const int fd = RetryOnInterrupt([&] { return open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino || !S_ISREG(st.st_mode) ||
        st.st_size < 0) {
        close(fd);
        errno = EINVAL; // not the file that was checked: /proc is not what it seems
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > kLargestFile) {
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
        posix::ReadWhole(data, size, [fd](char *at, size_t most) { return read(fd, at, most); });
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

} // namespace

char *ReadFileBelow(const char *path, uint32_t *length, communication::ResultDirectory results)
{
    if (path == nullptr || length == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (NamesResultDirectory(path)) {
        if (!communication::IsResultPathAllowed(path)) {
            errno = EXDEV; // ".." would leave the directory
            return nullptr;
        }
        communication::ResultFile file;
        if (!file.Open(path, results)) {
            return nullptr;
        }
        return ReadHandle(file.Handle(), length);
    }
    const int handle = RetryOnInterrupt([path] { return open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (handle < 0) {
        return nullptr;
    }
    char *data = ReadHandle(handle, length);
    CloseKeepingErrno(handle);
    return data;
}

} // namespace cmdlink::read_file

extern "C" char *ReadFile(const char *path, uint32_t *length)
{
    return cmdlink::read_file::ReadFileBelow(path, length, cmdlink::communication::ResultDirectory::Fixed());
}
