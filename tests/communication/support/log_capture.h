// Captures the library's log lines: the test executable defines
// __android_log_print and exports it, so the library binds to it instead of
// liblog.
#ifndef CMDLINK_TESTS_COMMUNICATION_LOG_CAPTURE_H
#define CMDLINK_TESTS_COMMUNICATION_LOG_CAPTURE_H

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cmdlink/communication.h"

namespace cmdlink::test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text; // the expanded message
    friend bool operator==(const LogLine &, const LogLine &) = default;
};
void PrintTo(const LogLine &line, std::ostream *os);

// The lines logged since the last call, in order.
std::vector<LogLine> TakeLogLines();

inline constexpr int kDebug = 3;
inline constexpr int kError = 6;
inline LogLine ClientLine(std::string text)
{
    return {kError, "COMMUNICATION_CLIENT", std::move(text)};
}
inline LogLine CommonLine(std::string text)
{
    return {kError, "COMMUNICATION_COMMON", std::move(text)};
}
inline LogLine CommonDebugLine(std::string text)
{
    return {kDebug, "COMMUNICATION_COMMON", std::move(text)};
}

// A field's text as the dump shows it: up to its first NUL, or all of it.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// The record dump, written out line by line.
LogLine DumpLine(const CommunicationMessage &msg, const std::string &title = "client received is :");

} // namespace cmdlink::test

#endif
