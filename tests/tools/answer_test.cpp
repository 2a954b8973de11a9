// The emulator's records: what it reads from a command record, what it puts
// into the answer for each road, and the result files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "answer.h"
#include "support/io.h"
#include "support/messages.h"
#include "support/temp_files.h"

namespace {

using namespace cmdlink::tools;
using namespace cmdlink::test;

TEST(CommandRecord, DecodesTextsAndNamesWhatIsWrong)
{
    struct Case {
        int line;
        size_t got;
        size_t targetLength; // characters before the NUL, or the whole field
        size_t commandLength;
        const char *problem;
    };
    constexpr size_t kTarget = sizeof(CommunicationMessage::target);
    constexpr size_t kCommand = sizeof(CommunicationMessage::command);
    // A text one shorter than its field still has a NUL in the last byte and decodes. A text as
    // long as the field has none, so the record is garbled, though the whole field is still
    // expected back as the text.
    const Case cases[] = {
        {__LINE__, sizeof(CommunicationMessage), 5, 6, ""},
        {__LINE__, sizeof(CommunicationMessage), kTarget - 1, kCommand - 1, ""},
        {__LINE__, sizeof(CommunicationMessage), kTarget, 6,
         "garbled command record (target text without an end)"},
        {__LINE__, sizeof(CommunicationMessage), 5, kCommand,
         "garbled command record (command text without an end)"},
        {__LINE__, sizeof(CommunicationMessage) - 1, 5, 6, "short command record (18743 of 18744 bytes)"},
        {__LINE__, 40, 5, 6, "short command record (40 of 18744 bytes)"},
        {__LINE__, 1, 5, 6, "short command record (1 of 18744 bytes)"},
    };
    for (const Case &c : cases) {
        // The trace carries the row's own source line, so a failure points at the case and not
        // just at the loop.
        SCOPED_TRACE(c.line);
        CommunicationMessage record{};
        // The record starts zeroed, so the NUL behind each text is there unless the letters fill
        // the field.
        std::memset(record.target, 't', c.targetLength);
        std::memset(record.command, 'c', c.commandLength);
        const ReceivedCommand command =
            DecodeCommand(Endpoint::kDci, reinterpret_cast<const unsigned char *>(&record), c.got);
        EXPECT_EQ(command.endpoint, Endpoint::kDci);
        EXPECT_EQ(command.bytes, c.got);
        EXPECT_EQ(command.problem, c.problem);
        // A text of a short record ends where the record stopped.
        const size_t commandEnd = c.got > 37 ? std::min(c.commandLength, c.got - 37) : 0;
        // The target starts at byte 4 and the command at byte 37. With 40 bytes received the
        // target is whole, "ttttt", and the command is cut to 40 - 37 = 3 letters, "ccc"; with 1
        // byte both are empty. The comparisons come before the subtractions because size_t would
        // wrap below zero.
        EXPECT_EQ(command.target, std::string(std::min(c.targetLength, c.got > 4 ? c.got - 4 : 0), 't'));
        EXPECT_EQ(command.command, std::string(commandEnd, 'c'));
    }
}

TEST(AnswerData, ReplacesPlaceholders)
{
    ReceivedCommand command;
    command.target = "sim";
    command.command = "AT+CSQ";
    EXPECT_EQ(ExpandData("{command}", command), "AT+CSQ");
    EXPECT_EQ(ExpandData("<{target}|{command}|{command}>", command), "<sim|AT+CSQ|AT+CSQ>");
    // Unknown names and a brace that is never closed are plain text, not errors.
    EXPECT_EQ(ExpandData("{} {cmd} {command", command), "{} {cmd} {command");
    // The outer braces belong to no placeholder and stay; only the inner {target} is replaced.
    EXPECT_EQ(ExpandData("{{target}}", command), "{sim}");
    EXPECT_EQ(ExpandData("", command), "");
    // Groups of the command's pattern, as many as the rule's data use;
    // "{N}" beyond them and the numbers that are no group stay as written.
    const std::vector<std::string> groups = {"23", "", "{command}"};
    EXPECT_EQ(ExpandData("+CSQ: {1},99 [{2}]", command, groups), "+CSQ: 23,99 []");
    EXPECT_EQ(ExpandData("{3}", command, groups), "{command}"); // a group's text is not expanded again
    // With three groups {4} is out of range. {0}, {01} and {1x} show that a group's number starts
    // at 1 and has no leading zero and nothing behind it.
    EXPECT_EQ(ExpandData("{1}{4} {0} {01} {1x}", command, groups), "23{4} {0} {01} {1x}");
    EXPECT_EQ(ExpandData("{1}", command), "{1}");
}

// A private directory for result files.
using ResultDirectory = TempDirectoryTest;

TEST_F(ResultDirectory, FillsTheRecordForEachRoad)
{
    struct Case {
        int line;
        Road road;
        const char *data;
        int32_t ret;
        int32_t isSendData;
        int32_t dataLen;
        int32_t transmissionMode;
        const char *buffer;
        bool file;
    };
    // dataLen counts the expanded text: "+CSQ: " and "AT+X" make 6 + 4 = 10. Empty data on the
    // buffer or file road still counts as data sent, with length 0, and the file road still makes
    // a file; only kNone reports NO_DATA_SEND.
    const Case cases[] = {
        {__LINE__, Road::kBuffer, "+CSQ: {command}", COMM_RET_OK, DATA_SEND, 10, TRANS_BY_BUFFER,
         "+CSQ: AT+X", false},
        {__LINE__, Road::kBuffer, "", COMM_RET_OK, DATA_SEND, 0, TRANS_BY_BUFFER, "", false},
        {__LINE__, Road::kFile, "file {command}", COMM_RET_OK, DATA_SEND, 9, TRANS_BY_FILE, "", true},
        {__LINE__, Road::kFile, "", COMM_RET_OK, DATA_SEND, 0, TRANS_BY_FILE, "", true},
        {__LINE__, Road::kNone, "", COMM_RET_OK, NO_DATA_SEND, 0, TRANS_BY_BUFFER, "", false},
    };
    ReceivedCommand command;
    command.target = "sim";
    command.command = "AT+X";
    // One ResultFiles serves all rows, so the two file answers could clash if names were used
    // again.
    ResultFiles files(Directory());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Answer answer;
        answer.road = c.road;
        answer.data = c.data;
        CommunicationMessage record;
        // A pattern that is not zero makes any byte BuildAnswer fails to set visible in the checks
        // below.
        std::memset(&record, 0x5a, sizeof(record));
        const AnswerSummary summary = BuildAnswer(answer, command, files, record);
        EXPECT_EQ(summary.error, "");
        EXPECT_EQ(record.ret, c.ret);
        EXPECT_EQ(record.isSendData, c.isSendData);
        EXPECT_EQ(static_cast<int32_t>(record.dataLen), c.dataLen);
        EXPECT_EQ(record.transmissionMode, c.transmissionMode);
        EXPECT_EQ(FieldText(record.buffer), c.buffer);
        EXPECT_EQ(FieldText(record.target), "sim");
        EXPECT_EQ(FieldText(record.command), "AT+X");
        const std::string path = FieldText(record.path);
        EXPECT_EQ(summary.resultFile, path);
        EXPECT_EQ(summary.data, c.road == Road::kNone ? "" : ExpandData(c.data, command));
        // The file checks below need a path, so a mismatch ends the test here.
        ASSERT_EQ(!path.empty(), c.file);
        if (c.file) {
            EXPECT_EQ(path.rfind(Directory() + "/", 0), 0u) << path;
            EXPECT_EQ(ReadWholeFile(path), ExpandData(c.data, command));
            struct stat info {};
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            // The mask takes in the set-user-ID, set-group-ID and sticky bits too, so the file
            // must have read and write for its owner and nothing else.
            EXPECT_EQ(info.st_mode & 07777, 0600u);
        }
        // Everything behind the texts is cleared, not left from before.
        const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
        EXPECT_EQ(bytes[offsetof(CommunicationMessage, buffer) + sizeof(record.buffer) - 1], 0);
        // "AT+X" takes bytes 0 to 3 of the field, so this is the first byte behind it.
        EXPECT_EQ(bytes[offsetof(CommunicationMessage, command) + 4], 0);
        EXPECT_EQ(bytes[offsetof(CommunicationMessage, command) + 100], 0);
    }
    EXPECT_EQ(Entries().size(), 2u); // every file a name of its own
}

