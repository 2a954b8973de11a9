// Turning a received command record into the answer record: decoding the
// command's texts, filling the answer from a rule, writing result files.
#ifndef CMDLINK_TOOLS_ANSWER_H
#define CMDLINK_TOOLS_ANSWER_H

#include <cmdlink/communication.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules.h"

namespace cmdlink::tools {

// A command as it arrived. problem is set when the record was short or its
// texts had no end; such a command is answered with a failing status.
struct ReceivedCommand {
    Endpoint endpoint = Endpoint::kAt;
    size_t bytes = 0;
    std::string target;
    std::string command;
    std::string problem;
};

// bytes holds the got bytes that arrived (at most one record).
ReceivedCommand DecodeCommand(Endpoint endpoint, const unsigned char *bytes, size_t got);

// Result files: new files with unique names in one directory, mode 0600.
class ResultFiles {
public:
    explicit ResultFiles(std::string directory);

    const std::string &Directory() const { return directory_; }

    // Writes data to a new file; returns its path, or "" with error set.
    std::string Create(std::string_view data, std::string &error);

private:
    std::string directory_;
    std::string prefix_;
    std::atomic<uint64_t> next_{0};
};

// Result files whose records went out, on one worker: each is the client's
// to read and remove, and is removed here when the client has not done so
// within the lifetime, or when the worker ends.
class HandedFiles {
public:
    using Clock = std::chrono::steady_clock;

    explicit HandedFiles(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}
    ~HandedFiles();
    HandedFiles(const HandedFiles &) = delete;
    HandedFiles &operator=(const HandedFiles &) = delete;

    void Add(std::string path, Clock::time_point now);
    // When the first of them is due, if there are any.
    std::optional<Clock::time_point> Next() const;
    // Removes those that are due; returns the ones the client had left.
    std::vector<std::string> RemoveDue(Clock::time_point now);

private:
    std::chrono::milliseconds lifetime_;
    std::deque<std::pair<Clock::time_point, std::string>> files_; // in the order they are due
};

// Replaces every "{command}" and "{target}" in text, and each "{N}" by
// groups[N - 1]; a "{N}" beyond the groups stays as it is, as does every
// other '{'.
std::string ExpandData(std::string_view text, const ReceivedCommand &command,
                       const std::vector<std::string> &groups = {});

// The answer that went out, for the log and the transcript.
struct AnswerSummary {
    int32_t status = 0;
    Road road = Road::kNone;
    uint32_t dataLen = 0;
    std::string resultFile; // written for this answer, "" if none
    std::string error;      // why the rule's answer could not be given
    std::string data;       // as delivered: in the buffer (perhaps cut) or the file
};

// Fills record with rule's answer to command (whose target and command
// texts it repeats), writing the result file if the road asks for one;
// groups are the captures of the rule's command pattern that the data use.
// When the file cannot be written the record says so with a failing
// status instead.
AnswerSummary BuildAnswer(const Answer &answer, const ReceivedCommand &command, ResultFiles &files,
                          CommunicationMessage &record, const std::vector<std::string> &groups = {});

// Fills record with a failing status and text in the buffer.
AnswerSummary BuildFailure(std::string_view text, CommunicationMessage &record);

} // namespace cmdlink::tools

#endif
