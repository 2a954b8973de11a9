// cmdlink-server against what would wear it down, on the real socket paths
// inside scripts/devns: patterns that send a backtracking matcher into deep
// recursion or years of work, clients that trickle bytes or never collect
// their result files, records full of garbage, a log nobody reads. The
// server answers or refuses, keeps serving the others, keeps its log short,
// cleans up after the clients and stops promptly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/io.h"
#include "support/messages.h"
#include "support/private_dev.h"
#include "support/temp_files.h"
#include "support/tools.h"
#include "text_lines.h"

namespace {

using namespace cmdlink::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kRules = CMDLINK_E2E_RULES_FILE;

// The server is gone within a second of SIGTERM; the rest is for a loaded
// machine and qemu.
constexpr auto kPromptly = 5s;

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds allowed = 10s)
{
    const auto end = Clock::now() + allowed;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Stops the server with SIGTERM: a clean exit, in good time.
void ExpectPromptCleanStop(Emulator &server)
{
    const auto start = Clock::now();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_FALSE(PathExists(kAtSocket));
}

TEST(HostileRules, PatternsThatWouldBacktrackAreAnsweredAndTheServerStaysUp)
{
    struct Case {
        int line;
        const char *rules; // null: the built-in modem rules
        std::string command;
        int32_t status;
        const char *data;
    };
    // clang-format off
    const Case cases[] = {
        // Recursion as deep as the text is long: the default rules' "wrong PIN".
        {__LINE__, nullptr, "AT+CPIN=" + std::string(9000, '1'), COMM_RET_FAIL, "+CME ERROR: 16\r\n"},
        // Ten groups deep for each character.
        {__LINE__, R"({"rules": [{"command": {"regex": "X((((((((((A))))))))))*"}, "data": "nested"}]})",
         "X" + std::string(9000, 'A'), COMM_RET_OK, "nested"},
        // Exponentially many ways to fail.
        {__LINE__, R"({"rules": [{"command": {"regex": "AT\\+CMGS=(\\d+,?)+"}, "data": "sent"}]})",
         "AT+CMGS=" + std::string(40, '1') + "x", COMM_RET_FAIL, "ERROR"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TempFile rules(c.rules != nullptr ? c.rules : "");
        std::vector<std::string> args = {"--at", "--threads", "2"};
        if (c.rules != nullptr) {
            args.insert(args.end(), {"--rules", rules.Path()});
            EXPECT_EQ(RunTool(Tool::kServer, {"--check", "--rules", rules.Path()}).code, 0);
        }
        Emulator server(args);
        ASSERT_TRUE(server.Start()) << server.Log();
        for (int round = 0; round < 2; ++round) { // the worker survived the first
            const auto answer = RawExchange(kAtSocket, CommandRecord(c.command), false, 60s);
            ASSERT_TRUE(answer) << server.Log();
            const CommunicationMessage record = AsRecord(*answer);
            EXPECT_EQ(record.ret, c.status);
            EXPECT_EQ(FieldText(record.buffer), c.data);
        }
        ExpectPromptCleanStop(server);
    }
}

// The reasons are tools_regex_dialect_test's; here the program's own
// refusal: at start as with --check, before any socket is made.
TEST(HostileRules, WhatRE2CannotMatchIsRefusedAtLoadWithFileAndLine)
{
    TempFile rules(
        "{\"rules\": [\n  {\"name\": \"sms\",\n   \"command\": {\"regex\": \"(AT)\\\\1\"}, \"data\": \"x\"}\n]}\n");
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "--check" : "start");
        std::vector<std::string> args = {"--rules", rules.Path()};
        if (check) {
            args.insert(args.begin(), "--check");
        }
        const ToolRun run = RunTool(Tool::kServer, args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "cmdlink-server: " + rules.Path() +
                               ":3: rule \"sms\": invalid regular expression for \"command\": invalid escape "
                               "sequence: \\1 (RE2 has no backreferences)\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(PathExists(kAtSocket));
    }
}

// A worker blocked writing to a log that nobody reads (a full pipe) does
// not hold up the stop.
TEST(HostileSurroundings, StopsPromptlyWhileAWorkerIsStuck)
{
    TempFile placeholder;
    const std::string fifo = placeholder.Path() + ".log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and never read, so that the server's opening for
    // writing does not block; the smallest pipe fills after a few lines.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", fifo};
    for (const std::string &word : ToolCommand(Tool::kServer)) {
        argv.push_back(word);
    }
    argv.insert(argv.end(), {"--rules", kRules, "--at", "--threads", "1"});
    Child server(argv);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(Eventually([] { return Accepts(kAtSocket); }, 30s));

    bool stuck = false;
    for (int i = 0; i < 2000 && !stuck; ++i) {
        stuck = !RawExchange(kAtSocket, CommandRecord("BUFFER"), false, 2s);
    }
    ASSERT_TRUE(stuck) << "the log never filled";
    const auto start = Clock::now();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_FALSE(PathExists(kAtSocket));
    close(reader);
    unlink(fifo.c_str());
}

// Clients that send a byte now and then, so that an idle timer never runs
// out, against a server short of descriptors or with few connections
// allowed: each record has a whole deadline, and at the limit the idlest
// is closed for a newcomer, so they go, and the client behind them is
// served; the log has at most one line for each (one answered as short)
// and a few notes.
TEST(HostileClients, TricklingClientsDoNotLockOthersOut)
{
    struct Case {
        int line;
        std::vector<std::string> args;
        rlim_t descriptors; // the server's limit once it runs; 0: as it is
        int tricklers;
        size_t maxConnections; // at most this many open at once; 0: not looked at
        const char *notice;    // the log's note about the wait
    };
    const Case cases[] = {
        {__LINE__,
         {},
         64,
         80,
         0,
         "connections open, the most that the descriptor limit (64) leaves room for"},
        {__LINE__, {"--max-connections", "8"}, 0, 20, 8, "8 connections open, the limit (--max-connections)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"--rules",          kRules, "--at", "--threads", "2", "--quiet",
                                         "--record-timeout", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Emulator server(args);
        ASSERT_TRUE(server.Start()) << server.Log();
        if (c.descriptors != 0) {
            const rlimit limit{c.descriptors, c.descriptors};
            ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
        }

        std::vector<int> tricklers;
        for (int i = 0; i < c.tricklers; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, kAtSocket, sizeof(address.sun_path) - 1);
            ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
            tricklers.push_back(fd);
        }
        // Until the server has answered each one (and it is gone), or for
        // at most half a minute.
        std::atomic<bool> giveUp{false};
        size_t mostOpen = 0;
        std::thread trickle([&] {
            while (!giveUp.load() &&
                   std::any_of(tricklers.begin(), tricklers.end(), [](int fd) { return fd >= 0; })) {
                for (int &fd : tricklers) {
                    if (fd >= 0 && send(fd, "A", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                        close(fd); // answered and closed by the server
                        fd = -1;
                    }
                }
                const size_t sockets = OpenSockets(server.Pid());
                mostOpen = std::max(mostOpen, sockets > 0 ? sockets - 1 : 0); // less the listener
                std::this_thread::sleep_for(200ms);
            }
        });
        std::this_thread::sleep_for(300ms); // they are first in the queue
        const auto answer = RawExchange(kAtSocket, CommandRecord("BUFFER"), false, 30s);
        for (int i = 0; i < 3000 && trickle.joinable(); ++i) {
            if (std::none_of(tricklers.begin(), tricklers.end(), [](int fd) { return fd >= 0; })) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        giveUp = true;
        trickle.join();
        for (const int fd : tricklers) {
            if (fd >= 0) {
                close(fd);
            }
        }
        ASSERT_TRUE(answer) << server.Log();
        EXPECT_EQ(FieldText(AsRecord(*answer).buffer), "in the record");
        if (c.maxConnections != 0) {
            EXPECT_LE(mostOpen, c.maxConnections);
        }
        EXPECT_EQ(server.Stop(), 0) << server.Log();
        const std::string log = server.Log();
        EXPECT_NE(log.find(c.notice), std::string::npos) << log;
        // One line for each trickler answered as short (not for one closed
        // before its first byte), a few notes, the first line and the last.
        const std::vector<std::string> lines = Lines(log);
        const auto shortAnswers = std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
            return line.find("-> short command record") != std::string::npos;
        });
        EXPECT_GT(shortAnswers, 0);
        EXPECT_LE(shortAnswers, c.tricklers);
        EXPECT_LE(lines.size(), static_cast<size_t>(c.tricklers) + 12) << log;
    }
}

// 2,000 connections held open that send nothing, or one byte and no more:
// at the connection limit the server closes the idlest of them for each
// new one, so a client that sends its record is answered at once.
TEST(HostileClients, IdleConnectionsDoNotStarveAClient)
{
    constexpr int kIdle = 2000;
    rlimit descriptors{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    if (descriptors.rlim_cur != RLIM_INFINITY && descriptors.rlim_cur < kIdle + 100) {
        // Raised for this process and the server it starts.
        rlimit raised = descriptors;
        raised.rlim_cur = std::max<rlim_t>(kIdle + 100, std::min<rlim_t>(descriptors.rlim_max, 8192));
        raised.rlim_max = std::max(raised.rlim_cur, descriptors.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            GTEST_SKIP() << "the descriptor limit (" << descriptors.rlim_max << ") leaves no room for "
                         << kIdle << " connections";
        }
    }
    struct Case {
        int line;
        const char *sent;    // by each idle connection
        size_t shortAnswers; // "short command record" lines, at least
    };
    const Case cases[] = {
        {__LINE__, "", 0},
        {__LINE__, "A", kIdle - 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Emulator server({"--rules", kRules, "--at", "--threads", "2", "--quiet"});
        ASSERT_TRUE(server.Start()) << server.Log();
        std::vector<int> idle;
        for (int i = 0; i < kIdle; ++i) {
            const int fd = ConnectTo(kAtSocket);
            ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
            const size_t length = std::strlen(c.sent);
            ASSERT_EQ(send(fd, c.sent, length, MSG_NOSIGNAL), static_cast<ssize_t>(length));
            idle.push_back(fd);
        }
        const auto start = Clock::now();
        const auto answer = RawExchange(kAtSocket, CommandRecord("BUFFER"), false, 30s);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(answer) << server.Log();
        EXPECT_EQ(FieldText(AsRecord(*answer).buffer), "in the record");
        // A functional bound: the client is not kept waiting for idle
        // ones to time out (10 s each).
        EXPECT_LT(took, 1s) << std::chrono::duration<double>(took).count() << " s";
        for (const int fd : idle) {
            close(fd);
        }
        ExpectPromptCleanStop(server);
        const std::string log = server.Log();
        EXPECT_NE(log.find("512 connections open, the limit (--max-connections): the idlest connections "
                           "still reading a record are closed for new ones"),
                  std::string::npos)
            << log;
        const std::vector<std::string> lines = Lines(log);
        EXPECT_GE(static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                    [](const std::string &line) {
                                                        return line.find("-> short command record") !=
                                                               std::string::npos;
                                                    })),
                  c.shortAnswers);
    }
}

TEST(HostileClients, UncollectedResultFilesAreRemoved)
{
    constexpr int kLeavers = 20;
    {
        Emulator server({"--rules", kRules, "--at", "--threads", "2", "--result-file-timeout", "1"});
        ASSERT_TRUE(server.Start()) << server.Log();
        std::vector<std::string> left;
        for (int i = 0; i <= kLeavers; ++i) {
            const auto answer = RawExchange(kAtSocket, CommandRecord("FILE"), false);
            ASSERT_TRUE(answer);
            const std::string path = FieldText(AsRecord(*answer).path);
            // The client has its time to collect the file.
            EXPECT_EQ(ReadWholeFile(path), "in a file\nsecond line\n") << path;
            if (i == 0) {
                unlink(path.c_str()); // one that does
            } else {
                left.push_back(path);
            }
        }
        EXPECT_TRUE(Eventually([] { return DirectoryEntries(kResultDirectory).empty(); }))
            << DirectoryEntries(kResultDirectory).size() << " files left";
        EXPECT_EQ(server.Stop(), 0);
        const std::string log = server.Log();
        for (const std::string &path : left) {
            EXPECT_NE(log.find("removed " + path + ", which the client had not collected within 1 s\n"),
                      std::string::npos)
                << path;
        }
        const std::vector<std::string> lines = Lines(log);
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [](const std::string &line) { return line.find(": removed ") != std::string::npos; }),
                  kLeavers);
    }
    // Those whose time is not up yet go when the server stops.
    Emulator server({"--rules", kRules, "--at", "--quiet"});
    ASSERT_TRUE(server.Start()) << server.Log();
    const auto answer = RawExchange(kAtSocket, CommandRecord("FILE"), false);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(PathExists(FieldText(AsRecord(*answer).path)));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(DirectoryEntries(kResultDirectory).empty());
}