// Bytes of "data_hex" and "data_base64": NUL and invalid UTF-8 as they
// are, and a "{command}" among them not replaced.
TEST_F(ResultDirectory, SendsBinaryDataAsGiven)
{
    const std::string bytes("\xff\0{command}\xc3", 12);
    ReceivedCommand command;
    command.command = "AT^BIN";
    ResultFiles files(Directory());
    for (const Road road : {Road::kBuffer, Road::kFile}) {
        SCOPED_TRACE(RoadName(road));
        Answer answer;
        answer.road = road;
        answer.data = bytes;
        answer.form = DataForm::kHex;
        CommunicationMessage record;
        const AnswerSummary summary = BuildAnswer(answer, command, files, record);
        EXPECT_EQ(summary.error, "");
        EXPECT_EQ(summary.data, bytes);
        EXPECT_EQ(record.dataLen, bytes.size());
        if (road == Road::kBuffer) {
            EXPECT_EQ(std::string(record.buffer, bytes.size()), bytes);
            EXPECT_EQ(record.buffer[bytes.size()], '\0');
        } else {
            EXPECT_EQ(ReadWholeFile(FieldText(record.path)), bytes);
        }
    }
}

TEST_F(ResultDirectory, RawFieldsOverrideTheRoad)
{
    Answer answer;
    answer.status = {Status::Kind::kRaw, -5};
    answer.road = Road::kFile;
    answer.data = "abc";
    // As a signed 32-bit field this reads back as -1, a length no real data could have.
    answer.dataLen = 0xFFFFFFFFu;
    answer.isSendData = 0;
    answer.transmissionMode = 77;
    // A path set in the answer goes into the record unchanged, ".." included, and takes the place
    // of a result file although the road is kFile.
    answer.path = "/dev/communication/../etc/passwd";
    CommunicationMessage record{};
    ResultFiles files(Directory());
    const AnswerSummary summary = BuildAnswer(answer, ReceivedCommand{}, files, record);
    EXPECT_EQ(record.ret, -5);
    EXPECT_EQ(record.isSendData, 0);
    EXPECT_EQ(static_cast<int32_t>(record.dataLen), -1);
    EXPECT_EQ(record.transmissionMode, 77);
    EXPECT_EQ(FieldText(record.path), "/dev/communication/../etc/passwd");
    EXPECT_EQ(summary.resultFile, "");
    EXPECT_EQ(summary.data, "");    // nor does any file hold the data
    EXPECT_TRUE(Entries().empty()); // a given path is only text: nothing is written there
}

