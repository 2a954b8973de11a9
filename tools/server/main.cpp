// cmdlink-server: a stand-in for the AT and DCI command servers, answering
// from a rules file. Runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "../common/errno_text.h"
#include "default_rules.h"
#include "rules.h"
#include "server.h"

namespace {

using namespace cmdlink::tools;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char kUsage[] = R"(Usage: cmdlink-server [OPTION]...
Stand-in for the AT and DCI command servers: listens on
/dev/socket/AT_COMMUNICATION_SERVER and /dev/socket/DCI_COMMUNICATION_SERVER,
takes one command record per connection and answers it as the first
matching rule of the rules file says. Run it inside scripts/devns on a host.
Stops on SIGINT or SIGTERM and removes its socket files.

Options:
  -r, --rules FILE         answer from FILE (default: the built-in modem rules,
                           the same as examples/rules/modem.json)
      --at                 listen on the AT socket only
      --dci                listen on the DCI socket only (both: the default)
  -t, --threads N          worker threads (default: one per core)
      --record-timeout SECS
                           a command record must be whole within SECS seconds
                           of its connection's accept (default 10), else what
                           came is answered as short; an answer the client
                           takes nothing of for SECS is dropped
                           (--idle-timeout: the same)
      --max-connections N  at most N connections at once (default 512, and
                           fewer if the descriptor limit calls for it); more
                           wait in the socket's backlog
      --result-file-timeout SECS
                           remove a result file that the client has not
                           removed SECS seconds after its answer (default 60)
      --transcript FILE    append one JSON line per command to FILE
  -q, --quiet              no log line per command (errors are still logged)
      --check              read the rules file, report, and exit
  -h, --help               show this text and exit
      --version            show the version and exit

The rules file is JSON: see cmdlink-server(1) for its keys and what they do
(docs/man/cmdlink-server.1 in the source tree).
A short or garbled command record is answered with status fail and the
reason in the buffer. An invalid rules file is refused with FILE:LINE: reason.
Log lines show at most 200 bytes of a command's texts. On SIGINT or SIGTERM
the server is gone within a second, whatever its workers are doing.

Exit status: 0 after a stop by SIGINT or SIGTERM or a valid --check, 1 when
the rules or the sockets could not be set up, 2 for a usage error.
)";

// How long the workers have to stop after SIGINT or SIGTERM, and then the
// last log line to go out: the server is gone within a second.
constexpr std::chrono::milliseconds kStopGrace{400};

// Writes text unless fd takes nothing for the time allowed (a full pipe
// nobody reads, a terminal on hold).
void WriteWithin(int fd, const std::string &text, std::chrono::milliseconds allowed)
{
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(allowed.count())) == 1 && (ready.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t ignored = write(fd, text.data(), text.size());
    }
}

// NOLINTBEGIN(concurrency-mt-unsafe): option parsing (exit, getopt_long) runs before any thread
[[noreturn]] void UsageError(const std::string &message)
{
    std::fprintf(stderr, "cmdlink-server: %s\nTry 'cmdlink-server --help'.\n", message.c_str());
    std::exit(kExitUsage);
}