// A record whose command text has no end: answered, and logged as one line
// with its first 200 bytes, escaped, and its length, even when quiet.
TEST(HostileClients, GarbledRecordsAreLoggedAsOneShortLine)
{
    struct Case {
        int line;
        char fill;
        const char *start; // of the text in the log line
    };
    const Case cases[] = {
        {__LINE__, 'x', "\"xxxxxxxx"},
        {__LINE__, '\x01', "\"\\u0001\\u0001"}, // every byte escaped: the longest line
    };
    Emulator server({"--rules", kRules, "--at", "--quiet"});
    ASSERT_TRUE(server.Start()) << server.Log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string garbled = CommandRecord("");
        std::fill_n(garbled.begin() + offsetof(CommunicationMessage, command),
                    sizeof(CommunicationMessage::command), c.fill);
        const auto answer = RawExchange(kAtSocket, garbled, false);
        ASSERT_TRUE(answer);
        EXPECT_EQ(AsRecord(*answer).ret, COMM_RET_FAIL);
    }
    EXPECT_EQ(server.Stop(), 0);
    std::vector<std::string> records;
    for (const std::string &line : Lines(server.Log())) {
        if (line.find(" -> ") != std::string::npos) {
            records.push_back(line);
        }
    }
    ASSERT_EQ(records.size(), std::size(cases)) << server.Log();
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(records[i].rfind("cmdlink-server: #" + std::to_string(i + 1) + " at " + cases[i].start, 0),
                  0u)
            << records[i];
        EXPECT_NE(records[i].find("... (9219 bytes) -> garbled command record (command text without an end)"),
                  std::string::npos)
            << records[i];
        EXPECT_LE(records[i].size(), 200u * 6 + 200);
    }
}

} // namespace