TEST_F(ResultDirectory, CutsBufferDataToTheField)
{
    Answer answer;
    answer.road = Road::kBuffer;
    // The letters leave 9 bytes free and the command brings 10 characters, one too many: '0' to
    // '8' fit and '9' is dropped. The cut therefore has to come after the expansion.
    answer.data = std::string(sizeof(CommunicationMessage::buffer) - 9, 'd') + "{command}";
    ReceivedCommand command;
    command.command = "0123456789";
    CommunicationMessage record{};
    ResultFiles files(Directory());
    const AnswerSummary summary = BuildAnswer(answer, command, files, record);
    EXPECT_EQ(summary.dataLen, sizeof(record.buffer));
    EXPECT_EQ(static_cast<size_t>(record.dataLen), sizeof(record.buffer));
    EXPECT_EQ(record.buffer[sizeof(record.buffer) - 1], '8');
    // The full buffer has no NUL, so the text is built with its length.
    EXPECT_EQ(summary.data, std::string(record.buffer, sizeof(record.buffer))); // what went out
}

TEST_F(ResultDirectory, AnswersWithFailureWhenNoFileCanBeWritten)
{
    Answer answer;
    answer.road = Road::kFile;
    answer.data = "lost";
    CommunicationMessage record{};
    // The directory does not exist, so creating a file in it fails with ENOENT.
    ResultFiles files(Directory() + "/missing");
    const AnswerSummary summary = BuildAnswer(answer, ReceivedCommand{}, files, record);
    const std::string reason =
        "cannot create a result file in " + Directory() + "/missing: No such file or directory";
    EXPECT_EQ(summary.error, reason);
    EXPECT_EQ(record.ret, COMM_RET_FAIL);
    // The file road falls back to the buffer, so the client can read the reason in the record
    // itself.
    EXPECT_EQ(record.transmissionMode, TRANS_BY_BUFFER);
    EXPECT_EQ(FieldText(record.buffer), "cmdlink-server: " + reason);
    EXPECT_EQ(summary.data, "cmdlink-server: " + reason);
    // The prefix "cmdlink-server: " is 16 characters long; no ending NUL is counted.
    EXPECT_EQ(static_cast<size_t>(record.dataLen), reason.size() + 16);
    EXPECT_EQ(FieldText(record.path), "");
}

} // namespace
