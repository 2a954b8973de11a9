// The record dump: one error-priority message with every field, texts read
// only up to their NUL or the end of their field.
#include <gtest/gtest.h>

#include <cstring>

#include "cmdlink/communication.h"
#include "log_lines.h"
#include "scripted_server.h"
#include "support/guarded_memory.h"

using namespace cmdlink::test;

// The function is defined in a C source, so it needs C linkage here or the linker would look for a
// mangled C++ name.
extern "C" size_t CommunicationHeaderRecordSizeFromC(void);

namespace {

// The C side returns its own sizeof, so a layout that differs between the two languages in total
// size fails here.
TEST(CommunicationMessageLayout, SameSizeInCAndCxx)
{
    EXPECT_EQ(CommunicationHeaderRecordSizeFromC(), 18744u);
}

// The expected fields are written as text by hand, so the conversion of numbers is tested and not
// repeated.
struct DumpCase {
    int line;
    const char *title;
    CommunicationMessage msg;
    // The eight field lines, as the dump must show them.
    std::string ret, target, command, isSendData, dataLen, transmissionMode, path, buffer;
};

CommunicationMessage Filled()
{
    CommunicationMessage msg =
        MakeRecord({COMM_RET_FAIL, DATA_SEND, 0xFFFFFFFFu, TRANS_BY_FILE, "/dev/communication/r1", "OK\r\n"});
    // The text and its NUL take bytes 0 to 5, so the extra bytes placed at offset 6 start directly
    // behind the NUL.
    std::strcpy(msg.target, "modem");
    std::strcpy(msg.command, "AT+CSQ");
    // Bytes behind a NUL belong to no text.
    std::memcpy(msg.target + 6, "hidden", 6);
    // "OK\r\n" ends with its NUL at offset 4, so these bytes start at 5 and must not appear in the
    // dump.
    std::memcpy(msg.buffer + 5, "stale data", 10);
    return msg;
}

CommunicationMessage Zero()
{
    CommunicationMessage msg;
    std::memset(&msg, 0, sizeof msg);
    return msg;
}

// Spells out the layout separately from DumpLine, so this test also guards the form that the other
// tests rely on.
std::string Expected(const DumpCase &c)
{
    const std::string lines[] = {
        "------------------------------message---------------------------------",
        std::string(c.title) + ":",
        "       ret = " + c.ret + " (1:COMM_RET_NOT_SET, 2:COMM_RET_OK, 3:COMM_RET_FAIL),",
        "       target = " + c.target + ",",
        "       command = " + c.command + ",",
        "       isSendData = " + c.isSendData + ",(1:DATA_SEND, 2:NO_DATA_SEND)",
        "       dataLen = " + c.dataLen + ",",
        "       transmissionMode = " + c.transmissionMode + ",(1:TRANS_BY_BUFFER, ,2:TRANS_BY_FILE)",
        "       path = " + c.path + ",",
        "       buffer = " + c.buffer,
        "----------------------------------------------------------------------",
    };
    // Every line gets a newline, the closing rule included, and all are joined because the dump is
    // logged as one message.
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(PrintCommunicationMessage, DumpsEveryFieldInOneErrorLine)
{
    // The rows include values outside the named ones: transmissionMode 7 is printed as it is, and
    // dataLen 0xFFFFFFFF as -1.
    const DumpCase cases[] = {
        {__LINE__, "client received is :", Zero(), "0", "", "", "0", "0", "0", "", ""},
        {__LINE__, "sent", Filled(), "3", "modem", "AT+CSQ", "1", "-1", "2", "/dev/communication/r1",
         "OK\r\n"},
        {__LINE__, "", MakeRecord({COMM_RET_NOT_SET, NO_DATA_SEND, 20, 7, "", ""}), "1", "", "", "2", "20",
         "7", "", ""},
        {__LINE__, "no NUL anywhere",
         UnterminatedRecord({COMM_RET_OK, DATA_SEND, 9219, TRANS_BY_BUFFER, "", ""}), "2",
         std::string(33, 't'), std::string(9219, 'c'), "1", "9219", "1", std::string(257, 'p'),
         std::string(9219, 'b')},
    };
    // Each record's last byte is the last readable one: a read past the
    // record faults.
    const GuardedMemory memory(kRecordSize);
    ASSERT_NE(memory.End(), nullptr);
    for (const DumpCase &c : cases) {
        SCOPED_TRACE(c.line);
        // These tests do not use the common fixture, so the log is emptied here before each dump.
        TakeLogLines();
        // The buffer text is the last field, so for the record without a NUL a read one byte too
        // far hits the guard.
        PrintCommunicationMessage(c.title, memory.PlaceAtEnd(c.msg));
        const std::vector<LogLine> want = {CommonLine(Expected(c))};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

} // namespace
