// Getting a record's result data into the caller's buffer: from the record
// itself or from a checked result file, which is deleted once read; result
// files in a stand-in /dev.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <unistd.h>

#include "cmdlink/communication.h"
#include "fixture.h"
#include "support/guarded_memory.h"

using cmdlink::communication::GetResultData;
using namespace cmdlink::test;

namespace {

constexpr char kSendTypeText[] = "COMMONICATION:the ret data send type error.";
constexpr char kModeText[] = "COMMONICATION:the tranfer mode error.";
constexpr char kResult[] = "/dev/communication/result";

Reply ByBuffer(std::string data)
{
    return {COMM_RET_OK, DATA_SEND, 0, TRANS_BY_BUFFER, "", std::move(data)};
}
Reply ByFile(std::string path)
{
    return {COMM_RET_OK, DATA_SEND, 0, TRANS_BY_FILE, std::move(path), ""};
}
Reply Fields(int32_t isSendData, int32_t transmissionMode)
{
    return {COMM_RET_OK, isSendData, 0, transmissionMode, "", "data"};
}

struct ExtractCase {
    int line;
    Reply reply;
    int bufferLen;
    std::optional<std::string> file; // created at fileAt (default: the record's path) first, in Dev()
    int result;
    std::string written; // the bytes written from offset 0; the sentinel behind them
    std::vector<LogLine> log;
    bool fileRemains = false;
    std::string fileAt = "";
};

const std::string k100(100, 'x');
const std::string kDigits = "0123456789";

TEST_F(CommunicationTest, GetCommunicationMessageCases)
{
    // clang-format off
    const ExtractCase cases[] = {
        // isSendData
        {__LINE__, Fields(NO_DATA_SEND, TRANS_BY_BUFFER), 100, {}, 0, "",
         {CommonDebugLine("GetCommunicationMessage: there is no data return\n")}},
        {__LINE__, Fields(0, TRANS_BY_BUFFER), 100, {}, -1, kSendTypeText,
         {CommonLine("GetCommunicationMessage: isSendData 0 invalid\n")}},
        {__LINE__, Fields(-7, TRANS_BY_BUFFER), 10, {}, -1, "COMMONICAT",
         {CommonLine("GetCommunicationMessage: isSendData -7 invalid\n")}},
        {__LINE__, Fields(3, TRANS_BY_FILE), 43, {}, -1, kSendTypeText,
         {CommonLine("GetCommunicationMessage: isSendData 3 invalid\n")}},
        // transmissionMode
        {__LINE__, Fields(DATA_SEND, 0), 100, {}, -1, kModeText,
         {CommonLine("GetTransData: the transmissionMode = 0 type error\n")}},
        {__LINE__, Fields(DATA_SEND, 3), 1, {}, -1, "C",
         {CommonLine("GetTransData: the transmissionMode = 3 type error\n")}},
        {__LINE__, Fields(DATA_SEND, 3), 37, {}, -1, kModeText,
         {CommonLine("GetTransData: the transmissionMode = 3 type error\n")}},
        // data in the record: exactly the text, cut to the buffer, no log line
        {__LINE__, ByBuffer("twenty characters..."), 100, {}, 20, "twenty characters...", {}},
        {__LINE__, ByBuffer(k100), 10, {}, 10, k100.substr(0, 10), {}},
        {__LINE__, ByBuffer(kDigits), 10, {}, 10, kDigits, {}},
        {__LINE__, ByBuffer(""), 10, {}, 0, "", {}},
        {__LINE__, ByBuffer(std::string(9218, 'y')), 9219, {}, 9218, std::string(9218, 'y'), {}},
        // data in a result file: they must leave a byte of buf free; the file goes
        {__LINE__, ByFile(kResult), 100, "hello", 5, "hello", {PathLine(kResult), DataLine("hello")}},
        {__LINE__, ByFile(kResult), 10, "012345678", 9, "012345678", {PathLine(kResult), DataLine("012345678")}},
        {__LINE__, ByFile(kResult), 10, kDigits, -1, "",
         {PathLine(kResult), DataLine(kDigits),
          CommonLine("GetDataFromFile: recvLen invalid, recvData is 0123456789")}},
        {__LINE__, ByFile(kResult), 1, "", 0, "", {PathLine(kResult), DataLine("")}},
        {__LINE__, ByFile(kResult), 10, std::string("ab\0cd", 5), 5, std::string("ab\0cd", 5),
         {PathLine(kResult), CommonDebugLine("GetDataFromFile: the recvData is ab, the length is 2\n")}},
        {__LINE__, ByFile("/dev/communication/sub/./r"), 10, "ok", 2, "ok",
         {PathLine("/dev/communication/sub/./r"), DataLine("ok")}},
        {__LINE__, ByFile(kResult), 10, {}, -1, "", {PathLine(kResult), kReadFailed}},
        // the directory itself passes the path check; reading it fails
        {__LINE__, ByFile("/dev/communication"), 10, {}, -1, "", {PathLine("/dev/communication"), kReadFailed},
         true},
        // paths outside the directory are refused and their files kept
        {__LINE__, ByFile("/dev/communicationX"), 10, "secret", -1, "",
         {PathLine("/dev/communicationX"), kPathRefused}, true},
        {__LINE__, ByFile("/dev/communication/../communication/x"), 10, "secret", -1, "",
         {PathLine("/dev/communication/../communication/x"), kPathRefused}, true, "/dev/communication/x"},
        {__LINE__, ByFile("/dev/communication/sub/.."), 10, {}, -1, "",
         {PathLine("/dev/communication/sub/.."), kPathRefused}, true, "/dev/communication"},
        {__LINE__, ByFile("/dev/communication/.."), 10, {}, -1, "",
         {PathLine("/dev/communication/.."), kPathRefused}, true, "/dev"},
        {__LINE__, ByFile("/dev/null"), 10, "secret", -1, "", {PathLine("/dev/null"), kPathRefused}, true},
        {__LINE__, ByFile(""), 10, {}, -1, "", {PathLine(""), kPathRefused}},
    };
    // clang-format on
    ASSERT_EQ(mkdir(Dev().OnDisk("/dev/communication/sub").c_str(), 0755), 0);
    for (const ExtractCase &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = c.fileAt.empty() ? c.reply.path : c.fileAt;
        const std::string file = path.empty() ? "" : Dev().OnDisk(path);
        if (c.file) {
            WriteFile(file, *c.file);
        }
        const CommunicationMessage msg = MakeRecord(c.reply);
        std::vector<char> buf = SentinelBuffer(c.bufferLen);
        EXPECT_EQ(GetResultData(&msg, buf.data(), c.bufferLen, Dev().Results()), c.result);
        EXPECT_EQ(buf, Expected(c.written, c.bufferLen));
        EXPECT_EQ(TakeLogLines(), c.log);
        if (!file.empty()) {
            EXPECT_EQ(PathExists(file), c.fileRemains);
        }
        if (c.file) {
            unlink(file.c_str());
        }
    }
}

TEST_F(CommunicationTest, GetCommunicationMessageRefusesInvalidArguments)
{
    struct Case {
        int line;
        bool withRecord, withBuffer;
        int bufferLen;
    } const cases[] = {
        {__LINE__, false, true, 10}, {__LINE__, true, false, 10},       {__LINE__, true, true, 0},
        {__LINE__, true, true, -1},  {__LINE__, true, true, INT32_MIN},
    };
    const CommunicationMessage msg = MakeRecord(ByBuffer("data"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> buf = SentinelBuffer(10);
        EXPECT_EQ(GetCommunicationMessage(c.withRecord ? &msg : nullptr, c.withBuffer ? buf.data() : nullptr,
                                          c.bufferLen),
                  -1);
        EXPECT_EQ(buf, SentinelBuffer(10));
        const std::vector<LogLine> want = {CommonLine(
            "GetCommunicationMessage: parameters invalid, bufferLen " + std::to_string(c.bufferLen) + "\n")};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

// A buffer that overlaps the record's data: memcpy_s refuses and clears
// the destination, and the step says so.
TEST_F(CommunicationTest, RefusedCopyIsLogged)
{
    CommunicationMessage msg = MakeRecord(ByBuffer("overlapping data"));
    EXPECT_EQ(GetCommunicationMessage(&msg, msg.buffer + 4, 8), -1);
    EXPECT_EQ(std::string(msg.buffer, 16), std::string("over") + std::string(8, '\0') + "data");
    EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{CommonLine("GetDataFromBuff: memcpy_s fail, rc = 182\n")});
}

// Text fields without a NUL, in a record that ends where readable memory
// ends: the data copy takes the whole field and no more, and a path that
// does not end inside its field names no file.
TEST_F(CommunicationTest, FieldsWithoutNulAreReadToTheirEndOnly)
{
    const GuardedMemory memory(kRecordSize);
    ASSERT_NE(memory.End(), nullptr);
    CommunicationMessage *msg =
        memory.PlaceAtEnd(UnterminatedRecord({COMM_RET_OK, DATA_SEND, 0, TRANS_BY_BUFFER, "", ""}));
    std::vector<char> buf = SentinelBuffer(10000);
    EXPECT_EQ(GetCommunicationMessage(msg, buf.data(), 10000), 9219);
    EXPECT_EQ(buf, Expected(std::string(9219, 'b'), 10000));
    EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{});

    msg->transmissionMode = TRANS_BY_FILE;
    std::memcpy(msg->path, "/dev/communication/", 19); // the rest stays 'p'
    buf = SentinelBuffer(100);
    EXPECT_EQ(GetCommunicationMessage(msg, buf.data(), 100), -1);
    EXPECT_EQ(buf, SentinelBuffer(100));
    const std::string path = "/dev/communication/" + std::string(257 - 19, 'p');
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine(path), kPathRefused}));
}

} // namespace
