/*
 * Moves bytes through descriptors in loops that go on after a partial transfer, and answers
 * questions about files and processes from the file system. The descriptor counts rest on
 * DirectoryEntries applied to /proc, so a process whose directory cannot be opened counts as zero.
 */
#include "support/io.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cmdlink::test {

size_t ReadExactly(int fd, void *data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, static_cast<char *>(data) + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            // Zero is the end of the stream; errno means something only after a negative result,
            // so n is tested first.
            break;
        }
    }
    return got;
}

bool WriteAll(int fd, const void *data, size_t size)
{
    bool socket = true; // until send says otherwise
    size_t sent = 0;
    while (sent < size) {
        const char *from = static_cast<const char *>(data) + sent;
        ssize_t n = socket ? send(fd, from, size - sent, MSG_NOSIGNAL) : write(fd, from, size - sent);
        // A pipe or regular file refuses send with ENOTSOCK; the same bytes go out through write
        // at once, and later rounds skip send.
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            n = write(fd, from, size - sent);
        }
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::string ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty or unopened file inserts nothing, which only sets failbit on text, and the result
    // is an empty string.
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, std::string_view content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // On failure ASSERT_GE returns from the function, which must therefore return void.
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    EXPECT_TRUE(WriteAll(fd, content.data(), content.size())) << path << ": " << std::strerror(errno);
    close(fd);
}

bool PathExists(const std::string &path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> DirectoryEntries(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

size_t OpenDescriptors()
{
    // The listing includes the descriptor that reads it: with 5 open it finds 6 names.
    const size_t listed = OpenDescriptors(getpid());
    // Testing for zero first keeps the unsigned subtraction from wrapping when nothing could be
    // listed.
    return listed > 0 ? listed - 1 : 0; // the directory the listing read
}

size_t OpenDescriptors(pid_t pid)
{
    return DirectoryEntries("/proc/" + std::to_string(pid) + "/fd").size();
}

size_t OpenSockets(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    size_t sockets = 0;
    for (const std::string &name : DirectoryEntries(dir)) {
        char target[256] = {};
        // readlink adds no NUL; the zeroed array and the byte held back end the text. A descriptor
        // closed since the listing fails here and is not counted.
        if (readlink((dir + name).c_str(), target, sizeof(target) - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0) {
            ++sockets;
        }
    }
    return sockets;
}

} // namespace cmdlink::test
