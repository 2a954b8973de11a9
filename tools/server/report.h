// What the emulator says about each command: one Exchange describes what
// happened, and both the log line and the transcript record are rendered
// from it, so the two never tell different stories.
#ifndef CMDLINK_TOOLS_REPORT_H
#define CMDLINK_TOOLS_REPORT_H

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "answer.h"
#include "rules.h"

namespace cmdlink::tools {

// What became of one command.
struct Exchange {
    uint64_t seq = 0;
    const ReceivedCommand *command = nullptr;
    const Rule *rule = nullptr;            // null for a short or garbled record
    const AnswerSummary *answer = nullptr; // null when nothing was answered
    std::string note;                      // a fault, or why the answer was dropped
    bool failed = false;                   // dropped for a failure of the server's own
};

// A short or garbled record, an answer the rule could not give, or one
// dropped for a failure of the server's own: logged even when the log is
// quiet.
bool IsError(const Exchange &exchange);

// text in double quotes, as the log shows a client's text: control
// characters and the bytes that are not UTF-8 escaped (text_escape.h), so
// that it stays on one line and cannot act on a terminal; of a text longer
// than most bytes only the first most, followed by "... (N bytes)".
std::string Quote(std::string_view text, size_t most = std::string_view::npos);

// The log line, without the program's name in front or a newline:
//   #2 at "ATI" -> rule "identity": status 2 (ok), file, 99 bytes in PATH
// A text longer than 200 bytes shows its first 200 and its length.
std::string LogLine(const Exchange &exchange);

// "2026-12-01T09:30:05.123Z": UTC, to the millisecond.
std::string TranscriptTime(std::chrono::system_clock::time_point time);

// The transcript record, written at time: one JSON object and its newline,
// with the answer's data when withData.
std::string TranscriptLine(const Exchange &exchange, std::chrono::system_clock::time_point time,
                           bool withData = false);

// Writes the log lines to stderr and the transcript records to the
// transcript, each line in one write.
class Reporter {
public:
    // quiet: only errors go to the log; transcriptFd: open for appending,
    // or -1 for no transcript; transcriptData: the answers' data in it.
    Reporter(bool quiet, int transcriptFd, bool transcriptData = false)
        : quiet_(quiet), transcriptFd_(transcriptFd), transcriptData_(transcriptData)
    {
    }

    void Report(const Exchange &exchange) const;
    // Writes "cmdlink-server: " line; a quiet log takes it only when always.
    void Log(std::string_view line, bool always = false) const;

private:
    bool quiet_;
    int transcriptFd_;
    bool transcriptData_;
};

} // namespace cmdlink::tools

#endif
