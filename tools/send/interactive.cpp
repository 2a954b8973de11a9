#include "interactive.h"

#include <cmdlink/communication.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "../common/errno_text.h"
#include "exchange.h"

// CMDLINK_SEND_LIBEDIT: 1 where libedit (BSD licence) gives the prompt
// line editing and history; CMake sets it where libedit links. 0 (AOSP
// has no libedit that a vendor module may use, and a host may lack it): a
// plain prompt, the line as the terminal's line discipline edits it.
#ifndef CMDLINK_SEND_LIBEDIT
#define CMDLINK_SEND_LIBEDIT 0
#endif

#if CMDLINK_SEND_LIBEDIT
#include <editline/readline.h>
#endif

namespace cmdlink::tools::send {

namespace {

constexpr const char kSessionHelp[] = R"(Each line is a command for the server in the prompt, answered as with
--file, and the answer ends with a line that begins with "-- ": its status,
and for a failure why. Lines that begin with ':' are the session's own:
  :at              send to the AT server from now on
  :dci             send to the DCI server from now on
  :target [T]      put T in the target field from now on (none: empty)
  :help            show this text
  :quit            end the session (as does Ctrl-D)
)";

// One typed line at a time, the prompt shown.
class LineReader {
public:
    explicit LineReader(const std::optional<std::string> &history) : history_(history)
    {
#if CMDLINK_SEND_LIBEDIT
        using_history();
        if (history_) {
            read_history(history_->c_str()); // none yet is no error
        }
#endif
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its newline; nothing at the end of input.
    std::optional<std::string> Next(const std::string &prompt)
    {
#if CMDLINK_SEND_LIBEDIT
        char *typed = readline(prompt.c_str());
        if (typed == nullptr) {
            return std::nullopt;
        }
        std::string line(typed);
        std::free(typed); // NOLINT(cppcoreguidelines-no-malloc): readline's malloc
        if (line.find_first_not_of(" \t") != std::string::npos) {
            add_history(line.c_str());
        }
        return line;
#else
        std::fputs(prompt.c_str(), stdout);
        std::fflush(stdout);
        std::string line;
        for (int c = std::getchar(); c != '\n'; c = std::getchar()) {
            if (c == EOF) {
                if (line.empty()) {
                    return std::nullopt;
                }
                break;
            }
            line += static_cast<char>(c);
        }
        return line;
#endif
    }

    // Saves the history where --history asks; false when it cannot.
    bool Save() const
    {
#if CMDLINK_SEND_LIBEDIT
        if (history_ && write_history(history_->c_str()) != 0) {
            return false;
        }
#endif
        return true;
    }

    static bool Edits()
    {
        return CMDLINK_SEND_LIBEDIT != 0;
    }

private:
    std::optional<std::string> history_;
};

std::string Prompt(const Runner &runner)
{
    std::string prompt = runner.Dci() ? "DCI" : "AT";
    if (!runner.Target().empty()) {
        prompt += " (" + runner.Target() + ")";
    }
    return prompt + "> ";
}

std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

enum class Next {
    kGoOn,
    kQuit,
};

// A line that begins with ':'.
Next SessionCommand(Runner &runner, std::string_view line)
{
    const size_t blank = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : Trimmed(line.substr(blank));
    if (word == ":quit" || word == ":q" || word == ":exit") {
        return Next::kQuit;
    }
    if (word == ":help" || word == ":h" || word == ":?") {
        std::fputs(kSessionHelp, stdout);
    } else if (word == ":at" && rest.empty()) {
        runner.SetServer(false);
    } else if (word == ":dci" && rest.empty()) {
        runner.SetServer(true);
    } else if (word == ":target") {
        if (rest.size() >= sizeof(CommunicationMessage::target)) {
            std::printf("-- a target has at most %zu characters\n", sizeof(CommunicationMessage::target) - 1);
        } else {
            runner.SetTarget(std::string(rest));
        }
    } else {
        std::printf("-- unknown session command '%.*s'; :help lists them\n", static_cast<int>(line.size()),
                    line.data());
    }
    std::fflush(stdout);
    return Next::kGoOn;
}

} // namespace

int RunInteractive(Runner &runner, const Options &options)
{
    LineReader reader(options.history);
    std::printf("cmdlink-send %s: %s. :help lists the session commands; :quit or Ctrl-D ends.\n",
                CMDLINK_TOOLS_VERSION,
                LineReader::Edits() ? "commands with line editing and history"
                                    : "commands, without line editing (built without libedit)");
    std::fflush(stdout);
    for (;;) {
        const std::optional<std::string> line = reader.Next(Prompt(runner));
        if (!line) {
            std::putchar('\n'); // the prompt's line ends
            break;
        }
        const std::string_view command = Trimmed(*line);
        if (command.empty()) {
            continue;
        }
        if (command.front() == ':') {
            if (SessionCommand(runner, command) == Next::kQuit) {
                break;
            }
            continue;
        }
        runner.Answer(std::string(command), "", 0);
        if (runner.OutputLost()) {
            break;
        }
    }
    std::fflush(stdout);
    if (!reader.Save()) {
        std::fprintf(stderr, "cmdlink-send: %s: cannot save the history: %s\n", options.history->c_str(),
                     ErrnoText(errno).c_str());
        return kExitUsage;
    }
    return kExitOk;
}

} // namespace cmdlink::tools::send
