// Sends commands one after the other and prints what became of each, in
// the form the options ask for: the bare data, JSON lines, or the answers
// of an interactive session.
#ifndef CMDLINK_TOOLS_SEND_RUNNER_H
#define CMDLINK_TOOLS_SEND_RUNNER_H

#include <string>

#include "exchange.h"
#include "log_hold.h"
#include "options.h"

namespace cmdlink::tools::send {

class Runner {
public:
    explicit Runner(const Options &options);

    // One command; where names its line of --file ("" elsewhere) and line
    // is its number there (0 elsewhere). Returns its exit code.
    int Answer(const std::string &command, const std::string &where, int line);
    // A failure that is no command's (a --file that cannot be read), with
    // errno error: its message, and its JSON line with --json. Returns its
    // exit code.
    int Fail(Status status, const std::string &message, int error, int line);
    // Set once an answer could not be written: the rest would be lost too.
    bool OutputLost() const { return outputLost_; }

    // The server and target of the commands from now on (-i switches them).
    void SetServer(bool dci) { dci_ = dci; }
    void SetTarget(const std::string &target) { target_ = target; }
    bool Dci() const { return dci_; }
    const std::string &Target() const { return target_; }

private:
    // Exchange, after waiting for the server's socket when --wait asks and
    // this is the first command.
    Outcome ExchangeWaiting(const std::string &command);
    // Writes text to standard output; false when it could not. A closed
    // pipe ends the process here, quietly.
    bool Write(const std::string &text);

    const Options &options_;
    LogHold hold_;
    bool terminal_; // standard output is a terminal
    bool endLine_;
    bool outputsShared_; // standard output and error are one file
    bool dci_;
    std::string target_;
    bool waited_ = false;
    bool outputLost_ = false;
};

// Ends the process as a closed pipe ends tools that leave SIGPIPE alone:
// by the signal, which the shell shows as status 141.
[[noreturn]] void EndOnClosedPipe();

} // namespace cmdlink::tools::send

#endif
