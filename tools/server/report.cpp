#include "report.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace cmdlink::tools {

namespace {

// Invalid UTF-8 becomes U+FFFD instead of an exception: a command's texts
// are whatever bytes the client sent.
std::string Dump(const nlohmann::json &value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A text as a JSON string: quoted, with control and non-ASCII bytes escaped
// or replaced, so a log line stays one line.
std::string Quoted(std::string_view text)
{
    return Dump(nlohmann::json(std::string(text)));
}

// At most this many bytes of a command's texts go into its log line, so
// that a garbled or huge record costs one short line; the transcript keeps
// them whole.
constexpr size_t kLoggedTextBytes = 200;

std::string Logged(std::string_view text)
{
    if (text.size() <= kLoggedTextBytes) {
        return Quoted(text);
    }
    return Quoted(text.substr(0, kLoggedTextBytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

const char *StatusName(int32_t status)
{
    switch (status) {
    case COMM_RET_NOT_SET:
        return " (not set)";
    case COMM_RET_OK:
        return " (ok)";
    case COMM_RET_FAIL:
        return " (fail)";
    default:
        return " (unknown)";
    }
}

void WriteAll(int fd, const std::string &text)
{
    [[maybe_unused]] ssize_t ignored = write(fd, text.data(), text.size());
}

} // namespace

bool IsError(const Exchange &exchange)
{
    return !exchange.command->problem.empty() ||
           (exchange.answer != nullptr && !exchange.answer->error.empty());
}

std::string LogLine(const Exchange &exchange)
{
    const ReceivedCommand &command = *exchange.command;
    const AnswerSummary *answer = exchange.answer;
    std::string line = "#";
    line += std::to_string(exchange.seq);
    line += ' ';
    line += EndpointName(command.endpoint);
    line += ' ';
    line += Logged(command.command);
    if (!command.target.empty()) {
        line += " target " + Logged(command.target);
    }
    line += " -> ";
    if (!command.problem.empty()) {
        line += command.problem;
    } else {
        line += "rule " + Quoted(exchange.rule->name);
    }
    if (answer != nullptr) {
        line += ": status " + std::to_string(answer->status) + StatusName(answer->status) + ", " +
                RoadName(answer->road) + ", " + std::to_string(answer->dataLen) + " bytes";
        if (!answer->resultFile.empty()) {
            line += " in " + answer->resultFile;
        }
        if (!answer->error.empty()) {
            line += " (" + answer->error + ")";
        }
    }
    if (!exchange.note.empty()) {
        line += answer != nullptr ? ", " : ": ";
        line += exchange.note;
    }
    return line;
}

std::string TranscriptLine(const Exchange &exchange)
{
    const ReceivedCommand &command = *exchange.command;
    nlohmann::json entry = {
        {"seq", exchange.seq},
        {"server", EndpointName(command.endpoint)},
        {"bytes", command.bytes},
        {"target", command.target},
        {"command", command.command},
        {"rule", exchange.rule != nullptr ? nlohmann::json(exchange.rule->name) : nlohmann::json()},
        {"problem", command.problem},
        {"note", exchange.note},
    };
    if (const AnswerSummary *answer = exchange.answer) {
        entry["status"] = answer->status;
        entry["road"] = RoadName(answer->road);
        entry["data_len"] = answer->dataLen;
        entry["result_file"] = answer->resultFile;
        entry["error"] = answer->error;
    }
    return Dump(entry) + "\n";
}

void Reporter::Report(const Exchange &exchange) const
{
    const bool isError = IsError(exchange);
    if (!quiet_ || isError) {
        Log(LogLine(exchange), true);
    }
    if (transcriptFd_ >= 0) {
        // The file is opened for appending, so whole lines from different
        // workers never interleave.
        WriteAll(transcriptFd_, TranscriptLine(exchange));
    }
}

void Reporter::Log(std::string_view line, bool always) const
{
    if (quiet_ && !always) {
        return;
    }
    std::string text = "cmdlink-server: ";
    text += line;
    text += '\n';
    WriteAll(STDERR_FILENO, text);
}

} // namespace cmdlink::tools
