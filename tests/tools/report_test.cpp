// The emulator's report: one description of an exchange rendered as the
// log line and as the transcript record, for each way an exchange ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "report.h"

namespace {

using namespace cmdlink::tools;

using namespace std::chrono_literals;

// 2026-12-01T09:30:05.123Z
const std::chrono::system_clock::time_point kWritten{1'796'117'405'123ms};

TEST(Report, RendersOneExchangeAsLogLineAndTranscriptRecord)
{
    struct Case {
        int line;
        ReceivedCommand command;
        std::optional<std::string> rule; // none for a short or garbled record
        std::optional<AnswerSummary> answer;
        std::string note;
        bool isError;
        std::string logLine;
        std::string transcript;
    };
    // clang-format off
    const Case cases[] = {
        {__LINE__, {Endpoint::kAt, 18744, "", "BUFFER", ""}, "buffer",
         AnswerSummary{COMM_RET_OK, Road::kBuffer, 13, "", "", "in the record"}, "", false,
         R"x(#1 at "BUFFER" -> rule "buffer": status 2 (ok), buffer, 13 bytes)x",
         R"x({"bytes":18744,"command":"BUFFER","data_len":13,"error":"","note":"","problem":"","result_file":"","road":"buffer","rule":"buffer","seq":1,"server":"at","status":2,"target":"","time":"2026-12-01T09:30:05.123Z"})x"},
        // A target, a result file and a fault's note after the answer.
        {__LINE__, {Endpoint::kDci, 18744, "sim", "AT+X", ""}, "pieces file",
         AnswerSummary{COMM_RET_OK, Road::kFile, 14, "/dev/communication/f-2", "", "file in \xff pieces"}, "in 3 pieces (fault)", false,
         R"x(#1 dci "AT+X" target "sim" -> rule "pieces file": status 2 (ok), file, 14 bytes in /dev/communication/f-2, in 3 pieces (fault))x",
         R"x({"bytes":18744,"command":"AT+X","data_len":14,"error":"","note":"in 3 pieces (fault)","problem":"","result_file":"/dev/communication/f-2","road":"file","rule":"pieces file","seq":1,"server":"dci","status":2,"target":"sim","time":"2026-12-01T09:30:05.123Z"})x"},
        // The rule's answer could not be given.
        {__LINE__, {Endpoint::kAt, 18744, "", "FILE", ""}, "file",
         AnswerSummary{COMM_RET_FAIL, Road::kBuffer, 20, "", "no room", "cmdlink-server: full"}, "", true,
         R"x(#1 at "FILE" -> rule "file": status 3 (fail), buffer, 20 bytes (no room))x",
         R"x({"bytes":18744,"command":"FILE","data_len":20,"error":"no room","note":"","problem":"","result_file":"","road":"buffer","rule":"file","seq":1,"server":"at","status":3,"target":"","time":"2026-12-01T09:30:05.123Z"})x"},
        // A short record: no rule, answered with its problem.
        {__LINE__, {Endpoint::kAt, 100, "", "ATI", "short command record (100 of 18744 bytes)"}, std::nullopt,
         AnswerSummary{COMM_RET_FAIL, Road::kBuffer, 57, "", "", "short"}, "", true,
         R"x(#1 at "ATI" -> short command record (100 of 18744 bytes): status 3 (fail), buffer, 57 bytes)x",
         R"x({"bytes":100,"command":"ATI","data_len":57,"error":"","note":"","problem":"short command record (100 of 18744 bytes)","result_file":"","road":"buffer","rule":null,"seq":1,"server":"at","status":3,"target":"","time":"2026-12-01T09:30:05.123Z"})x"},
        // Nothing answered: only the note, and no answer keys.
        {__LINE__, {Endpoint::kAt, 18744, "", "SLOW", ""}, "slow", std::nullopt,
         "dropped: the client closed the connection before the answer", false,
         R"x(#1 at "SLOW" -> rule "slow": dropped: the client closed the connection before the answer)x",
         R"x({"bytes":18744,"command":"SLOW","note":"dropped: the client closed the connection before the answer","problem":"","rule":"slow","seq":1,"server":"at","target":"","time":"2026-12-01T09:30:05.123Z"})x"},
        // In the log line, control characters (C0, DEL, C1) and bytes that
        // are not UTF-8 are escaped, so that it stays one line and a client
        // cannot act on the terminal; the transcript replaces invalid
        // UTF-8. A status the client does not know.
        {__LINE__, {Endpoint::kAt, 18744, "t\n", "E\x02\xff\"", ""}, "echo",
         AnswerSummary{7, Road::kNone, 0, "", "", ""}, "", false,
         "#1 at \"E\\u0002\\xff\\\"\" target \"t\\n\" -> rule \"echo\": status 7 (unknown), none, 0 bytes",
         "{\"bytes\":18744,\"command\":\"E\\u0002\xEF\xBF\xBD\\\"\",\"data_len\":0,\"error\":\"\",\"note\":\"\",\"problem\":\"\",\"result_file\":\"\",\"road\":\"none\",\"rule\":\"echo\",\"seq\":1,\"server\":\"at\",\"status\":7,\"target\":\"t\\n\",\"time\":\"2026-12-01T09:30:05.123Z\"}"},
        // A garbled record's text: its first 200 bytes and its length in the
        // log line, all of it in the transcript.
        {__LINE__, {Endpoint::kAt, 18744, "", std::string(9219, 'x'), "garbled command record (command text without an end)"},
         std::nullopt, AnswerSummary{COMM_RET_FAIL, Road::kBuffer, 69, "", "", "garbled"}, "", true,
         "#1 at \"" + std::string(200, 'x') + "\"... (9219 bytes) -> garbled command record (command text without an end): status 3 (fail), buffer, 69 bytes",
         "{\"bytes\":18744,\"command\":\"" + std::string(9219, 'x') + "\",\"data_len\":69,\"error\":\"\",\"note\":\"\",\"problem\":\"garbled command record (command text without an end)\",\"result_file\":\"\",\"road\":\"buffer\",\"rule\":null,\"seq\":1,\"server\":\"at\",\"status\":3,\"target\":\"\",\"time\":\"2026-12-01T09:30:05.123Z\"}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Rule rule;
        if (c.rule) {
            rule.name = *c.rule;
        }
        const Exchange exchange{1, &c.command, c.rule ? &rule : nullptr, c.answer ? &*c.answer : nullptr,
                                c.note};
        EXPECT_EQ(IsError(exchange), c.isError);
        EXPECT_EQ(LogLine(exchange), c.logLine);
        EXPECT_EQ(TranscriptLine(exchange, kWritten), c.transcript + "\n");
        // With the data: one key more when an answer went out.
        nlohmann::json withData = nlohmann::json::parse(c.transcript);
        if (c.answer) {
            withData["data"] = c.answer->data;
        }
        EXPECT_EQ(TranscriptLine(exchange, kWritten, true),
                  withData.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    }
    // An answer dropped: an error when the server failed, not when the client left.
    const ReceivedCommand command{Endpoint::kAt, 18744, "", "SLOW", ""};
    Rule slow;
    slow.name = "slow";
    EXPECT_FALSE(IsError({1, &command, &slow, nullptr, "dropped: sending the answer: Broken pipe", false}));
    EXPECT_TRUE(IsError({1, &command, &slow, nullptr, "dropped: epoll_ctl: Out of memory", true}));
}

// A client's text in the log: nothing of it acts on a terminal or starts
// a line, and each escape stands for one thing.
TEST(Report, QuoteEscapesWhatCouldActOnATerminal)
{
    struct Case {
        int line;
        std::string text;
        std::string quoted;
    };
    // clang-format off
    const Case cases[] = {
        {__LINE__, "ATI", R"("ATI")"},
        {__LINE__, "caf\u00e9 \u2713", "\"caf\u00e9 \u2713\""},                       // UTF-8 as it is
        {__LINE__, "\x1b[2J\x1b]0;title\x07", R"("\u001b[2J\u001b]0;title\u0007")"}, // escape sequences
        {__LINE__, "ok\rforged", R"("ok\rforged")"},
        {__LINE__, "x\ncmdlink-server: #2 at \"ATI\"", R"("x\ncmdlink-server: #2 at \"ATI\"")"},
        {__LINE__, "a\tb\x7f", R"("a\tb\u007f")"},
        {__LINE__, "\xc2\x9b" "31m\xc2\x85", R"("\u009b31m\u0085")"},                 // C1 controls, CSI and NEL
        {__LINE__, "\xff\xfe", R"("\xff\xfe")"},
        {__LINE__, "\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", R"("\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80")"}, // overlong, surrogate, above U+10FFFF
        {__LINE__, "\xe2\x9c", R"("\xe2\x9c")"},                                     // cut
        {__LINE__, R"(\u001b is text)", R"("\\u001b is text")"},                       // a backslash is escaped itself
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Quote(c.text), c.quoted);
    }
    // Cut inside a sequence: the cut bytes are shown as bytes.
    EXPECT_EQ(Quote("caf\u00e9", 4), R"("caf\xc3"... (5 bytes))");
}

TEST(Report, StampsTranscriptLinesInUtcToTheMillisecond)
{
    struct Case {
        int line;
        std::chrono::milliseconds sinceEpoch;
        const char *text;
    };
    const Case cases[] = {
        {__LINE__, 0ms, "1970-01-01T00:00:00.000Z"},
        {__LINE__, 1'796'117'405'123ms, "2026-12-01T09:30:05.123Z"},
        {__LINE__, 951'782'399'999ms, "2000-02-28T23:59:59.999Z"},
        {__LINE__, 951'782'400'007ms, "2000-02-29T00:00:00.007Z"}, // a leap day
        {__LINE__, -1ms, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TranscriptTime(std::chrono::system_clock::time_point(c.sinceEpoch)), c.text);
    }
    // Below the millisecond, time is cut, not rounded.
    EXPECT_EQ(TranscriptTime(std::chrono::system_clock::time_point(999'999us)), "1970-01-01T00:00:00.999Z");
}

} // namespace
