// The library's log lines, taken by the test executable itself: it defines
// and exports __android_log_print, so the library binds to that instead of
// liblog. cmdlink_add_test's LOG option links one of the two sinks and
// exports it: `capture` keeps every line for TakeLogLines, `discard`
// formats each line, as liblog would, and drops it. The capture keeps a
// message whole, as the library made it, where the device's liblog keeps
// its first 1,023 characters (the stand-in liblog cuts there too, and
// tests/musl checks it): a test of a long message holds the library's
// text, not what logcat shows.
#ifndef CMDLINK_TESTS_SUPPORT_LOG_SINK_H
#define CMDLINK_TESTS_SUPPORT_LOG_SINK_H

#include <ostream>
#include <string>
#include <vector>

namespace cmdlink::test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text; // the expanded message
    friend bool operator==(const LogLine &, const LogLine &) = default;
};
void PrintTo(const LogLine &line, std::ostream *os);

// With the capturing sink: the lines logged since the last call, in order.
std::vector<LogLine> TakeLogLines();

} // namespace cmdlink::test

#endif
