// Many clients at once against the emulator, through the library: client
// threads in several processes, each sending its own commands by both
// roads. Every answer must be its own command's, and nothing may be left
// behind: no result file, no descriptor in the server or the client, no
// failure in the library's log. Bounded in count; throughput is measured
// by bench_tools_load, not here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/io.h"
#include "support/private_dev.h"
#include "support/tools.h"

namespace {

using namespace cmdlink::test;
using namespace std::chrono_literals;

constexpr int kProcesses = 3; // this one and two children
constexpr int kThreads = 4;
constexpr int kCommands = 40; // per thread

constexpr const char kRules[] = R"({"rules": [
    {"command": {"regex": "LOAD-B .*"}, "data": "{command}"},
    {"command": {"regex": "LOAD-F .*"}, "road": "file", "data": "{command}"}
]})";

// Commands differ in road, length and text, so an answer that went to the
// wrong client cannot pass for the right one.
std::string LoadCommand(int process, int thread, int i)
{
    std::string command = std::string(i % 2 == 0 ? "LOAD-B" : "LOAD-F") + " p" + std::to_string(process) +
                          " t" + std::to_string(thread) + " i" + std::to_string(i) + " ";
    command.append(static_cast<size_t>((i * 37 + thread * 11) % 600),
                   static_cast<char>('a' + (i + thread) % 26));
    return command;
}

// The server's open descriptors once their number has held still for a
// while: it accepts as soon as it listens, while its workers may still be
// opening theirs.
size_t SettledDescriptors(pid_t pid)
{
    size_t count = OpenDescriptors(pid);
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (int still = 0; still < 30 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
        const size_t now = OpenDescriptors(pid);
        still = now == count ? still + 1 : 0;
        count = now;
    }
    return count;
}

// Runs this process's client threads; the number of failed exchanges.
int RunClients(int process)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures, process, t] {
            for (int i = 0; i < kCommands; ++i) {
                const std::string command = LoadCommand(process, t, i);
                const LibraryExchange exchange = ExchangeThroughLibrary(command, 1023);
                if (exchange.result != 0 || exchange.answer != command) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    return failures.load();
}

TEST(ToolsLoad, EveryAnswerIsItsCommandsAndNothingIsLeftBehind)
{
    TempFile rules(kRules);
    TempFile transcript;
    Emulator server({"--rules", rules.Path(), "--quiet", "--transcript", transcript.Path()});
    ASSERT_TRUE(server.Start()) << server.Log();
    const size_t serverDescriptors = SettledDescriptors(server.Pid());
    const size_t ownDescriptors = OpenDescriptors();

    // The library logs every exchange to stderr: into a file, to be read.
    TempFile libraryLog;
    const int savedStderr = dup(STDERR_FILENO);
    const int logFd = open(libraryLog.Path().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(logFd, 0);
    dup2(logFd, STDERR_FILENO);
    close(logFd);
    std::vector<pid_t> children;
    for (int p = 1; p < kProcesses; ++p) {
        const pid_t pid = fork(); // before any thread of this process exists
        if (pid == 0) {
            _exit(RunClients(p) == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    const int failures = RunClients(0);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    for (const pid_t pid : children) {
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client process " << pid;
    }
    EXPECT_EQ(failures, 0);

    constexpr size_t kTotal = size_t{kProcesses} * kThreads * kCommands;
    // Every command arrived exactly once and was answered as its rule says.
    std::set<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kCommands; ++i) {
                expected.insert(LoadCommand(p, t, i));
            }
        }
    }
    std::set<std::string> received;
    size_t entries = 0;
    std::istringstream lines(transcript.Contents());
    for (std::string line; std::getline(lines, line); ++entries) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        received.insert(entry["command"].get<std::string>());
        EXPECT_EQ(entry["status"], COMM_RET_OK) << line;
        EXPECT_EQ(entry["problem"], "") << line;
    }
    EXPECT_EQ(entries, kTotal);
    EXPECT_EQ(received, expected);

    // One success line per exchange and no other client line.
    size_t successes = 0;
    std::istringstream log(libraryLog.Contents());
    for (std::string line; std::getline(log, line);) {
        if (line.find("COMMUNICATION_CLIENT") != std::string::npos) {
            EXPECT_NE(line.find("IsRecvLenOk: all is ok, good luck!"), std::string::npos) << line;
            ++successes;
        }
    }
    EXPECT_EQ(successes, kTotal);

    EXPECT_TRUE(DirectoryEntries(kResultDirectory).empty());
    EXPECT_EQ(OpenDescriptors(), ownDescriptors);
    // The server closes each connection just after its answer went out;
    // then only its two listening sockets are left.
    Eventually([&server] { return OpenSockets(server.Pid()) == 2; });
    EXPECT_EQ(OpenSockets(server.Pid()), 2u);
    EXPECT_LE(OpenDescriptors(server.Pid()), serverDescriptors);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Log().find("cmdlink-server: #"), std::string::npos)
        << server.Log(); // quiet, and no error
}

} // namespace
