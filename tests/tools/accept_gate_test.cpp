// The connection limit and the back-off of accepting: places given and
// refused, pauses for the failures that call for one, and at most one log
// line a second however often they come.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "accept_gate.h"
#include "support/temp_files.h"

namespace {

using cmdlink::test::TempFile;
using cmdlink::tools::AcceptGate;
using cmdlink::tools::Reporter;

// What the gate logs while body runs: the reporter writes to stderr.
template <typename Body>
std::string LogOf(Body body)
{
    TempFile log;
    // Text still buffered goes to the real stderr before descriptor 2 is turned to the file.
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int fd = open(log.Path().c_str(), O_WRONLY | O_APPEND);
    dup2(fd, STDERR_FILENO);
    close(fd);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    return log.Contents();
}

TEST(AcceptGate, GivesPlacesUpToTheLimit)
{
    const Reporter reporter(true, -1);
    AcceptGate gate(3, reporter);
    const std::string log = LogOf([&] {
        EXPECT_TRUE(gate.Reserve());
        EXPECT_TRUE(gate.Reserve());
        EXPECT_TRUE(gate.Reserve());
        // A refused Reserve must take no place: if it counted as a fourth, the one Release below
        // would bring the count to 3 and the next Reserve would fail.
        EXPECT_FALSE(gate.Reserve());
        gate.Release();
        EXPECT_TRUE(gate.Reserve());
        EXPECT_FALSE(gate.Reserve());
        // A hundred calls within a second give the pause each time but just one log line.
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(gate.OnFull(), AcceptGate::kFullPause);
        }
    });
    EXPECT_EQ(log,
              "cmdlink-server: 3 connections open, the limit (--max-connections): new connections wait in "
              "the backlog\n");
}

TEST(AcceptGate, SaysOnceASecondThatIdleConnectionsAreClosed)
{
    const Reporter reporter(true, -1);
    AcceptGate gate(1, reporter);
    const std::string log = LogOf([&] {
        EXPECT_TRUE(gate.Reserve());
        EXPECT_FALSE(gate.Reserve());
        for (int i = 0; i < 100; ++i) {
            gate.OnIdleClosed();
        }
        // Another worker, with no connection of its own to close, pauses:
        // said apart, once.
        gate.OnFull();
        gate.OnFull();
    });
    EXPECT_EQ(log,
              "cmdlink-server: 1 connection open, the limit (--max-connections): the idlest connections "
              "still reading a record are closed for new ones\n"
              "cmdlink-server: 1 connection open, the limit (--max-connections): new connections wait in the "
              "backlog\n");
}

TEST(AcceptGate, LeavesTheDescriptorsItKeeps)
{
    rlimit descriptors{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    // The test needs a finite number to subtract from and to find in the message.
    if (descriptors.rlim_cur == RLIM_INFINITY) {
        GTEST_SKIP() << "no descriptor limit";
    }
    const Reporter reporter(true, -1);
    AcceptGate gate(100'000, reporter);
    // With a limit of 1024 this keeps 1022 and leaves two places, far below the 100,000 asked for,
    // so the message has to name the descriptor limit and not --max-connections.
    gate.KeepDescriptors(descriptors.rlim_cur - 2);
    const std::string log = LogOf([&] {
        EXPECT_TRUE(gate.Reserve());
        EXPECT_TRUE(gate.Reserve());
        EXPECT_FALSE(gate.Reserve());
        gate.OnFull();
    });
    EXPECT_EQ(log, "cmdlink-server: 2 connections open, the most that the descriptor limit (" +
                       std::to_string(descriptors.rlim_cur) +
                       ") leaves room for: new connections wait in the backlog\n");
}

TEST(AcceptGate, PausesForShortagesAndLogsThemAtMostOnceASecond)
{
    const Reporter reporter(true, -1);
    AcceptGate gate(10, reporter);
    const std::string log = LogOf([&] {
        // The peer's doing, or another worker's: no pause, nothing to say.
        for (const int error : {EAGAIN, ECONNABORTED, EINTR, EPROTO}) {
            EXPECT_EQ(gate.OnAcceptError(error).count(), 0) << error;
        }
        // Four errors, 250 times each, make 1000 pauses but one line, with the text of EMFILE, the
        // first to come. The other three stay silent within that second, so the limit is shared by
        // these errors and not kept for each.
        for (const int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
            for (int i = 0; i < 250; ++i) {
                EXPECT_EQ(gate.OnAcceptError(error), AcceptGate::kFailurePause) << error;
            }
        }
    });
    EXPECT_EQ(log,
              "cmdlink-server: accept: Too many open files: new connections wait in the backlog, accepting "
              "pauses for 100 ms (1 pause since the last such line)\n");
}

} // namespace
