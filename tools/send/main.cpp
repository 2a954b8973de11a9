// cmdlink-send: one command exchange with the AT or DCI server through the
// library's exported functions, from the command line.
#include <cmdlink/communication.h>

#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/errno_text.h"

namespace {

using cmdlink::tools::ErrnoText;

// Exit codes; --help and the man page list them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoConnection = 3;
constexpr int kExitTimeout = 4;

constexpr int kDefaultMaxBytes = 65536;
constexpr int kLargestMaxBytes = 64 << 20;

constexpr const char kUsage[] = R"(Usage: cmdlink-send [OPTION]... COMMAND...
Sends COMMAND (its words joined by single blanks) to the AT command server,
or with --dci to the DCI server, through libcmdlink, waits for the result
and prints the result data on standard output.

Options:
      --dci              send to the DCI server (/dev/socket/DCI_COMMUNICATION_SERVER)
                         instead of the AT server (/dev/socket/AT_COMMUNICATION_SERVER)
      --target T         put T (at most 32 characters) in the record's target
                         field (default: empty)
      --timeout SECS     give up when the answer has not come whole after SECS
                         seconds, fractions allowed (default 10; 0 waits for
                         ever)
      --max-bytes N      size of the buffer handed to the library for the
                         result data (default 65536); data in the record are
                         cut to N bytes, data in a result file must be shorter
                         than N bytes, else the command counts as failed
      --json             print one JSON object instead of the bare data:
                         {"status": S, "bytes": N, "data": TEXT}, S being "ok",
                         "command-failed", "time-out" or "could-not-connect"
  -h, --help             show this text and exit
      --version          show the version and exit

The command record goes out with status COMM_RET_NOT_SET, no data and the
buffer road; the server's answer decides the rest. The library does not say
how many bytes it delivered, so the data are taken to end at their first NUL
byte (data in the record cannot hold one). A command that fails may still
bring data (an error text from the server, or the library's own); they are
printed as well. On a terminal a final newline is added if the data lack one.
The library's log lines go to standard error.

Exit status:
  0  the command succeeded
  1  the command failed (the server's status, or the data did not arrive whole)
  2  usage error
  3  could not connect to the server, or it took no command
  4  time-out: the answer did not come whole within --timeout
Every non-zero status comes with a one-line message on standard error.

Example:
  scripts/devns sh -c 'cmdlink-server & sleep 0.5; cmdlink-send AT+CSQ; kill $!'
)";

struct Options {
    bool dci = false;
    bool json = false;
    std::string target;
    std::string command;
    double timeoutSeconds = 10;
    int maxBytes = kDefaultMaxBytes;
};

// NOLINTBEGIN(concurrency-mt-unsafe): option parsing (exit, getopt_long) runs before any thread
[[noreturn]] void UsageError(const std::string &message)
{
    std::fprintf(stderr, "cmdlink-send: %s\nTry 'cmdlink-send --help'.\n", message.c_str());
    std::exit(kExitUsage);
}

Options ParseOptions(int argc, char **argv)
{
    enum {
        kDci = 256,
        kTarget,
        kTimeout,
        kMaxBytes,
        kJson,
        kVersion
    };
    static const option kLong[] = {
        {"dci", no_argument, nullptr, kDci},
        {"target", required_argument, nullptr, kTarget},
        {"timeout", required_argument, nullptr, kTimeout},
        {"max-bytes", required_argument, nullptr, kMaxBytes},
        {"json", no_argument, nullptr, kJson},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0;
    for (;;) {
        // "+": options end at the first word of the command (AT commands
        // may begin with a '-' in their arguments, never in their first word).
        const int c = getopt_long(argc, argv, "+:h", kLong, nullptr);
        if (c == -1) {
            break;
        }
        char *end = nullptr;
        switch (c) {
        case kDci:
            options.dci = true;
            break;
        case kTarget:
            options.target = optarg;
            if (options.target.size() >= sizeof(CommunicationMessage::target)) {
                UsageError("--target takes at most " +
                           std::to_string(sizeof(CommunicationMessage::target) - 1) + " characters");
            }
            break;
        case kTimeout:
            errno = 0;
            options.timeoutSeconds = std::strtod(optarg, &end);
            if (errno != 0 || end == optarg || *end != '\0' || !std::isfinite(options.timeoutSeconds) ||
                options.timeoutSeconds < 0 || options.timeoutSeconds > 86400) {
                UsageError(std::string("--timeout takes seconds from 0 to 86400, not '") + optarg + "'");
            }
            break;
        case kMaxBytes: {
            errno = 0;
            const long value = std::strtol(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || value < 1 || value > kLargestMaxBytes) {
                UsageError("--max-bytes takes a number from 1 to " + std::to_string(kLargestMaxBytes) +
                           ", not '" + optarg + "'");
            }
            options.maxBytes = static_cast<int>(value);
            break;
        }
        case kJson:
            options.json = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        case kVersion:
            std::printf("cmdlink-send %s\n", CMDLINK_TOOLS_VERSION);
            std::exit(kExitOk);
        case ':':
            UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc && std::strcmp(argv[optind], "--") == 0) {
        ++optind;
    }
    for (int i = optind; i < argc; ++i) {
        options.command += (i > optind ? " " : "") + std::string(argv[i]);
    }
    if (options.command.empty()) {
        UsageError("no command given");
    }
    if (options.command.size() >= sizeof(CommunicationMessage::command)) {
        UsageError("the command has " + std::to_string(options.command.size()) + " characters, at most " +
                   std::to_string(sizeof(CommunicationMessage::command) - 1) + " fit");
    }
    return options;
}
// NOLINTEND(concurrency-mt-unsafe)

template <typename Field>
void Set(Field &field, int value)
{
    field = static_cast<Field>(value);
}

// Prints the outcome; returns the exit code.
int Finish(const Options &options, int code, const std::string &message, const std::vector<char> &buffer)
{
    static constexpr const char *kStatus[] = {"ok", "command-failed", "usage", "could-not-connect",
                                              "time-out"};
    // After a time-out the buffer holds no answer, at most part of one.
    const std::string data = code == kExitTimeout
                                 ? std::string()
                                 : std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    if (options.json) {
        const nlohmann::json out = {{"status", kStatus[code]}, {"bytes", data.size()}, {"data", data}};
        std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else if (!data.empty()) {
        std::fwrite(data.data(), 1, data.size(), stdout);
        if (data.back() != '\n' && isatty(STDOUT_FILENO)) {
            std::fputc('\n', stdout);
        }
    }
    // An answer that could not be written (a full disk, a closed pipe) is
    // lost, whatever the server said: that is no success.
    errno = 0;
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int writeError = errno;
    if (!message.empty()) {
        std::fprintf(stderr, "cmdlink-send: %s\n", message.c_str());
    }
    if (!written) {
        std::fprintf(stderr, "cmdlink-send: could not write the answer: %s\n",
                     writeError != 0 ? ErrnoText(writeError).c_str() : "output error");
        return code == kExitOk ? kExitFailed : code;
    }
    return code;
}

// Waits until the answer's first bytes (or the end of the connection)
// arrive; false when the deadline comes first.
bool AnswerBegins(int sock, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{sock, POLLIN, 0};
        const int rc =
            poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (rc >= 0 || errno != EINTR) {
            return rc != 0;
        }
    }
}

// Shuts the reading side of sock at the deadline unless destroyed before.
class Watchdog {
public:
    Watchdog(int sock, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        if (deadline) {
            thread_ = std::thread([this, sock, at = *deadline] {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!wake_.wait_until(lock, at, [this] { return done_; })) {
                    fired_ = true;
                    shutdown(sock, SHUT_RD);
                }
            });
        }
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    bool Fired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

int Run(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    // A server that closes before taking the command must not kill us:
    // the send then fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    // + 1: the NUL that ends the data.
    std::vector<char> buffer(static_cast<size_t>(options.maxBytes) + 1, '\0');
    const char *server = options.dci ? "DCI server" : "AT server";
    const int sock = options.dci ? ConnectDciServer() : CommunicationConnectServer();
    if (sock < 0) {
        return Finish(options, kExitNoConnection, std::string("could not connect to the ") + server, buffer);
    }

    CommunicationMessage command{};
    Set(command.ret, COMM_RET_NOT_SET);
    std::memcpy(command.target, options.target.c_str(), options.target.size() + 1);
    std::memcpy(command.command, options.command.c_str(), options.command.size() + 1);
    Set(command.isSendData, NO_DATA_SEND);
    Set(command.transmissionMode, TRANS_BY_BUFFER);
    if (CommunicationSendCmd(sock, &command) != static_cast<int>(sizeof(command))) {
        const std::string why = ErrnoText(errno);
        CommunicationDisconnectServer(sock);
        return Finish(options, kExitNoConnection, std::string("the ") + server + " took no command: " + why,
                      buffer);
    }

    // The library waits for ever; the time-out is ours. poll covers the wait
    // for the answer to begin; a watchdog ends the receive of an answer that
    // stalls half-way by shutting the socket's reading side at the deadline,
    // which the library sees as the end of the stream.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeoutSeconds));
    if (options.timeoutSeconds > 0 && !AnswerBegins(sock, deadline)) {
        CommunicationDisconnectServer(sock);
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%g", options.timeoutSeconds);
        return Finish(options, kExitTimeout,
                      "no answer from the " + std::string(server) + " within " + seconds + " s", buffer);
    }
    int rc = -1;
    bool late = false;
    {
        Watchdog watchdog(sock, options.timeoutSeconds > 0 ? std::optional(deadline) : std::nullopt);
        rc = CommunicationRecvReturn(sock, buffer.data(), options.maxBytes);
        late = watchdog.Fired();
    }
    CommunicationDisconnectServer(sock);
    // Once the watchdog has cut the stream, whatever the library made of the
    // part that came (a short record may even pass) is not the answer.
    if (late) {
        return Finish(options, kExitTimeout,
                      "the answer from the " + std::string(server) + " did not arrive in time", buffer);
    }
    if (rc == 0) {
        return Finish(options, kExitOk, {}, buffer);
    }
    return Finish(options, kExitFailed, "the command failed", buffer);
}

} // namespace

int main(int argc, char **argv)
{
    // A failure to allocate or to start a thread ends the program with its
    // reason instead of std::terminate's abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cmdlink-send: %s\n", error.what());
        return kExitFailed;
    }
}
