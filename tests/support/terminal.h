// A program on a pseudo-terminal, as a user at a terminal runs it: its
// standard input, output and error are the terminal, which is its
// controlling one; the test types and reads what it shows.
#ifndef CMDLINK_TESTS_SUPPORT_TERMINAL_H
#define CMDLINK_TESTS_SUPPORT_TERMINAL_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cmdlink::test {

class Terminal {
public:
    Terminal() = default;
    ~Terminal(); // kills the program if it still runs
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Starts argv (PATH searched) with TERM=xterm; false when it cannot.
    bool Start(const std::vector<std::string> &argv);
    // Types text.
    bool Type(const std::string &text) const;
    // What the terminal shows from the last read on, up to and including
    // the first marker; nothing when marker did not come within the time
    // allowed (what came is in Seen()) or the program ended before.
    std::optional<std::string> ReadUntil(const std::string &marker,
                                         std::chrono::milliseconds allowed = std::chrono::seconds(20));
    // What came since the last successful ReadUntil.
    const std::string &Seen() const { return pending_; }
    // The exit code, or 128 + the signal; nothing when it still runs after
    // the time allowed.
    std::optional<int> Wait(std::chrono::milliseconds allowed = std::chrono::seconds(20));

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string pending_;
};

} // namespace cmdlink::test

#endif
