#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/tools.h"

namespace cmdlink::test {

Terminal::~Terminal()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

bool Terminal::Start(const std::vector<std::string> &argv)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return false;
    }
    const char *name = ptsname(master_); // NOLINT(concurrency-mt-unsafe): one thread
    if (name == nullptr) {
        return false;
    }
    const std::string slave = name;
    // Everything the child needs is made before fork: after it, the child
    // only calls what is safe there.
    std::vector<std::string> words = argv;
    std::vector<char *> args;
    for (std::string &word : words) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        return false;
    }
    if (pid_ == 0) {
        setsid();
        const int fd = open(slave.c_str(), O_RDWR); // the controlling terminal now
        if (fd < 0) {
            _exit(127);
        }
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        if (fd > STDERR_FILENO) {
            close(fd);
        }
        setenv("TERM", "xterm", 1); // NOLINT(concurrency-mt-unsafe): the child alone
        execvp(args[0], args.data());
        _exit(127);
    }
    return true;
}

bool Terminal::Type(const std::string &text) const
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(master_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> Terminal::ReadUntil(const std::string &marker, std::chrono::milliseconds allowed)
{
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        if (const size_t at = pending_.find(marker); at != std::string::npos) {
            std::string shown = pending_.substr(0, at + marker.size());
            pending_.erase(0, at + marker.size());
            return shown;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt; // EIO: the program has closed the terminal
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<int> Terminal::Wait(std::chrono::milliseconds allowed)
{
    // Keeps the terminal drained, so that a program that writes at its end
    // does not block.
    return WaitForExit(pid_, allowed, [this] {
        char buffer[4096];
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, 20) == 1) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                pending_.append(buffer, static_cast<size_t>(n));
            }
        }
    });
}

} // namespace cmdlink::test
