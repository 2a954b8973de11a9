// The library's log lines (a dozen or more per exchange, successes
// included), held during each exchange and printed after it only as --log
// says: through liblog's logger hook where the build's liblog has one,
// else by holding what the process writes to standard error, where the
// liblogs without the hook write.
#ifndef CMDLINK_TOOLS_SEND_LOG_HOLD_H
#define CMDLINK_TOOLS_SEND_LOG_HOLD_H

namespace cmdlink::tools::send {

enum class LogMode {
    kFailure, // printed after a command that failed
    kAlways,  // left to liblog, as they come
    kNever,
};

// Descriptor 2 sent elsewhere between Begin and End.
class StderrHold {
public:
    StderrHold() = default;
    ~StderrHold();
    StderrHold(const StderrHold &) = delete;
    StderrHold &operator=(const StderrHold &) = delete;

    // Sends descriptor 2 into a memory file (keep) or to /dev/null; false,
    // descriptor 2 left as it is, when that cannot be set up.
    bool Begin(bool keep);
    // Puts descriptor 2 back, then writes what was kept to it when print.
    void End(bool print);

private:
    int saved_ = -1;
    int held_ = -1;
};

class LogHold {
public:
    // Installs the logger, for the whole process, unless mode is kAlways.
    explicit LogHold(LogMode mode);
    LogHold(const LogHold &) = delete;
    LogHold &operator=(const LogHold &) = delete;

    void Begin();
    // Prints the lines held since Begin when failed and the mode is kFailure.
    void End(bool failed);

    // True when this build holds the lines through liblog's logger.
    static bool ThroughLogger();

private:
    LogMode mode_;
    StderrHold stderr_;
};

} // namespace cmdlink::tools::send

#endif
