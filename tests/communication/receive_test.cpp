// A whole command exchange against scripted servers, on socket pairs and a
// stand-in /dev: the answer is gathered, dumped, its data extracted, its
// status and length checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "cmdlink/communication.h"
#include "fixture.h"

using cmdlink::communication::ConnectServer;
using cmdlink::communication::ReceiveReturn;
using namespace cmdlink::test;
using namespace std::chrono_literals;

namespace {

// This text has 37 characters, a number that decides the expected bytes wherever it is laid over a
// longer text or cut by a short buffer.
constexpr char kReturnValueText[] = "COMMONICATION:the return value error.";
constexpr char kResult[] = "/dev/communication/at_result";

LogLine NoData()
{
    return ClientLine("IsRecvLenOk: there is no data return\n");
}
LogLine AllOk()
{
    return ClientLine("IsRecvLenOk: all is ok, good luck!\n");
}
LogLine Mismatch(int recvLen, uint32_t dataLen)
{
    return ClientLine("IsRecvLenOk: recvLen = " + std::to_string(recvLen) +
                      " is not equal dataLen = " + std::to_string(dataLen) + "\n");
}
LogLine Unknown(int ret)
{
    return ClientLine("CheckCommuStatus: " + std::to_string(ret) + " is unknow result type, rc = 0\n");
}
const LogLine kCommandFailed = ClientLine("CheckCommuStatus: the command execute fail\n");
// One exchange with a server that runs script on its end of the
// connection, as a client program makes it; result files are looked for in
// dev's result-file directory.
int Exchange(const StandInDev &dev, std::function<void(int)> script, std::vector<char> &buf)
{
    ScriptedPeer server(std::move(script));
    const int sock = server.Client();
    const CommunicationMessage command = MakeRecord({});
    EXPECT_EQ(CommunicationSendCmd(sock, &command), 18744);
    const int result = ReceiveReturn(sock, buf.data(), static_cast<int>(buf.size()), dev.Results());
    EXPECT_EQ(CommunicationDisconnectServer(sock), 0);
    return result;
}

// Takes the first list by value, so the caller's list stays as it was, and keeps the order, which
// matters because captured logs are compared line by line.
std::vector<LogLine> Concat(std::vector<LogLine> lines, const std::vector<LogLine> &more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// One row of the table: what the server answers, how much room the caller offers, and what must be
// left in the buffer, the log and the file system. The source line is kept to name the failing row
// in the trace.
struct ReceiveCase {
    int line;
    Reply reply;
    int len;
    // An empty optional creates nothing, which for a file reply with a path makes the read fail.
    // It differs from an empty string, which would create an empty file.
    std::optional<std::string> file; // created at the reply's path first
    int result;
    std::string written;            // from offset 0; the sentinel behind
    std::vector<LogLine> afterDump; // the extraction's lines and the status line
    // Every row leaves this false, so a result file named by the reply must be gone after the
    // exchange.
    bool fileRemains = false;
};

const std::string k20 = "twenty characters...";
const std::string k50(50, 'z');

// Gives the two debug lines of a successful file read, in order: the path check first, then the
// data with its length. The status line is added by the caller, since it depends on the reply.
std::vector<LogLine> ReadResultFile(const std::string &data)
{
    return {CommonDebugLine(std::string("IsPathValid: the path is (") + kResult + ")\n"),
            CommonDebugLine("GetDataFromFile: the recvData is " + data + ", the length is " +
                            std::to_string(data.size()) + "\n")};
}

TEST_F(CommunicationTest, CommunicationRecvReturnCases)
{
    const LogLine noDataSent = CommonDebugLine("GetCommunicationMessage: there is no data return\n");
    // clang-format off
    const ReceiveCase cases[] = {
        {__LINE__, {COMM_RET_OK, NO_DATA_SEND, 5, TRANS_BY_BUFFER, "", "ignored"}, 64, {}, 0, "",
         {noDataSent, NoData()}},
        {__LINE__, {COMM_RET_OK, DATA_SEND, 20, TRANS_BY_BUFFER, "", k20}, 100, {}, 0, k20, {AllOk()}},
        {__LINE__, {COMM_RET_OK, DATA_SEND, 20, TRANS_BY_BUFFER, "", k20}, 10, {}, -1, k20.substr(0, 10),
         {Mismatch(10, 20)}},
        {__LINE__, {COMM_RET_OK, DATA_SEND, 20, TRANS_BY_BUFFER, "", ""}, 100, {}, 0, "", {NoData()}},
        {__LINE__, {COMM_RET_OK, DATA_SEND, 5, TRANS_BY_FILE, kResult, ""}, 100, "hello", 0, "hello",
         Concat(ReadResultFile("hello"), {AllOk()})},
        {__LINE__, {COMM_RET_OK, DATA_SEND, 6, TRANS_BY_FILE, kResult, ""}, 100, "hello", -1, "hello",
         Concat(ReadResultFile("hello"), {Mismatch(5, 6)})},
        // A failed extraction is never a match, not even for a dataLen of
        // 0xFFFFFFFF, whose bits equal -1's.
        {__LINE__, {COMM_RET_OK, DATA_SEND, 0xFFFFFFFFu, 9, "", ""}, 64, {}, -1,
         "COMMONICATION:the tranfer mode error.",
         {CommonLine("GetTransData: the transmissionMode = 9 type error\n"), Mismatch(-1, 0xFFFFFFFFu)}},
        {__LINE__, {COMM_RET_OK, DATA_SEND, 0xFFFFFFFFu, TRANS_BY_FILE, kResult, ""}, 64, {}, -1, "",
         {CommonDebugLine(std::string("IsPathValid: the path is (") + kResult + ")\n"),
          CommonLine("GetDataFromFile:get the revc_data fail\n"), Mismatch(-1, 0xFFFFFFFFu)}},
        // A failed command still delivers what its record carries.
        {__LINE__, {COMM_RET_FAIL, DATA_SEND, 5, TRANS_BY_FILE, kResult, ""}, 100, "error", -1, "error",
         Concat(ReadResultFile("error"), {kCommandFailed})},
        {__LINE__, {COMM_RET_FAIL, DATA_SEND, 20, TRANS_BY_BUFFER, "", k20}, 100, {}, -1, k20, {kCommandFailed}},
        // Unrecognised statuses: the return-value text over what the
        // extraction left, never its NUL.
        {__LINE__, {COMM_RET_NOT_SET, DATA_SEND, 3, TRANS_BY_BUFFER, "", "abc"}, 100, {}, -1, kReturnValueText,
         {Unknown(COMM_RET_NOT_SET)}},
        {__LINE__, {0, DATA_SEND, 4, TRANS_BY_BUFFER, "", "data"}, 10, {}, -1, "COMMONICAT", {Unknown(0)}},
        {__LINE__, {99, DATA_SEND, 50, TRANS_BY_BUFFER, "", k50}, 60, {}, -1,
         kReturnValueText + std::string(13, 'z'), {Unknown(99)}},
        {__LINE__, {-1, NO_DATA_SEND, 0, 0, "", ""}, 37, {}, -1, kReturnValueText, {noDataSent, Unknown(-1)}},
    };
    // clang-format on
    for (const ReceiveCase &c : cases) {
        SCOPED_TRACE(c.line);
        if (c.file) {
            WriteFile(Dev().OnDisk(c.reply.path), *c.file);
        }
        const CommunicationMessage reply = MakeRecord(c.reply);
        std::vector<char> buf = SentinelBuffer(c.len);
        EXPECT_EQ(Exchange(Dev(), Answering(reply), buf), c.result);
        EXPECT_EQ(buf, Expected(c.written, c.len));
        EXPECT_EQ(TakeLogLines(), Concat({DumpLine(reply)}, c.afterDump));
        if (!c.reply.path.empty()) {
            EXPECT_EQ(PathExists(Dev().OnDisk(c.reply.path)), c.fileRemains);
        }
    }
}

// The server reads the command and closes: one receive of zero bytes, then
// the all-zero record goes through every step.
TEST_F(CommunicationTest, ServerClosingWithoutAnswerGoesThroughEveryStepWithTheZeroRecord)
{
    std::vector<char> buf = SentinelBuffer(64);
    EXPECT_EQ(Exchange(Dev(), Answering(MakeRecord({}), {}, {}, 0), buf), -1);
    EXPECT_EQ(buf, Expected("COMMONICATION:the return value error.error.", 64));
    CommunicationMessage zero;
    std::memset(&zero, 0, sizeof zero);
    const std::vector<LogLine> want = {
        ClientLine("CommunicationRecvReturn: retry recv return zero\n"), DumpLine(zero),
        CommonLine("GetCommunicationMessage: isSendData 0 invalid\n"), Unknown(0)};
    EXPECT_EQ(TakeLogLines(), want);
}

// Pieces of every size, with pauses between them and signals throughout:
// the record is gathered whole.
TEST_F(CommunicationTest, AnswerInPiecesWithSignalsIsGatheredWhole)
{
    const Reply fields{COMM_RET_OK, DATA_SEND, 20, TRANS_BY_BUFFER, "", k20};
    const CommunicationMessage reply = MakeRecord(fields);
    struct Case {
        int line;
        std::vector<size_t> pieces;
        bool signals;
    } const cases[] = {
        {__LINE__, {1, 3, 5000}, false},
        {__LINE__, {9525, 1, 1, 1, 1}, false},
        {__LINE__, {4, 4, 4, 9000, 9000}, true},
        {__LINE__, {kRecordSize - 1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> buf = SentinelBuffer(32);
        int result;
        int signals = 0;
        {
            std::optional<RepeatingSignal> alarm;
            if (c.signals) {
                alarm.emplace(1ms);
            }
            result = Exchange(Dev(), Answering(reply, c.pieces, 15ms), buf);
            signals = RepeatingSignal::Count();
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(buf, Expected(k20, 32));
        EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{DumpLine(reply), AllOk()}));
        if (c.signals) {
            EXPECT_GT(signals, 10);
        }
    }
}

// The stream ends inside the record, at every field boundary and inside
// the fields: whatever is missing, the receive fails and buf is left alone
// (a record cut inside its buffer text would otherwise pass for no data).
TEST_F(CommunicationTest, RecordCutShortByTheEndOfTheStreamIsAFailedReceive)
{
    const CommunicationMessage reply =
        MakeRecord({COMM_RET_OK, DATA_SEND, 10, TRANS_BY_FILE, "/dev/communication/never", "ABCDEFGHIJ"});
    const size_t cuts[] = {1,
                           offsetof(CommunicationMessage, target),
                           offsetof(CommunicationMessage, command),
                           offsetof(CommunicationMessage, isSendData),
                           offsetof(CommunicationMessage, dataLen),
                           offsetof(CommunicationMessage, transmissionMode),
                           offsetof(CommunicationMessage, path),
                           offsetof(CommunicationMessage, path) + 5,
                           offsetof(CommunicationMessage, buffer),
                           offsetof(CommunicationMessage, buffer) + 4,
                           kRecordSize - 1};
    for (const size_t cut : cuts) {
        for (const std::vector<size_t> &pieces : {std::vector<size_t>{}, std::vector<size_t>{1, 100}}) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut << ", " << pieces.size() << " pieces");
            if (pieces.size() > 0 && cut <= 101) {
                continue;
            }
            std::vector<char> buf = SentinelBuffer(16);
            EXPECT_EQ(Exchange(Dev(), Answering(reply, pieces, 1ms, cut), buf), -1);
            EXPECT_EQ(buf, SentinelBuffer(16));
            const std::vector<LogLine> want = {
                ClientLine("CommunicationRecvReturn: client receive the cmd fail, the record ends after " +
                           std::to_string(cut) + " of 18744 bytes\n")};
            EXPECT_EQ(TakeLogLines(), want);
        }
    }
}

// The caller's thread may be small: a whole exchange, with the record's
// four texts lacking a NUL (the longest dump), fits a 32 KiB stack (or the
// C library's least, where that is more: 128 KiB on glibc for arm64). The
// thread makes the library's calls and nothing else.
TEST_F(CommunicationTest, ExchangeRunsOnASmallStack)
{
    const size_t stackSize = std::max<size_t>(size_t{32} * 1024, PTHREAD_STACK_MIN);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
    std::printf("a thread of %zu KiB\n", stackSize / 1024);
    const CommunicationMessage reply =
        UnterminatedRecord({COMM_RET_OK, DATA_SEND, 9219, TRANS_BY_BUFFER, "", ""});
    ScriptedServer server(Dev().AtSocket(), OnFirstConnection(Answering(reply)));
    struct Run {
        const StandInDev &dev;
        CommunicationMessage command;
        std::vector<char> buf = SentinelBuffer(10000);
        int sent = -2, received = -2, closed = -2;
    };
    auto run = std::make_unique<Run>(Run{Dev(), MakeRecord({})});
    const auto body = [](void *arg) -> void * {
        auto *r = static_cast<Run *>(arg);
        const int sock = ConnectServer(r->dev.AtServer());
        r->sent = CommunicationSendCmd(sock, &r->command);
        r->received = ReceiveReturn(sock, r->buf.data(), static_cast<int>(r->buf.size()), r->dev.Results());
        r->closed = CommunicationDisconnectServer(sock);
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, run.get()), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run->sent, 18744);
    EXPECT_EQ(run->received, 0);
    EXPECT_EQ(run->closed, 0);
    EXPECT_EQ(run->buf, Expected(std::string(9219, 'b'), 10000));
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{DumpLine(reply), AllOk()}));
}

