#include "support/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "support/io.h"
#include "support/messages.h"
#include "support/private_dev.h"

namespace cmdlink::test {

const char kToolsVersion[] = CMDLINK_TOOLS_VERSION;

std::vector<std::string> ToolCommand(Tool tool)
{
    std::vector<std::string> command;
    // Splitting at white space lets the runner bring arguments of its own; with no words at all,
    // the tool's path becomes argv[0].
    std::istringstream runner(CMDLINK_TOOL_RUNNER);
    for (std::string word; runner >> word;) {
        command.push_back(word);
    }
    command.emplace_back(tool == Tool::kServer ? CMDLINK_SERVER_PATH : CMDLINK_SEND_PATH);
    return command;
}

Child::Child(std::vector<std::string> argv, std::string stdoutPath)
    : argv_(std::move(argv)), stdoutPath_(std::move(stdoutPath))
{
}

Child::~Child()
{
    // Without this test a pid_ of -1 would go to kill, which then signals every process the caller
    // may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Child::Start()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdoutPath_.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.Path().c_str(), O_WRONLY | O_TRUNC, 0);
    } else {
        // A given path is opened as it stands, neither created nor emptied. Out() still reads
        // out_, which then gets nothing.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath_.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.Path().c_str(), O_WRONLY | O_TRUNC, 0);
    std::vector<char *> argv;
    for (std::string &arg : argv_) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // posix_spawnp returns its error number and may leave pid_ undefined on failure, hence the
    // reset to -1 before the destructor looks at it.
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
    }
    return rc == 0;
}

std::optional<int> Child::Wait(std::chrono::milliseconds allowed)
{
    return WaitForExit(pid_, allowed, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

void Child::Signal(int signal) const
{
    kill(pid_, signal);
}

ToolRun RunTool(Tool tool, const std::vector<std::string> &args, const std::string &stdoutPath)
{
    std::vector<std::string> argv = ToolCommand(tool);
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, stdoutPath);
    ToolRun run;
    if (!child.Start()) {
        run.err = "cannot start " + argv.back();
        return run;
    }
    // A child that outlasts the wait is killed when it leaves scope; the output read below is what
    // it had written until then.
    run.code = child.Wait().value_or(-1);
    run.out = child.Out();
    run.err = child.Err();
    return run;
}

Emulator::Emulator(const std::vector<std::string> &args)
    : child_([&args] {
          std::vector<std::string> argv = ToolCommand(Tool::kServer);
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }())
{
    // Each option rules out the other socket: {"--rules", f, "--at"} leaves listensAt_ true and
    // listensDci_ false, and Start then probes just the AT socket.
    for (const std::string &arg : args) {
        listensAt_ = listensAt_ && arg != "--dci";
        listensDci_ = listensDci_ && arg != "--at";
    }
}

bool Emulator::Start()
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

int Emulator::Stop(int signal)
{
    child_.Signal(signal);
    return child_.Wait(std::chrono::seconds(30)).value_or(-1);
}

std::optional<std::string> RawExchange(const char *path, const std::string &bytes, bool shutWrite,
                                       std::chrono::milliseconds allowed)
{
    const int fd = ConnectTo(path);
    if (fd < 0) {
        return std::nullopt;
    }
    // A server that stops reading early still answers: what it sends counts.
    WriteAll(fd, bytes.data(), bytes.size());
    if (shutWrite) {
        shutdown(fd, SHUT_WR);
    }
    std::string got;
    const auto end = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        // The time left is worked out anew each round, so allowed bounds the whole exchange and
        // not each read. A negative count must not reach poll, which would wait without end.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            close(fd);
            return std::nullopt; // no end in time
        }
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        // A connection reset ends the loop like an orderly close, and what came before it is still
        // returned.
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

std::string CommandRecord(const std::string &command, const std::string &target)
{
    const CommunicationMessage record = CommandMessage(command, target);
    return std::string(reinterpret_cast<const char *>(&record), sizeof(record));
}

CommunicationMessage AsRecord(const std::string &bytes)
{
    CommunicationMessage record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(record)));
    return record;
}

LibraryExchange ExchangeThroughLibrary(const std::string &command, size_t capacity)
{
    LibraryExchange exchange;
    const CommunicationMessage record = CommandMessage(command);
    const int sock = CommunicationConnectServer();
    if (sock < 0) {
        return exchange;
    }
    exchange.connected = true;
    // The extra byte is not offered to the library, so a NUL ends the text even when all capacity
    // bytes are filled.
    std::vector<char> answer(capacity + 1, '\0');
    if (CommunicationSendCmd(sock, &record) == static_cast<int>(sizeof(record))) {
        exchange.result = CommunicationRecvReturn(sock, answer.data(), static_cast<int>(capacity));
    }
    CommunicationDisconnectServer(sock);
    exchange.answer = answer.data();
    return exchange;
}

} // namespace cmdlink::test
