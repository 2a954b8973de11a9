// Running cmdlink-server and cmdlink-send from tests: child processes with
// captured output, the emulator started and stopped around a test, raw
// exchanges on its sockets, and exchanges through the library. Tests that
// use these run inside scripts/devns (cmdlink_add_test's TOOLS option).
#ifndef CMDLINK_TESTS_SUPPORT_TOOLS_H
#define CMDLINK_TESTS_SUPPORT_TOOLS_H

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmdlink/communication.h"
#include "support/temp_files.h"

namespace cmdlink::test {

enum class Tool {
    kServer,
    kSend,
};
// The project's version, as the tools print it.
extern const char kToolsVersion[];

// The command that runs a tool: the cross emulator first when there is one.
std::vector<std::string> ToolCommand(Tool tool);

// A child process; its standard input is /dev/null, its standard output
// and error go to files (standard output to stdoutPath when one is given).
class Child {
public:
    explicit Child(std::vector<std::string> argv, std::string stdoutPath = {});
    ~Child(); // kills it if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Start();
    // The exit code, or 128 + the signal, or nothing when still running
    // after the time allowed.
    std::optional<int> Wait(std::chrono::milliseconds allowed = std::chrono::seconds(60));
    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }
    std::string Out() const { return out_.Contents(); }
    std::string Err() const { return err_.Contents(); }

private:
    std::vector<std::string> argv_;
    std::string stdoutPath_;
    TempFile out_;
    TempFile err_;
    pid_t pid_ = -1;
};

// A tool run to its end: exit code (-1 when it could not start or did not
// end), standard output and error.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};
// The tool with args, as a user runs it; stdoutPath as in Child.
ToolRun RunTool(Tool tool, const std::vector<std::string> &args, const std::string &stdoutPath = {});

// cmdlink-server started with args; up once it accepts connections on
// each socket it serves (a socket file may be left from one that died).
class Emulator {
public:
    explicit Emulator(const std::vector<std::string> &args);

    // Starts it and waits until it listens; false if it did not come up.
    bool Start();
    // Stops it with signal; its exit code, or -1 if it did not stop.
    int Stop(int signal = SIGTERM);
    pid_t Pid() const { return child_.Pid(); }
    std::string Log() const { return child_.Err(); }

private:
    Child child_;
    bool listensAt_ = true;
    bool listensDci_ = true;
};

// Waits up to the time allowed for the child pid to end, calling between()
// after each look; its exit status (128 + the signal when a signal ended
// it), pid then being -1, or nothing while it runs or when it cannot be
// waited for.
template <typename Between>
std::optional<int> WaitForExit(pid_t &pid, std::chrono::milliseconds allowed, Between between)
{
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        between();
    }
}

// Waits up to the time allowed for a condition that a server brings about
// on its own time.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds allowed = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + allowed;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One exchange on a socket path without the library: sends bytes, then
// (when shutWrite) ends the sending side, and collects everything the
// server sends until it closes; nothing when it cannot connect or the
// server does not close within the time allowed.
std::optional<std::string> RawExchange(const char *path, const std::string &bytes, bool shutWrite,
                                       std::chrono::milliseconds allowed = std::chrono::seconds(30));
// The bytes of CommandMessage(command, target).
std::string CommandRecord(const std::string &command, const std::string &target = {});
// An answer as a record (a short one padded with zeros).
CommunicationMessage AsRecord(const std::string &bytes);

// One command exchange with the AT server through the library's exported
// functions, as a client program makes it: connect, send the command
// record, receive into a buffer of capacity bytes, disconnect.
struct LibraryExchange {
    bool connected = false;
    int result = -1;    // CommunicationRecvReturn's, -1 when the record did not go out whole
    std::string answer; // the buffer up to its first NUL
};
LibraryExchange ExchangeThroughLibrary(const std::string &command, size_t capacity);

} // namespace cmdlink::test

#endif
