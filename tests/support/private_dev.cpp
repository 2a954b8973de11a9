/*
 * Builds UNIX socket addresses, connects to them and empties a directory. Accepts makes a real
 * connection through ConnectTo and closes it at once, so the listening side sees a client come and
 * go.
 */
#include "support/private_dev.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/io.h"

namespace cmdlink::test {

sockaddr_un UnixAddress(const char *path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Stops one byte short of the zeroed sun_path, so the text ends in a NUL however long path is.
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    return address;
}

int ConnectTo(const char *path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const sockaddr_un address = UnixAddress(path);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Accepts(const char *path)
{
    const int fd = ConnectTo(path);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

void RemoveResultFiles()
{
    for (const std::string &name : DirectoryEntries(kResultDirectory)) {
        unlink((std::string(kResultDirectory) + "/" + name).c_str());
    }
}

} // namespace cmdlink::test
