// Files and descriptors for the tools' tests: reading files whole, listing
// directories, counting what a process holds open, temporary files.
#ifndef CMDLINK_TESTS_TOOLS_TEST_FILES_H
#define CMDLINK_TESTS_TOOLS_TEST_FILES_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cmdlink_test {

// Copies the stream buffer straight into a string, so bytes such as NUL come through unchanged. A
// file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names come without the directory and in readdir's order, which is not sorted. A directory that
// cannot be opened gives an empty list, not an error.
inline std::vector<std::string> DirectoryEntries(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Counts the entries of the process's fd directory in /proc, so a process that is gone counts as
// 0. Asked about the calling process, it also counts the descriptor that opendir holds during the
// listing.
inline size_t OpenDescriptors(pid_t pid)
{
    return DirectoryEntries("/proc/" + std::to_string(pid) + "/fd").size();
}

// Sockets among them: listening sockets and connections.
inline size_t OpenSockets(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    size_t sockets = 0;
    for (const std::string &name : DirectoryEntries(dir)) {
        char target[256] = {};
        // readlink adds no NUL; the zeroed array and the size less one keep target terminated. A
        // descriptor closed since the listing fails here and is not counted.
        if (readlink((dir + name).c_str(), target, sizeof(target) - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0) {
            ++sockets;
        }
    }
    return sockets;
}

inline bool Exists(const std::string &path)
{
    // lstat does not follow links, so a dangling symbolic link exists too.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A file under /tmp that goes away with the object.
class TempFile {
public:
    explicit TempFile(const std::string &contents = {})
    {
        char name[] = "/tmp/cmdlink-tools-test-XXXXXX";
        const int fd = mkstemp(name);
        // mkstemp has replaced the X's in name by now, so the path is taken after the call.
        path_ = name;
        if (fd >= 0) {
            [[maybe_unused]] ssize_t ignored = write(fd, contents.data(), contents.size());
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    // A copy would unlink the same path a second time.
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &Path() const { return path_; }
    std::string Contents() const { return ReadWholeFile(path_); }

private:
    std::string path_;
};

} // namespace cmdlink_test

#endif