TEST_F(CommunicationTest, RecordWithoutAnyNulIsReadWithinItsFields)
{
    const CommunicationMessage reply =
        UnterminatedRecord({COMM_RET_OK, DATA_SEND, 9219, TRANS_BY_BUFFER, "", ""});
    std::vector<char> buf = SentinelBuffer(10000);
    EXPECT_EQ(Exchange(Dev(), Answering(reply), buf), 0);
    EXPECT_EQ(buf, Expected(std::string(9219, 'b'), 10000));
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{DumpLine(reply), AllOk()}));
}

TEST_F(CommunicationTest, DciServerExchange)
{
    const CommunicationMessage reply = MakeRecord({COMM_RET_OK, DATA_SEND, 2, TRANS_BY_BUFFER, "", "OK"});
    ScriptedServer server(Dev().DciSocket(), OnFirstConnection(Answering(reply)));
    const int sock = ConnectServer(Dev().DciServer());
    ASSERT_GE(sock, 0);
    const CommunicationMessage command = MakeRecord({});
    EXPECT_EQ(CommunicationSendCmd(sock, &command), 18744);
    std::vector<char> buf = SentinelBuffer(8);
    EXPECT_EQ(ReceiveReturn(sock, buf.data(), 8, Dev().Results()), 0);
    EXPECT_EQ(buf, Expected("OK", 8));
    EXPECT_EQ(CommunicationDisconnectServer(sock), 0);
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{DumpLine(reply), AllOk()}));
}

