/*
 * Opens a Unix stream socket and controls when its file appears at the public path. Open must
 * succeed before Publish: it binds and listens under a temporary name, and Publish renames that
 * onto the path. temporary_ tells the two states apart, so Withdraw, called directly or by the
 * destructor, knows which file to remove. Errors come back as text, an empty string meaning
 * success.
 */
#include "listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../common/errno_text.h"

namespace cmdlink::tools {

namespace {

constexpr int kListenBacklog = 4096;

bool FillAddress(const std::string &path, sockaddr_un &address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit too, hence >=: a 108-byte sun_path takes 107 characters.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a server answers on path already (a socket file left by one that
// died does not).
bool SomeoneListens(const sockaddr_un &address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const int rc = connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    // EAGAIN means that the backlog is full, so there is a listener; a dead server's file gives
    // ECONNREFUSED.
    const bool listening = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(probe);
    return listening;
}

std::string Directory(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Why no socket could be made at path (errno tells), and, where the cause
// may be the host's /dev (a directory missing or not this user's to
// write), the way out: a private /dev.
std::string WhyNoSocket(const std::string &path)
{
    // Saved first, as the access calls below can change errno. For the same reason no other call
    // may come between the failure and this function.
    const int error = errno;
    const std::string directory = Directory(path);
    std::string reason = path + ": " + ErrnoText(error);
    if (error == ENOENT && access(directory.c_str(), F_OK) != 0) {
        const std::string parent = Directory(directory);
        const int missing = access(parent.c_str(), W_OK) != 0 ? errno : ENOENT;
        reason = path + ": cannot create " + directory + ": " + ErrnoText(missing);
    }
    if (error == ENOENT || error == EACCES || error == EPERM || error == EROFS) {
        reason +=
            " (on a host, use a private /dev: cmdlink-devns starts cmdlink-server in one; see cmdlink-devns(1))";
    }
    return reason;
}

} // namespace

void MakeDirectory(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        errno = 0;
    }
}

Listener::~Listener()
{
    if (fd_ < 0) {
        return; // nothing was made
    }
    // fd_ keeps its value after close, which Withdraw needs: it does nothing when fd_ is negative.
    close(fd_);
    Withdraw();
}

void Listener::Withdraw()
{
    if (fd_ < 0 || withdrawn_) {
        return;
    }
    withdrawn_ = true;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str()); // never published
        return;
    }
    struct stat now {};
    if (lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
        unlink(path_.c_str());
    }
}

std::string Listener::Open()
{
    // In the same directory as the path, so that the rename in Publish need not cross file
    // systems.
    const std::string temporary =
        Directory(path_) + "/.cmdlink-server-" + std::to_string(getpid()) + "-" + EndpointName(endpoint_);
    sockaddr_un address{};
    sockaddr_un bindAddress{};
    if (!FillAddress(path_, address) || !FillAddress(temporary, bindAddress)) {
        return path_ + ": socket path too long";
    }
    struct stat existing {};
    if (lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return path_ + ": exists and is not a socket";
        }
        if (SomeoneListens(address)) {
            return path_ + ": another server is listening there";
        }
    }
    MakeDirectory(Directory(path_));
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return ErrnoMessage("socket");
    }
    // A leftover from an earlier process with the same id would make bind fail.
    unlink(temporary.c_str());
    temporary_ = temporary; // from here on the destructor removes it
    struct stat bound {};
    if (bind(fd_, reinterpret_cast<const sockaddr *>(&bindAddress), sizeof(bindAddress)) != 0 ||
        chmod(temporary.c_str(), 0666) != 0 || listen(fd_, kListenBacklog) != 0 ||
        lstat(temporary.c_str(), &bound) != 0) {
        return WhyNoSocket(path_);
    }
    // rename keeps device and inode, so the identity taken under the temporary name still matches
    // at the path after Publish.
    device_ = bound.st_dev;
    inode_ = bound.st_ino;
    return {};
}

std::string Listener::Publish()
{
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        return ErrnoMessage(path_);
    }
    // From here on Withdraw checks the file at the path by its identity instead of removing the
    // temporary name.
    temporary_.clear();
    return {};
}

} // namespace cmdlink::tools
