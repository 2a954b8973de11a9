#include "runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "../common/errno_text.h"
#include "../common/text_escape.h"
#include "failure.h"
#include "output.h"

namespace cmdlink::tools::send {

namespace {

using Clock = std::chrono::steady_clock;

// How often --wait looks for the socket again.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The line that ends an answer in an interactive session, with the
// failure's message and hint.
std::string EndOfAnswer(const Outcome &outcome)
{
    std::string end = std::string("-- ") + StatusName(outcome.status);
    if (outcome.status == Status::kOk) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, " (%zu bytes, %.1f ms)", outcome.data.size(),
                      outcome.elapsedMs);
        return end + numbers + "\n";
    }
    end += ": " + outcome.message + "\n";
    if (!outcome.hint.empty()) {
        end += "-- hint: " + outcome.hint + "\n";
    }
    return end;
}

// Whether standard output and standard error are one file (2>&1, one
// terminal), where a message would run into data that lack a newline.
bool OutputsShared()
{
    struct stat out {};
    struct stat err {};
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

} // namespace

void EndOnClosedPipe()
{
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

Runner::Runner(const Options &options)
    : options_(options), hold_(options.log), terminal_(isatty(STDOUT_FILENO) == 1),
      endLine_(options.file || options.interactive || options.echo || options.separator || terminal_),
      outputsShared_(OutputsShared()), dci_(options.dci), target_(options.target)
{
}

Outcome Runner::ExchangeWaiting(const std::string &command)
{
    const Request request{dci_, target_, command, options_.timeoutSeconds, options_.maxBytes};
    if (waited_ || options_.waitSeconds <= 0) {
        waited_ = true;
        return Exchange(request);
    }
    waited_ = true;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options_.waitSeconds));
    for (;;) {
        const bool last = Clock::now() >= deadline;
        // Until the socket is there the library has nothing to try, and
        // each try would log a dozen lines.
        struct stat info {};
        if (last || lstat(SocketPath(dci_), &info) == 0) {
            Outcome outcome = Exchange(request);
            const bool notYet = outcome.status == Status::kCouldNotConnect &&
                                (outcome.error == ENOENT || outcome.error == ECONNREFUSED);
            if (!notYet) {
                return outcome;
            }
            if (last) {
                outcome.message += " (after waiting " + Seconds(options_.waitSeconds) + " s)";
                return outcome;
            }
            hold_.End(false);
            hold_.Begin();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kWaitStep, deadline - Clock::now()));
    }
}

bool Runner::Write(const std::string &text)
{
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written && errno == EPIPE) {
        EndOnClosedPipe();
    }
    return written;
}

int Runner::Answer(const std::string &command, const std::string &where, int line)
{
    Result result{command, dci_, target_, {}};
    result.line = line;
    const std::string problem = CommandProblem(command, options_.json);
    if (!problem.empty()) {
        result.outcome = {Status::kUsage, problem, {}, 0};
    } else {
        hold_.Begin();
        result.outcome = ExchangeWaiting(command);
    }
    std::string text = options_.json ? JsonLine(result, options_.data) : std::string();
    const Outcome &outcome = result.outcome;
    int code = ExitCodeOf(outcome.status);
    if (problem.empty()) {
        hold_.End(code != kExitOk);
    }
    const bool tell = code != kExitOk && !options_.quiet && !options_.interactive;
    if (!options_.json) {
        if (options_.echo) {
            text += command + "\n";
        }
        // Where both streams go to one file, a message must not run into
        // data that lack a newline; elsewhere the data stay as they came.
        text += PlainOutput(outcome.data, options_.data, endLine_ || (tell && outputsShared_));
        if (options_.interactive) {
            text += EndOfAnswer(outcome);
        }
        if (options_.separator) {
            text += *options_.separator + "\n";
        }
    }
    // Data go to a pipe or file byte for byte; on a terminal, what could act
    // on it is escaped (line ends and tabs aside). The JSON line stays JSON.
    if (terminal_) {
        text = EscapedText(text, {.lineEnds = true, .backslash = false});
    }
    // An answer that could not be written (a full disk) is lost, whatever
    // the server said: that is no success.
    const bool written = Write(text);
    const int writeError = errno;
    if (tell) {
        // A message may carry a server's text (the path it named).
        std::fprintf(stderr, "cmdlink-send: %s%s\n", where.c_str(), EscapedText(outcome.message).c_str());
        if (!outcome.hint.empty()) {
            std::fprintf(stderr, "cmdlink-send: hint: %s\n", outcome.hint.c_str());
        }
    }
    if (!written) {
        if (!options_.quiet) {
            std::fprintf(stderr, "cmdlink-send: %scould not write the answer: %s\n", where.c_str(),
                         writeError != 0 ? ErrnoText(writeError).c_str() : "output error");
        }
        outputLost_ = true;
        code = code == kExitOk ? kExitFailed : code;
    }
    return code;
}

int Runner::Fail(Status status, const std::string &message, int error, int line)
{
    const int code = ExitCodeOf(status);
    if (options_.json) {
        Result result{{}, dci_, target_, {status, message, {}, 0}};
        result.outcome.error = error;
        result.line = line;
        result.commandless = true;
        if (!Write(JsonLine(result, options_.data))) {
            outputLost_ = true;
        }
    }
    // A usage error, which -q leaves to standard error unless the JSON
    // carries it.
    if (!options_.quiet || (!options_.json && code == kExitUsage)) {
        std::fprintf(stderr, "cmdlink-send: %s\n", message.c_str());
    }
    return code;
}

} // namespace cmdlink::tools::send
