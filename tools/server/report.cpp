/*
 * Renders what became of a command as text and writes it to stderr and the transcript. Report is
 * the way in: it asks IsError whether a quiet log must show the exchange anyway, passes LogLine's
 * text to Log, and writes TranscriptLine's record if a transcript is open. The log line shortens
 * and escapes the client's texts, while the transcript holds them at full length as JSON. An
 * Exchange merely points at its command, rule and answer, so these must outlive the call, and the
 * command must be set.
 */
#include "report.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

#include "../common/text_escape.h"
#include "byte_texts.h"

namespace cmdlink::tools {

namespace {

// Invalid UTF-8 becomes U+FFFD instead of an exception: a command's texts
// are whatever bytes the client sent.
std::string Dump(const nlohmann::json &value)
{
    // An indent of -1 puts the whole object on one line. Line breaks within strings come out
    // escaped, so a record stays one line whatever the client sent.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// At most this many bytes of a command's texts go into its log line, so
// that a garbled or huge record costs one short line; the transcript keeps
// them whole.
constexpr size_t kLoggedTextBytes = 200;

// The names start with a space because LogLine appends them right behind the number. An unlisted
// status is still readable in the log, as its number followed by "(unknown)".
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
    return !exchange.command->problem.empty() || exchange.failed ||
           (exchange.answer != nullptr && !exchange.answer->error.empty());
}

// Cuts before it escapes, so most counts the client's bytes and the quoted result can be longer. A
// text of 300 bytes with most 200 shows its first 200 and then "... (300 bytes)"; the length
// stands outside the quotes, apart from the client's own text.
std::string Quote(std::string_view text, size_t most)
{
    std::string quoted(1, '"');
    quoted += EscapedText(text.substr(0, most), {.quote = true});
    quoted += '"';
    if (text.size() > most) {
        quoted += "... (" + Counted(text.size(), "byte") + ")";
    }
    return quoted;
}

std::string TranscriptTime(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = time.time_since_epoch();
    // floor, where duration_cast would round towards zero: one millisecond before the epoch gives
    // second -1 and 999 ms, that is 23:59:59.999 and not a negative fraction.
    const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
    // From 0 to 999, also before 1970.
    const auto millis = (std::chrono::floor<std::chrono::milliseconds>(sinceEpoch) - wholeSeconds).count();
    std::tm utc{};
    // gmtime_r fills a local tm; plain gmtime would share one static buffer among the threads.
    gmtime_r(&seconds, &utc);
    char text[64];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime has no conversion for fractions of a second, so they are added over its terminating
    // NUL. The padding matters: 7 ms must read .007.
    std::snprintf(text + length, sizeof(text) - length, ".%03dZ", static_cast<int>(millis));
    return text;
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
    line += Quote(command.command, kLoggedTextBytes);
    if (!command.target.empty()) {
        line += " target " + Quote(command.target, kLoggedTextBytes);
    }
    line += " -> ";
    if (!command.problem.empty()) {
        line += command.problem;
    } else {
        // rule is used without a null test: whoever fills an Exchange has to set it whenever the
        // command's problem is empty.
        line += "rule " + Quote(exchange.rule->name);
    }
    if (answer != nullptr) {
        line += ": status " + std::to_string(answer->status) + StatusName(answer->status) + ", " +
                RoadName(answer->road) + ", " + Counted(answer->dataLen, "byte");
        if (!answer->resultFile.empty()) {
            line += " in " + answer->resultFile;
        }
        if (!answer->error.empty()) {
            line += " (" + answer->error + ")";
        }
    }
    if (!exchange.note.empty()) {
        // After an answer the note continues its list with a comma; without one it is the first
        // thing said about the outcome and follows a colon.
        line += answer != nullptr ? ", " : ": ";
        line += exchange.note;
    }
    return line;
}

std::string TranscriptLine(const Exchange &exchange, std::chrono::system_clock::time_point time,
                           bool withData)
{
    const ReceivedCommand &command = *exchange.command;
    // These keys are present in each record, with rule null when no rule was chosen.
    // nlohmann::json sorts the keys of an object, so the order here is not the order in the file.
    nlohmann::json entry = {
        {"seq", exchange.seq},
        {"server", EndpointName(command.endpoint)},
        {"bytes", command.bytes},
        {"target", command.target},
        {"command", command.command},
        {"rule", exchange.rule != nullptr ? nlohmann::json(exchange.rule->name) : nlohmann::json()},
        {"problem", command.problem},
        {"note", exchange.note},
        {"time", TranscriptTime(time)},
    };
    // Without an answer these keys are left out, not set to null, so a reader of the transcript
    // has to test for them.
    if (const AnswerSummary *answer = exchange.answer) {
        entry["status"] = answer->status;
        entry["road"] = RoadName(answer->road);
        entry["data_len"] = answer->dataLen;
        entry["result_file"] = answer->resultFile;
        entry["error"] = answer->error;
        if (withData) {
            entry["data"] = answer->data;
        }
    }
    return Dump(entry) + "\n";
}

void Reporter::Report(const Exchange &exchange) const
{
    const bool isError = IsError(exchange);
    if (!quiet_ || isError) {
        // Passes always as true because the quiet setting has just been weighed; Log would
        // otherwise drop an error.
        Log(LogLine(exchange), true);
    }
    if (transcriptFd_ >= 0) {
        // The file is opened for appending, so whole lines from different
        // workers never interleave.
        WriteAll(transcriptFd_, TranscriptLine(exchange, std::chrono::system_clock::now(), transcriptData_));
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
