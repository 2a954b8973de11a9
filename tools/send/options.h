// cmdlink-send's command line.
#ifndef CMDLINK_TOOLS_SEND_OPTIONS_H
#define CMDLINK_TOOLS_SEND_OPTIONS_H

#include <optional>
#include <string>

#include "log_hold.h"
#include "output.h"

namespace cmdlink::tools::send {

struct Options {
    bool dci = false;
    bool json = false;
    bool stopOnError = false;
    std::string target;
    std::string command;             // the words of the command line, joined
    std::optional<std::string> file; // --file: the commands' file, "-" for standard input
    double timeoutSeconds = 10;
    double waitSeconds = 0; // --wait: how long the first command waits for the server's socket
    int maxBytes = 65536;
    LogMode log = LogMode::kFailure;
    bool logGiven = false; // --log or -q was given
    bool quiet = false;    // -q: no messages on standard error but usage errors
    DataForm data = DataForm::kText;
    bool interactive = false;
    std::optional<std::string> history;   // -i: the history file, when one is asked for
    bool echo = false;                    // the command before its answer
    std::optional<std::string> separator; // printed on a line of its own after each answer
};

// Reads the command line. --help and --version print and exit 0; a usage
// error prints its message and exits 2.
Options ParseOptions(int argc, char **argv);

// Why command cannot go out in a record (printed as --json says), or ""
// when it can.
std::string CommandProblem(const std::string &command, bool json);

// A usage error's message, then exit 2.
[[noreturn]] void UsageError(const std::string &message);

} // namespace cmdlink::tools::send

#endif
