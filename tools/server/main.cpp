// cmdlink-server: a stand-in for the AT and DCI command servers, answering
// from a rules file. Runs until SIGINT or SIGTERM; SIGHUP rereads the rules.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/errno_text.h"
#include "byte_texts.h"
#include "default_rules.h"
#include "options.h"
#include "rules.h"
#include "server.h"

namespace {

using namespace cmdlink::tools;

constexpr int kExitFailure = 1;

// How long the workers have to stop after SIGINT or SIGTERM, and then the
// last log line to go out: the server is gone within a second.
constexpr std::chrono::milliseconds kStopGrace{400};

// The signals the server waits for, by the names its log gives them.
struct HandledSignal {
    int number;
    const char *name;
    bool stops; // else it rereads the rules
};
constexpr HandledSignal kSignals[] = {
    {SIGINT, "SIGINT", true},
    {SIGTERM, "SIGTERM", true},
    {SIGHUP, "SIGHUP", false},
};

const HandledSignal *FindSignal(int number)
{
    for (const HandledSignal &handled : kSignals) {
        if (handled.number == number) {
            return &handled;
        }
    }
    return nullptr;
}

// Writes text unless fd takes nothing for the time allowed (a full pipe
// nobody reads, a terminal on hold); false when it did not.
bool WriteWithin(int fd, const std::string &text, std::chrono::milliseconds allowed)
{
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(allowed.count())) == 1 && (ready.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t ignored = write(fd, text.data(), text.size());
        return true;
    }
    return false;
}

// The log lines of the running server, each "cmdlink-server: " line, for
// as long as the log takes them: a stuck log must not hold up the signals.
void LogLines(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        if (!WriteWithin(STDERR_FILENO, "cmdlink-server: " + line + "\n", kStopGrace)) {
            return;
        }
    }
}

// The rules, as named in messages, from the file or the built-in text.
RulesRead ReadTheRules(const Options &options, const std::string &rulesName)
{
    return options.rulesPath.empty() ? ReadRules(kDefaultRules, rulesName) : ReadRulesFile(options.rulesPath);
}

// --check: every error, or the warnings, the rules with --verbose, and a
// summary.
int Check(const Options &options, const std::string &rulesName, const RulesRead &read)
{
    if (!read.rules) {
        return kExitFailure; // the errors are out
    }
    const std::vector<std::string> warnings = CheckRules(*read.rules, rulesName);
    for (const std::string &warning : warnings) {
        std::fprintf(stderr, "cmdlink-server: %s\n", warning.c_str());
    }
    if (options.verbose) {
        for (const std::string &line : DescribeRules(*read.rules, rulesName)) {
            std::printf("%s\n", line.c_str());
        }
    }
    std::printf("%s: %s, valid", rulesName.c_str(), Counted(read.rules->rules.size(), "rule").c_str());
    if (!warnings.empty()) {
        std::printf(", %zu warning%s", warnings.size(), warnings.size() == 1 ? "" : "s");
    }
    std::printf("\n");
    return 0;
}

// SIGHUP: the rules file read again, and in use if it is valid.
void Reload(const Options &options, const std::string &rulesName, Server &server, size_t &rulesInUse)
{
    RulesRead read = ReadTheRules(options, rulesName);
    if (!read.rules) {
        read.errors.push_back(rulesName + " not reloaded: still answering from the " +
                              Counted(rulesInUse, "rule") + " read before");
        LogLines(read.errors);
        return;
    }
    rulesInUse = read.rules->rules.size();
    server.ReplaceRules(std::make_shared<const RuleSet>(std::move(*read.rules)));
    if (!options.server.quiet) {
        LogLines({"reloaded " + Counted(rulesInUse, "rule") + " from " + rulesName});
    }
}

int Run(int argc, char **argv)
{
    Options options = ParseOptions(argc, argv);

    const std::string rulesName = options.rulesPath.empty() ? "(built-in modem rules)" : options.rulesPath;
    RulesRead read = ReadTheRules(options, rulesName);
    for (const std::string &error : read.errors) {
        std::fprintf(stderr, "cmdlink-server: %s\n", error.c_str());
    }
    if (options.check) {
        return Check(options, rulesName, read);
    }
    if (!read.rules) {
        return kExitFailure;
    }
    size_t rulesInUse = read.rules->rules.size();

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
    sigset_t handled;
    sigemptyset(&handled);
    for (const HandledSignal &signal : kSignals) {
        sigaddset(&handled, signal.number);
    }
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Server server(std::make_shared<const RuleSet>(std::move(*read.rules)), options.server);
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
    if (!options.server.quiet) {
        LogLines({"listening on " + where + ", " + Counted(rulesInUse, "rule") + " from " + rulesName});
    }

    const HandledSignal *received = nullptr;
    while (received == nullptr || !received->stops) {
        int number = 0;
        if (sigwait(&handled, &number) != 0) {
            continue;
        }
        received = FindSignal(number);
        if (received != nullptr && !received->stops) {
            Reload(options, rulesName, server, rulesInUse);
        }
    }
    server.Stop();
    const bool stopped = server.Wait(kStopGrace);
    std::string line =
        "stopped by " + std::string(received->name) + " after " + Counted(server.Commands(), "command");
    if (!stopped) {
        line += "; a worker was still busy after " + std::to_string(kStopGrace.count()) + " ms";
    }
    if (!options.server.quiet || !stopped) {
        LogLines({line});
    }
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
