// The emulator's report: one description of an exchange rendered as the
// log line and as the transcript record, for each way an exchange ends.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "report.h"

namespace {

using namespace cmdlink::tools;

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
         AnswerSummary{COMM_RET_OK, Road::kBuffer, 13, "", ""}, "", false,
         R"x(#1 at "BUFFER" -> rule "buffer": status 2 (ok), buffer, 13 bytes)x",
         R"x({"bytes":18744,"command":"BUFFER","data_len":13,"error":"","note":"","problem":"","result_file":"","road":"buffer","rule":"buffer","seq":1,"server":"at","status":2,"target":""})x"},
        // A target, a result file and a fault's note after the answer.
        {__LINE__, {Endpoint::kDci, 18744, "sim", "AT+X", ""}, "pieces file",
         AnswerSummary{COMM_RET_OK, Road::kFile, 14, "/dev/communication/f-2", ""}, "in 3 pieces (fault)", false,
         R"x(#1 dci "AT+X" target "sim" -> rule "pieces file": status 2 (ok), file, 14 bytes in /dev/communication/f-2, in 3 pieces (fault))x",
         R"x({"bytes":18744,"command":"AT+X","data_len":14,"error":"","note":"in 3 pieces (fault)","problem":"","result_file":"/dev/communication/f-2","road":"file","rule":"pieces file","seq":1,"server":"dci","status":2,"target":"sim"})x"},
        // The rule's answer could not be given.
        {__LINE__, {Endpoint::kAt, 18744, "", "FILE", ""}, "file",
         AnswerSummary{COMM_RET_FAIL, Road::kBuffer, 20, "", "no room"}, "", true,
         R"x(#1 at "FILE" -> rule "file": status 3 (fail), buffer, 20 bytes (no room))x",
         R"x({"bytes":18744,"command":"FILE","data_len":20,"error":"no room","note":"","problem":"","result_file":"","road":"buffer","rule":"file","seq":1,"server":"at","status":3,"target":""})x"},
        // A short record: no rule, answered with its problem.
        {__LINE__, {Endpoint::kAt, 100, "", "ATI", "short command record (100 of 18744 bytes)"}, std::nullopt,
         AnswerSummary{COMM_RET_FAIL, Road::kBuffer, 57, "", ""}, "", true,
         R"x(#1 at "ATI" -> short command record (100 of 18744 bytes): status 3 (fail), buffer, 57 bytes)x",
         R"x({"bytes":100,"command":"ATI","data_len":57,"error":"","note":"","problem":"short command record (100 of 18744 bytes)","result_file":"","road":"buffer","rule":null,"seq":1,"server":"at","status":3,"target":""})x"},
        // Nothing answered: only the note, and no answer keys.
        {__LINE__, {Endpoint::kAt, 18744, "", "SLOW", ""}, "slow", std::nullopt,
         "dropped: the client closed the connection before the answer", false,
         R"x(#1 at "SLOW" -> rule "slow": dropped: the client closed the connection before the answer)x",
         R"x({"bytes":18744,"command":"SLOW","note":"dropped: the client closed the connection before the answer","problem":"","rule":"slow","seq":1,"server":"at","target":""})x"},
        // Control bytes are escaped and invalid UTF-8 replaced, so each
        // output stays one line; a status the client does not know.
        {__LINE__, {Endpoint::kAt, 18744, "t\n", "E\x02\xff\"", ""}, "echo",
         AnswerSummary{7, Road::kNone, 0, "", ""}, "", false,
         "#1 at \"E\\u0002\xEF\xBF\xBD\\\"\" target \"t\\n\" -> rule \"echo\": status 7 (unknown), none, 0 bytes",
         "{\"bytes\":18744,\"command\":\"E\\u0002\xEF\xBF\xBD\\\"\",\"data_len\":0,\"error\":\"\",\"note\":\"\",\"problem\":\"\",\"result_file\":\"\",\"road\":\"none\",\"rule\":\"echo\",\"seq\":1,\"server\":\"at\",\"status\":7,\"target\":\"t\\n\"}"},
        // A garbled record's text: its first 200 bytes and its length in the
        // log line, all of it in the transcript.
        {__LINE__, {Endpoint::kAt, 18744, "", std::string(9219, 'x'), "garbled command record (command text without an end)"},
         std::nullopt, AnswerSummary{COMM_RET_FAIL, Road::kBuffer, 69, "", ""}, "", true,
         "#1 at \"" + std::string(200, 'x') + "\"... (9219 bytes) -> garbled command record (command text without an end): status 3 (fail), buffer, 69 bytes",
         "{\"bytes\":18744,\"command\":\"" + std::string(9219, 'x') + "\",\"data_len\":69,\"error\":\"\",\"note\":\"\",\"problem\":\"garbled command record (command text without an end)\",\"result_file\":\"\",\"road\":\"buffer\",\"rule\":null,\"seq\":1,\"server\":\"at\",\"status\":3,\"target\":\"\"}"},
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
        EXPECT_EQ(TranscriptLine(exchange), c.transcript + "\n");
    }
}

} // namespace
