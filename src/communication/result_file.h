// A result file that a peer names in a record. The path is resolved below
// the result-file directory without following any link and without
// leaving its file system; the file is read only when it is a regular file
// with one link, and its entry is removed, through the same directory
// handle, only while it still names the file that was opened. Whatever
// links or renames race with the call, no byte outside the directory is
// read and no entry outside it is removed.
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

class ResultFile {
public:
    ResultFile() = default;
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;
    ~ResultFile();

    // Opens the file that path names below directory; path begins with
    // "/dev/communication", the rest being resolved below directory, and
    // has no ".." component (IsResultPathAllowed). False,
    // with errno set, when a component is a link or a mount point, a
    // component is missing, or the file is anything but a regular file
    // with one link (ELOOP, EXDEV, ENOENT, EINVAL...); nothing is then
    // read or removed. Never blocks on a FIFO or device.
    bool Open(const char *path, ResultDirectory directory, Resolution resolution = Resolution::kBest);

    // The file's size when it was opened.
    uint64_t Size() const { return static_cast<uint64_t>(opened_.st_size); }

    // Reads up to most bytes from the file's start into data; returns the
    // count (fewer when the file has shrunk since it was opened), or -1
    // with errno set.
    ssize_t Read(char *data, size_t most);

    // Removes the file's entry while it still names the opened file.
    void Remove();

private:
    int directory_ = -1; // the file's parent directory
    int file_ = -1;
    const char *name_ = nullptr; // the last component, in the caller's path
    struct stat opened_ {};
};

} // namespace cmdlink::communication

#endif
