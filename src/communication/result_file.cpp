// Resolving, checking and removing a result file below the result-file
// directory.
#include "result_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

// The kernel's statx record and flags, declared here: not every C library
// declares them (musl before 1.2.5), nor wraps the call (bionic before API
// level 30), and the layout is the kernel's, the same everywhere.
struct StatxTimestamp {
    int64_t seconds;
    uint32_t nanoseconds;
    int32_t reserved;
};
struct KernelStatx {
    uint32_t mask;
    uint32_t blockSize;
    uint64_t attributes;
    uint32_t links;
    uint32_t uid;
    uint32_t gid;
    uint16_t mode;
    uint16_t spare0;
    uint64_t inode;
    uint64_t size;
    uint64_t blocks;
    uint64_t attributesMask;
    StatxTimestamp accessed, born, changed, modified;
    uint32_t rdevMajor, rdevMinor, devMajor, devMinor;
    uint64_t mountId;
    uint64_t spare[13];
};
static_assert(sizeof(KernelStatx) == 256 && offsetof(KernelStatx, mountId) == 144);
constexpr unsigned kStatxMountId = 0x1000; // STATX_MNT_ID
constexpr int kStatxDontSync = 0x4000;     // AT_STATX_DONT_SYNC
constexpr int kAtEmptyPath = 0x1000;       // AT_EMPTY_PATH
#if defined(SYS_statx)
constexpr long kStatx = SYS_statx;
#elif defined(__aarch64__)
constexpr long kStatx = 291;
#elif defined(__x86_64__)
constexpr long kStatx = 332;
#else
constexpr long kStatx = -1; // unknown here: fdinfo answers
#endif

// The one kind of entry that is accepted: a regular file with no other name.
bool IsPlainFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether fd lies on mount; EXDEV when not.
bool OnMount(int fd, const MountKey &mount)
{
    MountKey key;
    if (!key.Of(fd)) {
        return false;
    }
    if (!(key == mount)) {
        errno = EXDEV; // a mount point, a bind mount among them
        return false;
    }
    return true;
}

