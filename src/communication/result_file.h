// A result file that a peer names in a record. The path is resolved below
// the result-file directory without following any link and without
// leaving the directory's mount; the file is accepted only when it is a
// regular file with one link, and its entry is removed, through the same
// directory handle, only while it still names the file that was checked.
// Nothing here opens the file for reading: the reader (ReadFile, and its
// shipped form in src/read_file) gets it from the handle. Compiled into
// libcmdlink and into the companion ReadFile library, hidden in both.
#ifndef CMDLINK_SRC_COMMUNICATION_RESULT_FILE_H
#define CMDLINK_SRC_COMMUNICATION_RESULT_FILE_H

#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "result_path.h"

namespace cmdlink::communication {

// The directory that result-file paths are resolved below: name, taken
// relative to the directory at. The exported calls use /dev/communication
// itself, looked up afresh for each file; the internal calls take any
// open directory, which tests make in a temporary directory.
class ResultDirectory {
public:
    static constexpr ResultDirectory Fixed() { return {AT_FDCWD, kResultDirectoryPath}; }
    // directory: an open descriptor of a directory (O_PATH will do); the
    // caller keeps it open while calls use it.
    static constexpr ResultDirectory Of(int directory) { return {directory, "."}; }

    // Whether this is /dev/communication itself, where a record's path
    // names the file as it is.
    constexpr bool IsFixed() const { return at_ == AT_FDCWD; }

    // A new O_PATH descriptor of the directory, itself not a link; -1 with
    // errno set.
    int Open() const;

private:
    constexpr ResultDirectory(int at, const char *name) : at_(at), name_(name) {}

    int at_;
    const char *name_;
};

// How the parent directory of a result file is found: openat2's
// RESOLVE_BENEATH and friends where the kernel has them, else a walk of
// openat(O_NOFOLLOW) calls, one component at a time. Both refuse the same
// paths; tests pick one to hold both to that.
enum class Resolution {
    kBest,
    kWalk
};

// The mount that a descriptor lies on, learnt from the kernel's own
// records, never from the file system behind the mount: statx's
// STATX_MNT_ID with AT_STATX_DONT_SYNC (Linux 5.8), else the mnt_id line of
// /proc/self/fdinfo (Linux 3.15). Only where neither answers, the device
// number, which cannot tell a bind mount from its source, and which
// overlayfs gives its files from the layer below (so files of an overlay
// are then refused), and which asks the file system.
class MountKey {
public:
    // False with errno set when no way answers.
    bool Of(int fd);
    bool operator==(const MountKey &other) const = default;
    // Whether this is the mount that the kernel numbers id.
    bool Is(uint64_t id) const { return source_ == Source::kMountId && id_ == id; }

private:
    enum class Source {
        kNone,
        kMountId,
        kDevice
    };
    Source source_ = Source::kNone;
    uint64_t id_ = 0;
};

// MountKey's two ways to the mount ID, each false where it does not
// answer; tests hold them against each other.
bool StatxMountId(int fd, uint64_t *id);
bool FdinfoMountId(int fd, uint64_t *id);

class ResultFile {
public:
    ResultFile() = default;
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;
    ~ResultFile();

    // Finds the file that path names below directory; path begins with
    // "/dev/communication", the rest being resolved below directory, and
    // has no ".." component (IsResultPathAllowed). False, with errno set,
    // when a component is a link or a mount point (the last one included),
    // a component is missing, or the file is anything but a regular file
    // with one link (ELOOP, EXDEV, ENOENT, EINVAL...). Every mount is
    // checked before anything asks the file system behind it, so a file
    // system that never answers (FUSE) cannot hold the call. The file is
    // not opened for reading.
    bool Open(const char *path, ResultDirectory directory, Resolution resolution = Resolution::kBest);

    // An O_PATH descriptor of the file that Open checked; it stays open
    // with this object.
    int Handle() const { return file_; }

    // The file as a path through the handle on its directory,
    // "/proc/self/fd/N/NAME", in room: whatever is renamed above the
    // directory, the path names the entry that Open found. False when it
    // does not fit.
    bool PathThroughDirectory(char *room, size_t size) const;

    // Removes the file's entry with unlinkat on the directory handle, but
    // only while it names the file that Open checked. Returns whether it
    // still named it (whether or not unlinkat then succeeded). Linux has
    // no unlink by descriptor: an entry renamed into place between the
    // check and unlinkat is removed instead, which only someone allowed to
    // rename in the directory, and so to unlink there, can bring about.
    bool RemoveIfUnchanged();

private:
    bool NamesTheFile() const;

    int directory_ = -1;         // the file's parent directory
    int file_ = -1;              // O_PATH
    const char *name_ = nullptr; // the last component, in the caller's path
    MountKey mount_;
    struct stat checked_ {};
};

} // namespace cmdlink::communication

#endif
