#include "failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../common/errno_text.h"

namespace cmdlink::tools::send {

std::string ErrnoName(int error)
{
    // The errors of socket, connect, send, recv, poll, open, stat and
    // write, and a few more that a libc may pass on. EAGAIN and
    // EWOULDBLOCK, EOPNOTSUPP and ENOTSUP, EDEADLK and EDEADLOCK are one
    // value on Linux: the first of each pair names it.
    struct Entry {
        int value;
        const char *name;
    };
    static constexpr Entry kNames[] = {
        {EPERM, "EPERM"},
        {ENOENT, "ENOENT"},
        {ESRCH, "ESRCH"},
        {EINTR, "EINTR"},
        {EIO, "EIO"},
        {ENXIO, "ENXIO"},
        {E2BIG, "E2BIG"},
        {EBADF, "EBADF"},
        {EAGAIN, "EAGAIN"},
        {ENOMEM, "ENOMEM"},
        {EACCES, "EACCES"},
        {EFAULT, "EFAULT"},
        {EBUSY, "EBUSY"},
        {EEXIST, "EEXIST"},
        {EXDEV, "EXDEV"},
        {ENODEV, "ENODEV"},
        {ENOTDIR, "ENOTDIR"},
        {EISDIR, "EISDIR"},
        {EINVAL, "EINVAL"},
        {ENFILE, "ENFILE"},
        {EMFILE, "EMFILE"},
        {ETXTBSY, "ETXTBSY"},
        {EFBIG, "EFBIG"},
        {ENOSPC, "ENOSPC"},
        {ESPIPE, "ESPIPE"},
        {EROFS, "EROFS"},
        {EMLINK, "EMLINK"},
        {EPIPE, "EPIPE"},
        {ERANGE, "ERANGE"},
        {EDEADLK, "EDEADLK"},
        {ENAMETOOLONG, "ENAMETOOLONG"},
        {ENOSYS, "ENOSYS"},
        {ELOOP, "ELOOP"},
        {EOVERFLOW, "EOVERFLOW"},
        {ENOTSOCK, "ENOTSOCK"},
        {EDESTADDRREQ, "EDESTADDRREQ"},
        {EMSGSIZE, "EMSGSIZE"},
        {EPROTOTYPE, "EPROTOTYPE"},
        {ENOPROTOOPT, "ENOPROTOOPT"},
        {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
        {EOPNOTSUPP, "EOPNOTSUPP"},
        {EAFNOSUPPORT, "EAFNOSUPPORT"},
        {EADDRINUSE, "EADDRINUSE"},
        {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
        {ENETDOWN, "ENETDOWN"},
        {ENETUNREACH, "ENETUNREACH"},
        {ECONNABORTED, "ECONNABORTED"},
        {ECONNRESET, "ECONNRESET"},
        {ENOBUFS, "ENOBUFS"},
        {EISCONN, "EISCONN"},
        {ENOTCONN, "ENOTCONN"},
        {ETIMEDOUT, "ETIMEDOUT"},
        {ECONNREFUSED, "ECONNREFUSED"},
        {EHOSTUNREACH, "EHOSTUNREACH"},
        {EALREADY, "EALREADY"},
        {EINPROGRESS, "EINPROGRESS"},
        {EDQUOT, "EDQUOT"},
    };
    for (const Entry &entry : kNames) {
        if (entry.value == error) {
            return entry.name;
        }
    }
    return std::to_string(error);
}

const char *SocketPath(bool dci)
{
    return dci ? "/dev/socket/DCI_COMMUNICATION_SERVER" : "/dev/socket/AT_COMMUNICATION_SERVER";
}

namespace {

// What to try after a connect that failed with error, or "".
std::string ConnectHint(bool dci, int error)
{
    switch (error) {
    case ENOENT:
#ifdef __ANDROID__
        return std::string("the ") + (dci ? "DCI" : "AT") +
               " server does not run on this device, or has not made its socket yet";
#else
        // cmdlink-devns sets CMDLINK_DEVNS in the commands it runs.
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
        if (std::getenv("CMDLINK_DEVNS") != nullptr) {
            return "no server listens in this private /dev (cmdlink-devns --no-server starts none): start "
                   "cmdlink-server";
        }
        return "no server listens there; on a host, run the command inside cmdlink-devns, which starts "
               "cmdlink-server in a private /dev: cmdlink-devns -- cmdlink-send ...";
#endif
    case ECONNREFUSED:
        return "the socket file is there, but no server accepts on it (a server that ended may have left "
               "it behind)";
    case EACCES:
    case EPERM:
#ifdef __ANDROID__
        return std::string("connecting needs write permission on ") + SocketPath(dci) +
               " (ls -lZ /dev/socket shows its owner, mode and label) and an SELinux policy that lets this "
               "domain connect to the server (adb logcat -d | grep 'avc: denied' shows a denial)";
#else
        return std::string("connecting needs write permission on ") + SocketPath(dci) +
               " and search permission on the directories above it";
#endif
    default:
        return {};
    }
}

} // namespace

Outcome ConnectFailure(bool dci, int error)
{
    Outcome outcome;
    outcome.status = Status::kCouldNotConnect;
    outcome.message =
        std::string(dci ? "DCI" : "AT") + " server at " + SocketPath(dci) + ": " + ErrnoText(error);
    outcome.error = error;
    outcome.socket = SocketPath(dci);
    outcome.hint = ConnectHint(dci, error);
    return outcome;
}

FileProblem ResultFileProblem(const std::string &path)
{
    constexpr std::string_view kResultDirectory = "/dev/communication/";
    if (!path.starts_with(kResultDirectory) || path.find("/../") != std::string::npos ||
        path.ends_with("/..")) {
        return {"it lies outside /dev/communication, the only place the library reads result files from", 0};
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != EACCES) {
            return {"it cannot be found: " + ErrnoText(error), error};
        }
        // The first directory on the way that this user cannot search.
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string directory = path.substr(0, slash);
            if (access(directory.c_str(), X_OK) != 0 && errno == EACCES) {
                return {"this user cannot search the directory " + directory + ": " + ErrnoText(EACCES),
                        EACCES};
            }
        }
        return {"it cannot be looked at: " + ErrnoText(error), error};
    }
    if (S_ISLNK(info.st_mode)) {
        return {"it is a symbolic link, which the library does not follow", 0};
    }
    if (S_ISDIR(info.st_mode)) {
        return {"it is a directory", EISDIR};
    }
    if (!S_ISREG(info.st_mode)) {
        return {"it is not a regular file", 0};
    }
    if (info.st_nlink != 1) {
        return {"it has " + std::to_string(info.st_nlink) +
                    " names (hard links), and the library reads a file "
                    "with one name only",
                0};
    }
    if (access(path.c_str(), R_OK) != 0) {
        const int error = errno;
        return {"this user cannot read it: " + ErrnoText(error), error};
    }
    const std::string parent = path.substr(0, path.rfind('/'));
    if (!parent.empty() && access(parent.c_str(), W_OK) != 0) {
        const int error = errno;
        return {"this user cannot delete it from " + parent + ": " + ErrnoText(error), error};
    }
    return {};
}

namespace {

// The texts the library writes into the caller's buffer, without a NUL,
// when the answer's status, isSendData or transmissionMode is invalid.
constexpr std::string_view kLibraryTexts[] = {
    "COMMONICATION:the return value error.",
    "COMMONICATION:the ret data send type error.",
    "COMMONICATION:the tranfer mode error.",
};

} // namespace

std::string_view LibraryText(std::string_view data)
{
    for (const std::string_view text : kLibraryTexts) {
        if (data.starts_with(text)) {
            return text;
        }
    }
    return {};
}

void SeparateLibraryText(Outcome &outcome)
{
    // Only an answer the library refuses for its status or fields (and
    // none, which it takes for an all-zero record) gets its text.
    if (outcome.status != Status::kNoAnswer && outcome.status != Status::kBadAnswer) {
        return;
    }
    const std::string_view text = LibraryText(outcome.data);
    if (text.empty()) {
        return;
    }
    // The text is written over the start of whatever the extraction left:
    // the rest is no whole data of the server's either.
    outcome.message += " (the library's text: " + std::string(text) + ")";
    outcome.data.clear();
}

} // namespace cmdlink::tools::send
