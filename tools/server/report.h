// What the emulator says about each command: one Exchange describes what
// happened, and both the log line and the transcript record are rendered
// from it, so the two never tell different stories.
#ifndef CMDLINK_TOOLS_REPORT_H
#define CMDLINK_TOOLS_REPORT_H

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
};

// A short or garbled record, or an answer the rule could not give: logged
// even when the log is quiet.
bool IsError(const Exchange &exchange);

// The log line, without the program's name in front or a newline:
//   #2 at "ATI" -> rule "identity": status 2 (ok), file, 99 bytes in PATH
// A text longer than 200 bytes shows its first 200 and its length.
std::string LogLine(const Exchange &exchange);

// The transcript record: one JSON object and its newline.
std::string TranscriptLine(const Exchange &exchange);

// Writes the log lines to stderr and the transcript records to the
// transcript, each line in one write.
class Reporter {
public:
    // quiet: no log line per command (errors still go out); transcriptFd:
    // open for appending, or -1 for no transcript.
    Reporter(bool quiet, int transcriptFd) : quiet_(quiet), transcriptFd_(transcriptFd) {}

    void Report(const Exchange &exchange) const;
    // Writes "cmdlink-server: " line; a quiet log takes it only when always.
    void Log(std::string_view line, bool always = false) const;

private:
    bool quiet_;
    int transcriptFd_;
};

} // namespace cmdlink::tools

#endif
