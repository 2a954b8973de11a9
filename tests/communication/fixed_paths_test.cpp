// The exported calls of the shared library through the fixed paths, inside
// scripts/devns: a whole exchange with each server on its own socket, a
// result file read from /dev/communication by the companion's ReadFile and
// removed, and FIFOs and devices swapped in for it never opened. The tests on
// socket pairs and a stand-in /dev cover the rest.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cmdlink/communication.h"
#include "fixture.h"
#include "swap_loops.h"

using namespace cmdlink::test;

namespace {

const LogLine kAllOk = ClientLine("IsRecvLenOk: all is ok, good luck!\n");

struct Server {
    const char *function;
    int (*connect)();
    const char *path;
};
const Server kServers[] = {
    {"CommunicationConnectServer", CommunicationConnectServer, kAtSocket},
    {"ConnectDciServer", ConnectDciServer, kDciSocket},
};

// One exchange with server, which answers with reply; the result, the
// data in buf.
int Exchange(const Server &server, const CommunicationMessage &reply, std::vector<char> &buf)
{
    ScriptedServer listening(server.path, OnFirstConnection(Answering(reply)));
    const int sock = server.connect();
    EXPECT_GE(sock, 0);
    const CommunicationMessage command = MakeRecord({});
    EXPECT_EQ(CommunicationSendCmd(sock, &command), 18744);
    const int result = CommunicationRecvReturn(sock, buf.data(), static_cast<int>(buf.size()));
    EXPECT_EQ(CommunicationDisconnectServer(sock), 0);
    return result;
}

using FixedPathsTest = CommunicationTest;

TEST_F(FixedPathsTest, EachServerOnItsOwnSocket)
{
    for (const Server &server : kServers) {
        SCOPED_TRACE(server.function);
        const CommunicationMessage reply = MakeRecord({COMM_RET_OK, DATA_SEND, 2, TRANS_BY_BUFFER, "", "OK"});
        std::vector<char> buf = SentinelBuffer(8);
        EXPECT_EQ(Exchange(server, reply, buf), 0);
        EXPECT_EQ(buf, Expected("OK", 8));
        EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{DumpLine(reply), kAllOk}));

        // Nobody listening: connect's errno, and its log line.
        errno = 0;
        EXPECT_EQ(server.connect(), -1);
        EXPECT_EQ(errno, ENOENT);
        const std::vector<LogLine> want = {ClientLine(std::string(server.function) +
                                                      ": connect the server socket fail, the err is " +
                                                      std::strerror(ENOENT) + "\n")};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

TEST_F(FixedPathsTest, ResultFileFromTheResultDirectory)
{
    const std::string path = std::string(kResultDirectory) + "/at_result";
    WriteFile(path, "hello");
    const CommunicationMessage reply = MakeRecord({COMM_RET_OK, DATA_SEND, 5, TRANS_BY_FILE, path, ""});
    std::vector<char> buf = SentinelBuffer(16);
    EXPECT_EQ(Exchange(kServers[0], reply, buf), 0);
    EXPECT_EQ(buf, Expected("hello", 16));
    EXPECT_EQ(TakeLogLines(),
              (std::vector<LogLine>{DumpLine(reply), PathLine(path), DataLine("hello"), kAllOk}));
    EXPECT_FALSE(PathExists(path));

    // A file of the stand-in /dev is not the result directory's.
    WriteFile(Dev().OnDisk(path), "stand-in");
    const CommunicationMessage msg = MakeRecord({COMM_RET_OK, DATA_SEND, 0, TRANS_BY_FILE, path, ""});
    EXPECT_EQ(GetCommunicationMessage(&msg, buf.data(), 16), -1);
    EXPECT_EQ(TakeLogLines(), (std::vector<LogLine>{PathLine(path), kReadFailed}));
    EXPECT_TRUE(PathExists(Dev().OnDisk(path)));
}

// GetCommunicationMessage hands ReadFile the record's path, which the
// companion resolves below /dev/communication again, by itself.
TEST_F(FixedPathsTest, SwappedInSpecialFilesAreNeverOpened)
{
    ExpectSwappedInSpecialFilesNeverOpened(
        kResultDirectory, std::string(kResultDirectory) + "/r",
        [](const std::string &path) {
            const CommunicationMessage msg = MakeRecord({COMM_RET_OK, DATA_SEND, 0, TRANS_BY_FILE, path, ""});
            char buf[32] = {};
            const int n = GetCommunicationMessage(&msg, buf, sizeof buf);
            return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
        },
        2000);
    TakeLogLines();
}

} // namespace
