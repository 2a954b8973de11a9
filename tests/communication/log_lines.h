// The client's log lines as the tests expect them, for comparison with
// what the capturing sink took (support/log_sink.h).
#ifndef CMDLINK_TESTS_COMMUNICATION_LOG_LINES_H
#define CMDLINK_TESTS_COMMUNICATION_LOG_LINES_H

#include <string>

#include "cmdlink/communication.h"
#include "support/log_sink.h"

namespace cmdlink::test {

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

// The record dump, written out line by line.
LogLine DumpLine(const CommunicationMessage &msg, const std::string &title = "client received is :");

// Reading a result file: the path as checked, the data as read, and its
// two refusals.
LogLine PathLine(const std::string &path);
LogLine DataLine(const std::string &data);
extern const LogLine kPathRefused;
extern const LogLine kReadFailed;

} // namespace cmdlink::test

#endif
