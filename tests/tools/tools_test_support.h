// Running the tools from tests: child processes with captured output, the
// emulator started and stopped around a test, raw exchanges and records on
// its sockets. The tests run inside scripts/devns, so the real socket paths
// and /dev/communication are theirs.
#ifndef CMDLINK_TESTS_TOOLS_TEST_SUPPORT_H
#define CMDLINK_TESTS_TOOLS_TEST_SUPPORT_H

#include <cmdlink/communication.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace cmdlink_test {

constexpr const char *kAtSocket = "/dev/socket/AT_COMMUNICATION_SERVER";
constexpr const char *kDciSocket = "/dev/socket/DCI_COMMUNICATION_SERVER";
constexpr const char *kResultDirectory = "/dev/communication";

// The command that runs a tool: the cross emulator first when there is one.
inline std::vector<std::string> ToolCommand(const char *tool)
{
    std::vector<std::string> command;
    std::istringstream runner(CMDLINK_TOOL_RUNNER);
    for (std::string word; runner >> word;) {
        command.push_back(word);
    }
    command.push_back(tool);
    return command;
}

// A child process whose standard output and error go to files.
class Child {
public:
    explicit Child(std::vector<std::string> argv) : argv_(std::move(argv)) {}
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Start()
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.Path().c_str(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.Path().c_str(), O_WRONLY | O_TRUNC, 0);
        std::vector<char *> argv;
        for (std::string &arg : argv_) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
        }
        return rc == 0;
    }

    // The exit code, or 128 + the signal, or nothing when still running
    // after the time allowed.
    std::optional<int> Wait(std::chrono::milliseconds allowed = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + allowed;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (done < 0 || std::chrono::steady_clock::now() >= end) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Signal(int signal) const { kill(pid_, signal); }
    pid_t Pid() const { return pid_; }
    std::string Out() const { return out_.Contents(); }
    std::string Err() const { return err_.Contents(); }

private:
    std::vector<std::string> argv_;
    TempFile out_;
    TempFile err_;
    pid_t pid_ = -1;
};

// A tool run to its end.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline ToolRun RunTool(const char *tool, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = ToolCommand(tool);
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    ToolRun run;
    if (!child.Start()) {
        run.err = "cannot start " + std::string(tool);
        return run;
    }
    run.code = child.Wait().value_or(-1);
    run.out = child.Out();
    run.err = child.Err();
    return run;
}

// Whether a server accepts connections on path.
inline bool Accepts(const char *path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    const bool accepted =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return accepted;
}

// cmdlink-server started with args; up once it accepts connections (a
// socket file may be left from a server that died).
class Emulator {
public:
    explicit Emulator(const std::vector<std::string> &args) : child_(Argv(args))
    {
        listensAt_ = true;
        listensDci_ = true;
        for (const std::string &arg : args) {
            listensAt_ = listensAt_ && arg != "--dci";
            listensDci_ = listensDci_ && arg != "--at";
        }
    }

    // Starts it and waits until it listens; false if it did not come up.
    bool Start()
    {
        if (!child_.Start()) {
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if ((!listensAt_ || Accepts(kAtSocket)) && (!listensDci_ || Accepts(kDciSocket))) {
                return true;
            }
            if (kill(child_.Pid(), 0) != 0) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Stops it with signal; its exit code, or -1 if it did not stop.
    int Stop(int signal = SIGTERM)
    {
        child_.Signal(signal);
        return child_.Wait(std::chrono::seconds(30)).value_or(-1);
    }

    pid_t Pid() const { return child_.Pid(); }
    std::string Log() const { return child_.Err(); }

private:
    static std::vector<std::string> Argv(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = ToolCommand(CMDLINK_SERVER_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    Child child_;
    bool listensAt_;
    bool listensDci_;
};

// One exchange on a socket path without the library: sends bytes, then
// (when shutWrite) ends the sending side, and collects everything the
// server sends until it closes, for at most the time allowed.
inline std::optional<std::string> RawExchange(const char *path, const std::string &bytes, bool shutWrite,
                                              std::chrono::milliseconds allowed = std::chrono::seconds(30))
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return std::nullopt;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    if (shutWrite) {
        shutdown(fd, SHUT_WR);
    }
    std::string got;
    const auto end = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            close(fd);
            return std::nullopt; // no end in time
        }
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

inline std::string CommandRecord(const std::string &command, const std::string &target = {})
{
    CommunicationMessage record{};
    record.ret = COMM_RET_NOT_SET;
    std::memcpy(record.target, target.data(), std::min(target.size(), sizeof(record.target)));
    std::memcpy(record.command, command.data(), std::min(command.size(), sizeof(record.command)));
    record.isSendData = NO_DATA_SEND;
    record.transmissionMode = TRANS_BY_BUFFER;
    return std::string(reinterpret_cast<const char *>(&record), sizeof(record));
}

// An answer as a record (a short one padded with zeros).
inline CommunicationMessage AsRecord(const std::string &bytes)
{
    CommunicationMessage record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(record)));
    return record;
}

template <size_t N>
std::string Text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

} // namespace cmdlink_test

#endif
