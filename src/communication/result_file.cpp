// Resolving, reading and removing a result file below the result-file
// directory.
#include "result_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cmdlink/communication.h"
#include "posix/system_calls.h"
#include "result_path.h"

namespace cmdlink::communication {
namespace {

using posix::CloseKeepingErrno;
using posix::ReadWhole;
using posix::RetryOnInterrupt;

// A path fits the record's field, terminator included.
constexpr size_t kPathRoom = sizeof(CommunicationMessage::path);

int OpenatRetrying(int directory, const char *name, int flags)
{
    return RetryOnInterrupt([=] { return openat(directory, name, flags); });
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The one kind of entry that is read: a regular file with no other name,
// on the directory's own file system.
bool IsPlainFile(const struct stat &st, dev_t device)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == device;
}

// One directory below directory, itself not a link, on device.
int OpenSubdirectory(int directory, const char *name, dev_t device)
{
    const int fd = OpenatRetrying(directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1; // a link: ENOTDIR, as O_PATH | O_NOFOLLOW opens the link itself
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != device) {
        close(fd);
        errno = EXDEV; // a mount point
        return -1;
    }
    return fd;
}

// The directory that relative (components separated by '/', overwritten
// here) names below base, one openat per component; base itself when
// nothing but "." and empty components are left. -1 with errno set when a
// component is no directory, a link or a mount point.
int WalkBelow(int base, char *relative, dev_t device)
{
    int directory = base;
    for (char *component = relative;;) {
        char *end = component;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        const bool last = *end == '\0';
        *end = '\0';
        if (*component != '\0' && std::strcmp(component, ".") != 0) {
            const int next = std::strcmp(component, "..") == 0
                                 ? (errno = EXDEV, -1)
                                 : OpenSubdirectory(directory, component, device);
            if (directory != base) {
                CloseKeepingErrno(directory);
            }
            if (next < 0) {
                return -1;
            }
            directory = next;
        }
        if (last) {
            return directory;
        }
        component = end + 1;
    }
}

#if defined(__BIONIC__)
// Android's seccomp policy for app processes traps system calls that
// bionic does not wrap, openat2 among them, with SIGSYS rather than ENOSYS:
// there the walk is the only way.
int OpenBelow(int base, char *relative, dev_t device, Resolution)
{
    return WalkBelow(base, relative, device);
}
#else
// The kernel's interface of openat2, which not every C library wraps.
struct OpenHow {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};
constexpr uint64_t kResolveNoXdev = 0x01;
constexpr uint64_t kResolveNoMagicLinks = 0x02;
constexpr uint64_t kResolveNoSymlinks = 0x04;
constexpr uint64_t kResolveBeneath = 0x08;
#if defined(SYS_openat2)
constexpr long kOpenat2 = SYS_openat2;
#else
constexpr long kOpenat2 = 437; // the same number on every architecture
#endif

// openat2 with every RESOLVE_ restriction, or WalkBelow where the kernel
// lacks it (ENOSYS) or a sandbox refuses it (EPERM).
int OpenBelow(int base, char *relative, dev_t device, Resolution resolution)
{
    if (resolution == Resolution::kWalk) {
        return WalkBelow(base, relative, device);
    }
    OpenHow how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = kResolveBeneath | kResolveNoSymlinks | kResolveNoMagicLinks | kResolveNoXdev;
    const char *const path = *relative != '\0' ? relative : ".";
    // EAGAIN: a rename elsewhere raced the lookup; try again a few times.
    constexpr int kAttempts = 8;
    long fd = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fd = RetryOnInterrupt([&] { return syscall(kOpenat2, base, path, &how, sizeof how); });
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        return WalkBelow(base, relative, device);
    }
    return static_cast<int>(fd);
}
#endif

} // namespace

int ResultDirectory::Open() const
{
    return OpenatRetrying(at_, name_, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

ResultFile::~ResultFile()
{
    if (file_ >= 0) {
        close(file_);
    }
    if (directory_ >= 0) {
        close(directory_);
    }
}

bool ResultFile::Open(const char *path, ResultDirectory directory, Resolution resolution)
{
    // Split what follows the directory into the parent's relative path and
    // the last component; a path ending in '/' names a directory.
    const char *const rest = path + kResultDirectory.size();
    const size_t restLength = strnlen(rest, kPathRoom);
    if (restLength >= kPathRoom) {
        errno = ENAMETOOLONG;
        return false;
    }
    const char *const lastSlash = std::strrchr(rest, '/');
    if (lastSlash == nullptr || lastSlash[1] == '\0') {
        errno = EISDIR;
        return false;
    }
    char relative[kPathRoom];
    size_t start = 0;
    while (rest + start < lastSlash && rest[start] == '/') {
        ++start; // relative to the directory, never absolute
    }
    const auto relativeLength = static_cast<size_t>(lastSlash - rest) - start;
    std::memcpy(relative, rest + start, relativeLength);
    relative[relativeLength] = '\0';

    const int base = directory.Open();
    if (base < 0) {
        return false;
    }
    struct stat baseStat {};
    if (fstat(base, &baseStat) != 0) {
        CloseKeepingErrno(base);
        return false;
    }
    const int parent = OpenBelow(base, relative, baseStat.st_dev, resolution);
    if (parent != base) {
        CloseKeepingErrno(base);
    }
    if (parent < 0) {
        return false;
    }
    directory_ = parent;
    name_ = lastSlash + 1;

    // Looked at without opening it for reading first, so that a FIFO or a
    // device is refused before anything opens it.
    const int probe = OpenatRetrying(directory_, name_, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) {
        return false;
    }
    struct stat probed {};
    const bool plain = fstat(probe, &probed) == 0 && IsPlainFile(probed, baseStat.st_dev);
    close(probe);
    if (!plain) {
        errno = S_ISLNK(probed.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    const int fd =
        OpenatRetrying(directory_, name_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The entry may have been swapped since the probe.
    if (fstat(fd, &opened_) != 0 || !IsPlainFile(opened_, baseStat.st_dev) || !SameFile(opened_, probed)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    file_ = fd;
    return true;
}

ssize_t ResultFile::Read(char *data, size_t most)
{
    return ReadWhole(data, most, [this](char *at, size_t count) { return read(file_, at, count); });
}

void ResultFile::Remove()
{
    if (file_ < 0) {
        return;
    }
    struct stat now {};
    if (fstatat(directory_, name_, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened_)) {
        unlinkat(directory_, name_, 0);
    }
}

} // namespace cmdlink::communication