TEST_F(CommunicationTest, ReceiveFailureLeavesTheBufferAlone)
{
    auto failLine = [](int error) {
        return ClientLine(std::string("CommunicationRecvReturn: client receive the cmd fail, ") +
                          std::strerror(error) + "\n");
    };
    std::vector<char> buf = SentinelBuffer(16);

    // A descriptor that is not open.
    const int closed = socket(AF_UNIX, SOCK_STREAM, 0);
    close(closed);
    EXPECT_EQ(CommunicationRecvReturn(closed, buf.data(), 16), -1);
    // A descriptor that is no socket.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(CommunicationRecvReturn(pipeFds[0], buf.data(), 16), -1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // A server that closes with the command still unread resets the stream.
    EXPECT_EQ(Exchange(
                  Dev(),
                  [](int c) {
                      pollfd readable{c, POLLIN, 0};
                      poll(&readable, 1, -1);
                  },
                  buf),
              -1);

    // Part of the answer, then the reset: a broken record is no record.
    const CommunicationMessage reply = MakeRecord({COMM_RET_OK, DATA_SEND, 2, TRANS_BY_BUFFER, "", "OK"});
    EXPECT_EQ(Exchange(
                  Dev(),
                  [&reply](int c) {
                      pollfd readable{c, POLLIN, 0};
                      poll(&readable, 1, -1);
                      ServerWrite(c, &reply, 100);
                  },
                  buf),
              -1);

    EXPECT_EQ(buf, SentinelBuffer(16));
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{failLine(EBADF), failLine(ENOTSOCK), failLine(ECONNRESET),
                                                    failLine(ECONNRESET)}));
}

