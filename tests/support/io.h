// Descriptors and files for the tests: whole transfers that repeat on EINTR
// and partial counts, files read and written whole, directory listings and
// counts of what a process holds open.
#ifndef CMDLINK_TESTS_SUPPORT_IO_H
#define CMDLINK_TESTS_SUPPORT_IO_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cmdlink::test {

// Reads until size bytes came; fewer at the end of the stream or on an error.
size_t ReadExactly(int fd, void *data, size_t size);
// Writes all size bytes; false, with errno set, on an error. On a socket
// whose peer has gone that is EPIPE, never a SIGPIPE.
bool WriteAll(int fd, const void *data, size_t size);

std::string ReadWholeFile(const std::string &path);
// Creates or replaces the file (mode 0644); a failure fails the test.
void WriteFile(const std::string &path, std::string_view content);
// lstat's view: a dangling symbolic link exists.
bool PathExists(const std::string &path);
// Names in a directory without "." and ".."; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string &path);

// Descriptors open in this process (the listing's own not counted), or in
// another one.
size_t OpenDescriptors();
size_t OpenDescriptors(pid_t pid);
// Sockets among them: listening sockets and connections.
size_t OpenSockets(pid_t pid);

} // namespace cmdlink::test

#endif
