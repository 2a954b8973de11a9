// cmdlink-send: command exchanges with the AT or DCI server through the
// library's exported functions, from the command line, from a file of
// commands or from an interactive session.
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
#include "exchange.h"
#include "interactive.h"
#include "options.h"
#include "runner.h"

namespace {

using namespace cmdlink::tools;
using namespace cmdlink::tools::send;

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
        const int error = errno;
        return runner.Fail(Status::kUsage, name + ": " + ErrnoText(error), error, 0);
    }
    int status = kExitOk;
    LineBuffer line;
    for (int number = 1;; ++number) {
        errno = 0;
        const ssize_t length = getline(&line.text, &line.capacity, in.get());
        if (length < 0) {
            if (std::ferror(in.get()) != 0) {
                const int error = errno;
                const int code =
                    runner.Fail(Status::kUsage, name + ": cannot read: " + ErrnoText(error), error, number);
                status = status == kExitOk ? code : status;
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
        const int code = runner.Answer(command, name + ":" + std::to_string(number) + ": ", number);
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
    // the send then fails with EPIPE instead. A closed output ends the
    // tool where its write fails (EndOnClosedPipe).
    std::signal(SIGPIPE, SIG_IGN);
    Runner runner(options);
    if (options.interactive) {
        return RunInteractive(runner, options);
    }
    return options.file ? RunFile(runner, options) : runner.Answer(options.command, "", 0);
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
