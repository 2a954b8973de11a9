// cmdlink-send: command exchanges with the AT or DCI server through the
// library's exported functions, from the command line or from a file of
// commands.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "../common/errno_text.h"
#include "../common/text_escape.h"
#include "exchange.h"
#include "log_hold.h"
#include "options.h"
#include "output.h"

namespace {

using namespace cmdlink::tools;
using namespace cmdlink::tools::send;

// Sends commands one after the other and prints what became of each.
class Runner {
public:
    explicit Runner(const Options &options)
        : options_(options), hold_(options.log), terminal_(isatty(STDOUT_FILENO) == 1),
          endLine_(options.file || terminal_)
    {
    }

    // One command; where names its line of --file ("" for the command
    // line). Returns its exit code.
    int Answer(const std::string &command, const std::string &where);
    // Set once an answer could not be written: the rest would be lost too.
    bool OutputLost() const { return outputLost_; }

private:
    const Options &options_;
    LogHold hold_;
    bool terminal_;
    bool endLine_;
    bool outputLost_ = false;
};

int Runner::Answer(const std::string &command, const std::string &where)
{
    Result result{command, options_.dci, options_.target, {}};
    const std::string problem = CommandProblem(command, options_.json);
    if (!problem.empty()) {
        result.outcome = {Status::kUsage, problem, {}, 0};
    } else {
        hold_.Begin();
        result.outcome =
            Exchange({options_.dci, options_.target, command, options_.timeoutSeconds, options_.maxBytes});
    }
    std::string text = options_.json ? JsonLine(result, options_.data)
                                     : PlainOutput(result.outcome.data, options_.data, endLine_);
    // Data go to a pipe or file byte for byte; on a terminal, what could act
    // on it is escaped (line ends and tabs aside). The JSON line stays JSON.
    if (terminal_) {
        text = EscapedText(text, {.lineEnds = true, .backslash = false});
    }
    int code = ExitCodeOf(result.outcome.status);
    if (problem.empty()) {
        hold_.End(code != kExitOk);
    }
    // An answer that could not be written (a full disk, a closed pipe) is
    // lost, whatever the server said: that is no success.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int writeError = errno;
    if (code != kExitOk) {
        // A message may carry a server's text (the path it named).
        std::fprintf(stderr, "cmdlink-send: %s%s\n", where.c_str(),
                     EscapedText(result.outcome.message).c_str());
    }
    if (!written) {
        std::fprintf(stderr, "cmdlink-send: %scould not write the answer: %s\n", where.c_str(),
                     writeError != 0 ? ErrnoText(writeError).c_str() : "output error");
        outputLost_ = true;
        code = code == kExitOk ? kExitFailed : code;
    }
    return code;
}

struct CloseFile {
    void operator()(FILE *file) const
    {
        if (file != stdin) {
            std::fclose(file);
        }
    }
};

// getline's buffer.
struct LineBuffer {
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { std::free(text); }

    char *text = nullptr;
    size_t capacity = 0;
};

// The commands of --file, one a line (without a CR before the newline),
// blank lines skipped, each sent as soon as it has been read: a program may
// write them one at a time and read each answer before the next.
int RunFile(Runner &runner, const Options &options)
{
    const bool standardInput = *options.file == "-";
    const std::string name = standardInput ? "(standard input)" : *options.file;
    const std::unique_ptr<FILE, CloseFile> in(standardInput ? stdin
                                                            : std::fopen(options.file->c_str(), "re"));
    if (!in) {
        std::fprintf(stderr, "cmdlink-send: %s\n", ErrnoMessage(name).c_str());
        return kExitUsage;
    }
    int status = kExitOk;
    LineBuffer line;
    for (int number = 1;; ++number) {
        errno = 0;
        const ssize_t length = getline(&line.text, &line.capacity, in.get());
        if (length < 0) {
            if (std::ferror(in.get()) != 0) {
                std::fprintf(stderr, "cmdlink-send: %s\n", ErrnoMessage(name + ": cannot read").c_str());
                status = status == kExitOk ? kExitUsage : status;
            }
            return status;
        }
        std::string command(line.text, static_cast<size_t>(length));
        if (!command.empty() && command.back() == '\n') {
            command.pop_back();
        }
        if (!command.empty() && command.back() == '\r') {
            command.pop_back();
        }
        if (command.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        const int code = runner.Answer(command, name + ":" + std::to_string(number) + ": ");
        status = status == kExitOk ? code : status;
        if (runner.OutputLost() || (code != kExitOk && options.stopOnError)) {
            return status;
        }
    }
}

int Run(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    // A server that closes before taking the command must not kill us:
    // the send then fails with EPIPE instead. So does a closed output.
    std::signal(SIGPIPE, SIG_IGN);
    Runner runner(options);
    return options.file ? RunFile(runner, options) : runner.Answer(options.command, "");
}

} // namespace

int main(int argc, char **argv)
{
    // A failure to allocate or to make a socket pair ends the program with
    // its reason instead of std::terminate's abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cmdlink-send: %s\n", error.what());
        return kExitFailed;
    }
}
