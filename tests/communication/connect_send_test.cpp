// Connecting to either server, on socket paths in a stand-in /dev; sending
// a command record and disconnecting, on socket pairs.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cmdlink/communication.h"
#include "fixture.h"

using cmdlink::communication::ConnectServer;
using cmdlink::communication::ServerEndpoint;
using namespace cmdlink::test;
using namespace std::chrono_literals;

namespace {

// Both servers, each with its socket path in the test's stand-in /dev.
class ConnectTest : public CommunicationTest {
protected:
    struct Server {
        const char *function;
        std::string path;
        int connect() const { return ConnectServer(ServerEndpoint{function, path}); }
    };
    std::vector<Server> Servers() const
    {
        return {{Dev().AtServer().function, Dev().AtSocket()},
                {Dev().DciServer().function, Dev().DciSocket()}};
    }
};

TEST_F(ConnectTest, ReachesEachServerOnItsOwnPath)
{
    for (const Server &server : Servers()) {
        SCOPED_TRACE(server.function);
        bool accepted = false;
        {
            ScriptedServer listening(server.path, OnFirstConnection([&](int) { accepted = true; }));
            const int sock = server.connect();
            ASSERT_GE(sock, 0);
            EXPECT_EQ(CommunicationDisconnectServer(sock), 0);
        }
        EXPECT_TRUE(accepted);
        EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{});
    }
}

// A socket file with nobody listening behind it.
void BindWithoutListening(const std::string &path, int &fd)
{
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = UnixAddress(path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
}

TEST_F(ConnectTest, FailureIsLoggedAndLeavesNoSocket)
{
    for (const Server &server : Servers()) {
        SCOPED_TRACE(server.function);
        // No socket file at all; errno is connect's.
        errno = 0;
        EXPECT_EQ(server.connect(), -1);
        EXPECT_EQ(errno, ENOENT);
        // A socket file nobody listens on.
        int bound = -1;
        BindWithoutListening(server.path, bound);
        errno = 0;
        EXPECT_EQ(server.connect(), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
        close(bound);
        unlink(server.path.c_str());
        const std::string prefix =
            std::string(server.function) + ": connect the server socket fail, the err is ";
        const std::vector<LogLine> want = {ClientLine(prefix + std::strerror(ENOENT) + "\n"),
                                           ClientLine(prefix + std::strerror(ECONNREFUSED) + "\n")};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

TEST_F(ConnectTest, SocketCreationFailureIsLogged)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const Server &server : Servers()) {
        SCOPED_TRACE(server.function);
        ScriptedServer listening(server.path, [](int) {});
        rlimit none = saved;
        none.rlim_cur = 0; // no descriptor can be created
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        const int sock = server.connect();
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(sock, -1);
        const std::vector<LogLine> want = {
            ClientLine(std::string(server.function) + ": create the socket fail\n")};
        EXPECT_EQ(TakeLogLines(), want);
    }
}

// The listener's queue is full (backlog 0, one connection waiting), so
// connect blocks until the server accepts; signals keep interrupting it.
TEST_F(ConnectTest, SignalsDuringConnectAreInvisible)
{
    for (const Server &server : Servers()) {
        SCOPED_TRACE(server.function);
        int filler = -1;
        {
            ScriptedServer slow(
                server.path,
                [](int listener) {
                    Pause(150ms);
                    for (int i = 0; i < 2; ++i) {
                        const int c = accept(listener, nullptr, nullptr);
                        if (c >= 0) {
                            close(c);
                        }
                    }
                },
                0);
            filler = ConnectTo(server.path.c_str());
            ASSERT_GE(filler, 0);
            int sock;
            int signals;
            {
                RepeatingSignal alarm(2ms);
                sock = server.connect();
                signals = RepeatingSignal::Count();
            }
            EXPECT_GE(sock, 0);
            EXPECT_GT(signals, 5) << "connect did not block long";
            EXPECT_EQ(CommunicationDisconnectServer(sock), 0);
        }
        close(filler);
        EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{});
    }
}

// A path with no room for its NUL in sun_path fails as connect would, with
// no socket left open.
TEST_F(ConnectTest, PathTooLongForTheAddressFailsLikeConnect)
{
    const std::string tooLong = Dev().Root() + "/" + std::string(sizeof(sockaddr_un::sun_path), 's');
    errno = 0;
    EXPECT_EQ(ConnectServer(ServerEndpoint{"ConnectDciServer", tooLong}), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    const std::vector<LogLine> want = {
        ClientLine(std::string("ConnectDciServer: connect the server socket fail, the err is ") +
                   std::strerror(ENAMETOOLONG) + "\n")};
    EXPECT_EQ(TakeLogLines(), want);
}

using SendTest = CommunicationTest;

TEST_F(SendTest, SendsTheWholeRecordUnchanged)
{
    const CommunicationMessage command = PatternRecord();
    CommunicationMessage received;
    size_t got = 0;
    {
        ScriptedPeer server([&](int c) { got = ReadExactly(c, &received, sizeof received); });
        const int sock = server.Client();
        EXPECT_EQ(CommunicationSendCmd(sock, &command), 18744);
        CommunicationDisconnectServer(sock);
    }
    ASSERT_EQ(got, kRecordSize);
    EXPECT_EQ(std::memcmp(&received, &command, kRecordSize), 0);
    EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{});
}

// The socket's send buffer holds far less than a record and the server
// reads slowly in small parts while signals keep interrupting the sender:
// sendto returns EINTR and partial counts, and the record still goes out
// whole, in order.
TEST_F(SendTest, SlowReaderAndSignalsStillGetTheWholeRecord)
{
    const CommunicationMessage command = PatternRecord();
    CommunicationMessage received;
    size_t got = 0;
    {
        ScriptedPeer server([&](int c) {
            auto *bytes = reinterpret_cast<char *>(&received);
            while (got < kRecordSize) {
                Pause(15ms);
                const size_t n = ReadExactly(c, bytes + got, std::min<size_t>(1500, kRecordSize - got));
                if (n == 0) {
                    break;
                }
                got += n;
            }
        });
        const int sock = server.Client();
        const int small = 1;
        ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        int result;
        int signals;
        {
            RepeatingSignal alarm(1ms);
            result = CommunicationSendCmd(sock, &command);
            signals = RepeatingSignal::Count();
        }
        EXPECT_EQ(result, 18744);
        EXPECT_GT(signals, 10) << "send did not block long";
        CommunicationDisconnectServer(sock);
    }
    ASSERT_EQ(got, kRecordSize);
    EXPECT_EQ(std::memcmp(&received, &command, kRecordSize), 0);
    EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{});
}