// One directory below directory, itself not a link, on mount.
int OpenSubdirectory(int directory, const char *name, const MountKey &mount)
{
    // O_PATH opens nothing in the file system behind a mount point: the
    // mount is checked before anything there is asked.
    const int fd = OpenatRetrying(directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1; // a link: ENOTDIR, as O_PATH | O_NOFOLLOW opens the link itself
    }
    if (!OnMount(fd, mount)) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// The directory that relative (components separated by '/', overwritten
// here) names below base, one openat per component; base itself when
// nothing but "." and empty components are left. -1 with errno set when a
// component is no directory, a link or a mount point.
int WalkBelow(int base, char *relative, const MountKey &mount)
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
                                 : OpenSubdirectory(directory, component, mount);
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

// The last component, not followed if a link, as an O_PATH descriptor.
int OpenLastInWalk(int parent, const char *name)
{
    return OpenatRetrying(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

#if defined(__BIONIC__)
// Android's seccomp policy for app processes traps system calls that
// bionic does not wrap, openat2 among them, with SIGSYS rather than ENOSYS:
// there the walk is the only way.
int OpenBelow(int base, char *relative, const MountKey &mount, Resolution)
{
    return WalkBelow(base, relative, mount);
}
int OpenLast(int parent, const char *name, Resolution)
{
    return OpenLastInWalk(parent, name);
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

// openat2 with every RESOLVE_ restriction; -1 with errno ENOSYS where the
// kernel lacks it, EPERM where a sandbox refuses it.
long Openat2Confined(int base, const char *path, uint64_t flags)
{
    OpenHow how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = kResolveBeneath | kResolveNoSymlinks | kResolveNoMagicLinks | kResolveNoXdev;
    // EAGAIN: a rename elsewhere raced the lookup; try again a few times.
    constexpr int kAttempts = 8;
    long fd = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fd = RetryOnInterrupt([&] { return syscall(kOpenat2, base, path, &how, sizeof how); });
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    return fd;
}

bool Openat2Missing()
{
    return errno == ENOSYS || errno == EPERM;
}

// openat2, or WalkBelow where the kernel lacks it or a sandbox refuses it.
int OpenBelow(int base, char *relative, const MountKey &mount, Resolution resolution)
{
    if (resolution == Resolution::kWalk) {
        return WalkBelow(base, relative, mount);
    }
    const long fd = Openat2Confined(base, *relative != '\0' ? relative : ".", O_PATH | O_DIRECTORY);
    if (fd < 0 && Openat2Missing()) {
        return WalkBelow(base, relative, mount);
    }
    return static_cast<int>(fd);
}

// The last component through openat2 too, so that it refuses a mount on
// the file itself as it refuses one on a directory.
int OpenLast(int parent, const char *name, Resolution resolution)
{
    if (resolution == Resolution::kWalk) {
        return OpenLastInWalk(parent, name);
    }
    const long fd = Openat2Confined(parent, name, O_PATH | O_NOFOLLOW);
    if (fd < 0 && Openat2Missing()) {
        return OpenLastInWalk(parent, name);
    }
    return static_cast<int>(fd);
}
#endif

// Whether statx told the mount. An emulator may pass the mask on but not
// the field (qemu-user 7 leaves it 0); 0 is then no answer, and fdinfo,
// which numbers mounts alike, is asked instead.
bool HasMountId(const KernelStatx &st)
{
    return (st.mask & kStatxMountId) != 0 && st.mountId != 0;
}

} // namespace

// The mount ID from statx, which the kernel fills in from the descriptor's
// mount; AT_STATX_DONT_SYNC keeps a network or FUSE file system from being
// asked for fresh attributes. False where the kernel has no STATX_MNT_ID.
bool StatxMountId(int fd, uint64_t *id)
{
    if (kStatx < 0) {
        return false;
    }
    KernelStatx st{};
    const long rc = RetryOnInterrupt(
        [&] { return syscall(kStatx, fd, "", kAtEmptyPath | kStatxDontSync, kStatxMountId, &st); });
    if (rc != 0 || !HasMountId(st)) {
        return false;
    }
    *id = st.mountId;
    return true;
}

// The mount ID from /proc/self/fdinfo/fd's "mnt_id:" line, which the kernel
// writes from the descriptor alone.
bool FdinfoMountId(int fd, uint64_t *id)
{
    char path[40];
    if (std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd) >= static_cast<int>(sizeof path)) {
        return false;
    }
    const int info = OpenatRetrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (info < 0) {
        return false;
    }
    // "pos:", "flags:" and "mnt_id:" come first, each a short line.
    char text[256];
    const ssize_t got =
        ReadWhole(text, sizeof text - 1, [info](char *at, size_t most) { return read(info, at, most); });
    close(info);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    const char *field = std::strstr(text, "\nmnt_id:");
    if (field == nullptr) {
        return false;
    }
    field += sizeof "\nmnt_id:" - 1;
    while (*field == ' ' || *field == '\t') {
        ++field;
    }
    if (*field < '0' || *field > '9') {
        return false;
    }
    uint64_t value = 0;
    for (; *field >= '0' && *field <= '9'; ++field) {
        value = value * 10 + static_cast<uint64_t>(*field - '0');
    }
    *id = value;
    return true;
}

bool MountKey::Of(int fd)
{
    if (StatxMountId(fd, &id_) || FdinfoMountId(fd, &id_)) {
        source_ = Source::kMountId;
        return true;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        source_ = Source::kNone;
        return false;
    }
    source_ = Source::kDevice;
    id_ = static_cast<uint64_t>(st.st_dev);
    return true;
}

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
    if (std::strcmp(lastSlash + 1, ".") == 0 || std::strcmp(lastSlash + 1, "..") == 0) {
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
    if (!mount_.Of(base)) {
        CloseKeepingErrno(base);
        return false;
    }
    const int parent = OpenBelow(base, relative, mount_, resolution);
    if (parent != base) {
        CloseKeepingErrno(base);
    }
    if (parent < 0) {
        return false;
    }
    directory_ = parent;
    name_ = lastSlash + 1;

    // An O_PATH descriptor reads nothing and opens no FIFO or device; the
    // mount comes first, so that only the directory's own file system is
    // asked for the file's type and links.
    const int fd = OpenLast(directory_, name_, resolution);
    if (fd < 0) {
        return false;
    }
    if (!OnMount(fd, mount_)) {
        CloseKeepingErrno(fd);
        return false;
    }
    if (fstat(fd, &checked_) != 0) {
        CloseKeepingErrno(fd);
        return false;
    }
    if (!IsPlainFile(checked_)) {
        close(fd);
        errno = S_ISLNK(checked_.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    file_ = fd;
    return true;
}

bool ResultFile::PathThroughDirectory(char *room, size_t size) const
{
    const int length = std::snprintf(room, size, "/proc/self/fd/%d/%s", directory_, name_);
    return length > 0 && static_cast<size_t>(length) < size;
}

bool ResultFile::NamesTheFile() const
{
    // One statx by name where it can tell the mount, to keep the time
    // between this check and unlinkat short.
    if (kStatx >= 0) {
        KernelStatx st{};
        constexpr unsigned kMask = kStatxMountId | 0x100U; // STATX_INO
        const long rc = RetryOnInterrupt([&] {
            return syscall(kStatx, directory_, name_, AT_SYMLINK_NOFOLLOW | kStatxDontSync, kMask, &st);
        });
        if (rc != 0) {
            return false;
        }
        if ((st.mask & kMask) == kMask && HasMountId(st)) {
            return mount_.Is(st.mountId) && st.inode == checked_.st_ino &&
                   makedev(st.devMajor, st.devMinor) == checked_.st_dev;
        }
    }
    const int now = OpenatRetrying(directory_, name_, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (now < 0) {
        return false;
    }
    struct stat st {};
    const bool same = OnMount(now, mount_) && fstat(now, &st) == 0 && SameFile(st, checked_);
    close(now);
    return same;
}

bool ResultFile::RemoveIfUnchanged()
{
    if (file_ < 0 || !NamesTheFile()) {
        return false;
    }
    unlinkat(directory_, name_, 0);
    return true;
}

} // namespace cmdlink::communication
