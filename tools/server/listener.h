// The listening sockets' life: bound under a temporary name beside their
// path, published at the path once the server can take connections, and
// removed again when the server stops.
#ifndef CMDLINK_TOOLS_LISTENER_H
#define CMDLINK_TOOLS_LISTENER_H

#include <sys/types.h>

#include <string>
#include <utility>

#include "rules.h"

namespace cmdlink::tools {

// One listening socket for one endpoint. Destroying it closes the socket
// and removes its file: the temporary one if it was never published, else
// the one at the path, but only while that is still this socket's (another
// server may have taken the path since).
class Listener {
public:
    Listener(Endpoint endpoint, std::string path) : endpoint_(endpoint), path_(std::move(path)) {}
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Binds and listens under the temporary name, creating the path's
    // directory if missing. Refuses a path that holds something other than
    // a socket, or a socket with a live server behind it; a socket file
    // left by one that died is replaced on Publish. Returns "" or the
    // reason it could not.
    std::string Open();
    // Renames the socket into place at the path, so a client never finds
    // the path without a server behind it. Returns "" or the reason.
    std::string Publish();

    // Removes the socket file now, as the destructor would, and leaves the
    // socket open.
    void Withdraw();

    Endpoint Serves() const { return endpoint_; }
    int Fd() const { return fd_; }

private:
    Endpoint endpoint_;
    std::string path_;
    int fd_ = -1;
    std::string temporary_; // the bound name; "" once published at path_
    bool withdrawn_ = false;
    dev_t device_ = 0; // identity of the socket file, checked before removal
    ino_t inode_ = 0;
};

// Creates the directory path if missing (only its last component); a
// missing parent shows up when the directory is used.
void MakeDirectory(const std::string &path);

} // namespace cmdlink::tools

#endif
