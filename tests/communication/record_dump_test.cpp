// The record dump: one error-priority message with every field, texts read
// only up to their NUL or the end of their field.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "cmdlink/communication.h"
#include "support/exchange.h"
#include "support/log_capture.h"

using namespace cmdlink::test;

extern "C" size_t CommunicationHeaderRecordSizeFromC(void);

namespace {

TEST(CommunicationMessageLayout, SameSizeInCAndCxx)
{
    EXPECT_EQ(CommunicationHeaderRecordSizeFromC(), 18744u);
}

// Records placed so that the last byte of the record is the last readable
// byte before an inaccessible page: a read past the record faults.
class GuardedRecord {
public:
    GuardedRecord()
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        readable_ = (kRecordSize + page - 1) / page * page;
        base_ = static_cast<char *>(
            mmap(nullptr, readable_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + readable_, page, PROT_NONE), 0);
        total_ = readable_ + page;
    }
    ~GuardedRecord() { munmap(base_, total_); }
    CommunicationMessage *Place(const CommunicationMessage &msg)
    {
        auto *at = reinterpret_cast<CommunicationMessage *>(base_ + readable_ - kRecordSize);
        std::memcpy(at, &msg, sizeof msg);
        return at;
    }

private:
    char *base_ = nullptr;
    size_t readable_ = 0;
    size_t total_ = 0;
};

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
    std::strcpy(msg.target, "modem");
    std::strcpy(msg.command, "AT+CSQ");
    // Bytes behind a NUL belong to no text.
    std::memcpy(msg.target + 6, "hidden", 6);
    std::memcpy(msg.buffer + 5, "stale data", 10);
    return msg;
}

CommunicationMessage Zero()
{
    CommunicationMessage msg;
    std::memset(&msg, 0, sizeof msg);
    return msg;
}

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
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(PrintCommunicationMessage, DumpsEveryFieldInOneErrorLine)
{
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
    GuardedRecord guard;
    for (const DumpCase &c : cases) {
        SCOPED_TRACE(c.line);
        TakeLogLines();
        PrintCommunicationMessage(c.title, guard.Place(c.msg));
        const std::vector<LogLine> want = {CommonLine(Expected(c))};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

} // namespace