// Unlike a failed connect, a failed send logs nothing, so errno is the caller's only source for
// the reason and must survive until the return.
TEST_F(SendTest, FailureReturnsMinusOneWithErrnoAndNoLogLine)
{
    const CommunicationMessage command = PatternRecord();
    // A descriptor that is not open.
    int closed = socket(AF_UNIX, SOCK_STREAM, 0);
    // Gives a number that was valid a moment ago. The case holds only while nothing opens another
    // descriptor before the send, since the lowest free number is reused.
    close(closed);
    errno = 0;
    EXPECT_EQ(CommunicationSendCmd(closed, &command), -1);
    EXPECT_EQ(errno, EBADF);

    // A peer that has gone: EPIPE, with the SIGPIPE that the program owns.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    // By default SIGPIPE would end the test process before send could return EPIPE. The setting is
    // process-wide, so the previous one is put back once errno has been checked.
    sigaction(SIGPIPE, &ignore, &previous);
    errno = 0;
    EXPECT_EQ(CommunicationSendCmd(pair[0], &command), -1);
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &previous, nullptr);
    close(pair[0]);
    EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{});
}

using DisconnectTest = CommunicationTest;

TEST_F(DisconnectTest, ClosesOnceThenReportsTheClosedDescriptor)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);
    EXPECT_EQ(CommunicationDisconnectServer(pair[0]), 0);
    errno = 0;
    // Nothing is opened between the two calls, so the number is still unused and close reports
    // EBADF. A reused number would close somebody else's descriptor and return 0.
    EXPECT_EQ(CommunicationDisconnectServer(pair[0]), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(TakeLogLines(), std::vector<LogLine>{});
}

} // namespace