// The library sets no time-out; a caller that sets SO_RCVTIMEO on the
// socket gets a failed receive when the server keeps silent, also after
// part of the answer.
TEST_F(CommunicationTest, ReceiveTimeOutSetByTheCallerIsAFailedReceive)
{
    const CommunicationMessage reply = MakeRecord({COMM_RET_OK, DATA_SEND, 2, TRANS_BY_BUFFER, "", "OK"});
    for (const size_t sent : {size_t{0}, size_t{100}}) {
        SCOPED_TRACE(sent);
        ScriptedPeer server([&reply, sent](int c) {
            CommunicationMessage command;
            ReadExactly(c, &command, sizeof command);
            ServerWrite(c, &reply, sent);
            Pause(400ms);
        });
        const int sock = server.Client();
        const timeval timeout{0, 50000}; // 50 ms
        ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
        const CommunicationMessage command = MakeRecord({});
        ASSERT_EQ(CommunicationSendCmd(sock, &command), 18744);
        std::vector<char> buf = SentinelBuffer(16);
        EXPECT_EQ(CommunicationRecvReturn(sock, buf.data(), 16), -1);
        EXPECT_EQ(CommunicationDisconnectServer(sock), 0);
        EXPECT_EQ(buf, SentinelBuffer(16));
        const std::vector<LogLine> want = {
            ClientLine(std::string("CommunicationRecvReturn: client receive the cmd fail, ") +
                       std::strerror(EAGAIN) + "\n")};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

// Descriptor 0 is a valid number, so in the last three rows the null buffer or the length alone
// causes the refusal. The log line shows sock and len but not the buffer: the null-buffer row
// reads "sock = 0, len = 16".
TEST_F(CommunicationTest, CommunicationRecvReturnRefusesInvalidArguments)
{
    struct Case {
        int line;
        int sock;
        bool withBuffer;
        int len;
    } const cases[] = {
        {__LINE__, -1, true, 16}, {__LINE__, INT32_MIN, true, 16}, {__LINE__, 0, false, 16},
        {__LINE__, 0, true, 0},   {__LINE__, 0, true, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> buf = SentinelBuffer(16);
        EXPECT_EQ(CommunicationRecvReturn(c.sock, c.withBuffer ? buf.data() : nullptr, c.len), -1);
        EXPECT_EQ(buf, SentinelBuffer(16));
        const std::vector<LogLine> want = {
            ClientLine("CommunicationRecvReturn: parameters invalid, sock = " + std::to_string(c.sock) +
                       ", len = " + std::to_string(c.len) + "\n")};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

} // namespace