unsigned long Number(const char *text, const char *option, unsigned long low, unsigned long high)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < low || value > high) {
        UsageError(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

struct Options {
    ServerOptions server;
    std::string rulesPath;
    std::string transcriptPath;
    bool check = false;
};

Options ParseOptions(int argc, char **argv)
{
    enum {
        kAt = 256,
        kDci,
        kRecordTimeout,
        kMaxConnections,
        kResultFileTimeout,
        kTranscript,
        kCheck,
        kVersion
    };
    static const option kLong[] = {
        {"rules", required_argument, nullptr, 'r'},
        {"at", no_argument, nullptr, kAt},
        {"dci", no_argument, nullptr, kDci},
        {"threads", required_argument, nullptr, 't'},
        {"record-timeout", required_argument, nullptr, kRecordTimeout},
        {"idle-timeout", required_argument, nullptr, kRecordTimeout},
        {"max-connections", required_argument, nullptr, kMaxConnections},
        {"result-file-timeout", required_argument, nullptr, kResultFileTimeout},
        {"transcript", required_argument, nullptr, kTranscript},
        {"quiet", no_argument, nullptr, 'q'},
        {"check", no_argument, nullptr, kCheck},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    bool onlyAt = false;
    bool onlyDci = false;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":r:t:qh", kLong, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'r':
            options.rulesPath = optarg;
            break;
        case kAt:
            onlyAt = true;
            break;
        case kDci:
            onlyDci = true;
            break;
        case 't':
            options.server.threads = static_cast<unsigned>(Number(optarg, "--threads", 1, 1024));
            break;
        case kRecordTimeout:
            options.server.recordTimeout = std::chrono::seconds(Number(optarg, "--record-timeout", 1, 86400));
            break;
        case kMaxConnections:
            options.server.maxConnections = Number(optarg, "--max-connections", 1, 1'000'000);
            break;
        case kResultFileTimeout:
            options.server.resultFileTimeout =
                std::chrono::seconds(Number(optarg, "--result-file-timeout", 1, 86400));
            break;
        case kTranscript:
            options.transcriptPath = optarg;
            break;
        case 'q':
            options.server.quiet = true;
            break;
        case kCheck:
            options.check = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            std::exit(0);
        case kVersion:
            std::printf("cmdlink-server %s\n", CMDLINK_TOOLS_VERSION);
            std::exit(0);
        case ':':
            UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) {
        UsageError(std::string("unexpected argument '") + argv[optind] + "'");
    }
    if (onlyAt != onlyDci) {
        options.server.at = onlyAt;
        options.server.dci = onlyDci;
    }
    return options;
}
// NOLINTEND(concurrency-mt-unsafe)

int Run(int argc, char **argv)
{
    Options options = ParseOptions(argc, argv);

    const std::string rulesName = options.rulesPath.empty() ? "(built-in modem rules)" : options.rulesPath;
    auto loaded =
        options.rulesPath.empty() ? ParseRules(kDefaultRules, rulesName) : LoadRules(options.rulesPath);
    if (const auto *error = std::get_if<std::string>(&loaded)) {
        std::fprintf(stderr, "cmdlink-server: %s\n", error->c_str());
        return kExitFailure;
    }
    const RuleSet &rules = std::get<RuleSet>(loaded);
    if (options.check) {
        std::printf("%s: %zu rules, valid\n", rulesName.c_str(), rules.rules.size());
        return 0;
    }

    if (!options.transcriptPath.empty()) {
        options.server.transcriptFd =
            open(options.transcriptPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (options.server.transcriptFd < 0) {
            std::fprintf(stderr, "cmdlink-server: %s: %s\n", options.transcriptPath.c_str(),
                         ErrnoText(errno).c_str());
            return kExitFailure;
        }
    }

    // The workers inherit this mask, so the signals reach only sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Server server(rules, options.server);
    if (const std::string error = server.Start(); !error.empty()) {
        std::fprintf(stderr, "cmdlink-server: %s\n", error.c_str());
        return kExitFailure;
    }
    std::string where;
    if (options.server.at) {
        where = options.server.atPath;
    }
    if (options.server.dci) {
        where += (where.empty() ? "" : " and ") + options.server.dciPath;
    }
    // Not to hold up the stop if nobody reads the log.
    WriteWithin(STDERR_FILENO,
                "cmdlink-server: listening on " + where + ", " + std::to_string(rules.rules.size()) +
                    " rules from " + rulesName + "\n",
                kStopGrace);

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    server.Stop();
    const bool stopped = server.Wait(kStopGrace);
    std::string line = "cmdlink-server: stopped by SIG" + std::string(sigabbrev_np(signal)) + " after " +
                       std::to_string(server.Commands()) + " commands";
    if (!stopped) {
        line += "; a worker was still busy after " + std::to_string(kStopGrace.count()) + " ms";
    }
    WriteWithin(STDERR_FILENO, line + "\n", kStopGrace);
    if (!stopped) {
        // The workers still use the server: the process ends around them.
        std::_Exit(0);
    }
    if (options.server.transcriptFd >= 0) {
        close(options.server.transcriptFd);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A failure to allocate or to start a thread ends the program with its
    // reason instead of std::terminate's abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cmdlink-server: %s\n", error.what());
        return kExitFailure;
    }
}
