// Command exchanges per second through the library against cmdlink-server,
// next to the same exchanges against a minimal raw echo server on the same
// socket, from 1 client thread up to one per core. Each exchange is a whole
// connection: connect, send the record, receive the answer, disconnect.
//
// The servers need the real socket path, so the program runs itself again
// inside scripts/devns. It spreads itself over every CPU first: the bench
// script pins programs to one CPU, which would measure nothing here.
#include <cmdlink/communication.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kAtSocket = "/dev/socket/AT_COMMUNICATION_SERVER";
constexpr const char *kPayload = "+CSQ: 23,99 bench payload of sixty-four bytes ......... OK";

constexpr double kRatioTarget = 0.8;   // emulator / echo, at 1 and 8 threads
constexpr double kScalingTarget = 5.0; // emulator, 8 threads / 1 thread

enum class Kind {
    kNone,
    kEcho,
    kEmulator,
};

const char *KindName(Kind kind)
{
    return kind == Kind::kEcho ? "echo" : "emulator";
}

// The record every client sends. It carries the answer's payload too, so
// the echo server's answer is a valid result for the library, with the same
// data the emulator's rule sends back.
CommunicationMessage BenchCommand()
{
    CommunicationMessage record{};
    record.ret = COMM_RET_OK;
    std::strcpy(record.command, "BENCH");
    record.isSendData = DATA_SEND;
    record.dataLen = static_cast<uint32_t>(std::strlen(kPayload));
    record.transmissionMode = TRANS_BY_BUFFER;
    std::strcpy(record.buffer, kPayload);
    return record;
}

bool WaitForSocket(bool present)
{
    struct stat info {};
    for (int i = 0; i < 3000; ++i) {
        if ((lstat(kAtSocket, &info) == 0) == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The floor: accept, read the record whole, write it back, close. One
// blocking thread per core on one listening socket, in a process of its own.
[[noreturn]] void RunEchoServer(unsigned threads)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string temporary = "/dev/socket/.bench-echo";
    std::strcpy(address.sun_path, temporary.c_str());
    unlink(temporary.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(listener, 4096) != 0 || rename(temporary.c_str(), kAtSocket) != 0) {
        _exit(1);
    }
    const auto serve = [listener] {
        std::vector<char> record(sizeof(CommunicationMessage));
        for (;;) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            size_t got = 0;
            while (got < record.size()) {
                const ssize_t n = recv(fd, record.data() + got, record.size() - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            size_t sent = 0;
            while (got == record.size() && sent < got) {
                const ssize_t n = send(fd, record.data() + sent, got - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            close(fd);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back(serve);
    }
    for (;;) {
        pause();
    }
}

// The server the benchmarks talk to, switched when a benchmark wants the
// other one.
class Servers {
public:
    Servers(std::string self, std::string emulator, std::string rules)
        : self_(std::move(self)), emulator_(std::move(emulator)), rules_(std::move(rules))
    {
    }
    ~Servers() { Stop(); }

    bool Use(Kind kind)
    {
        if (kind == current_) {
            return true;
        }
        Stop();
        // The echo server is this program again, started with --echo-server.
        std::vector<std::string> args = {self_, "--echo-server"};
        if (kind == Kind::kEmulator) {
            args = {emulator_, "--rules", rules_, "--quiet"};
        }
        std::vector<char *> argv;
        argv.reserve(args.size() + 1);
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        current_ = pid_ > 0 && WaitForSocket(true) ? kind : Kind::kNone;
        return current_ == kind;
    }

    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, current_ == Kind::kEcho ? SIGKILL : SIGTERM);
            waitpid(pid_, nullptr, 0);
            unlink(kAtSocket); // the echo server leaves its socket file
        }
        pid_ = -1;
        current_ = Kind::kNone;
    }

private:
    std::string self_;
    std::string emulator_;
    std::string rules_;
    Kind current_ = Kind::kNone;
    pid_t pid_ = -1;
};

void Exchanges(benchmark::State &state, Servers &servers, Kind kind)
{
    // Thread 0 sets up before the loop; the others wait for it at the
    // loop's start.
    if (state.thread_index() == 0 && !servers.Use(kind)) {
        state.SkipWithError("the server did not start");
    }
    const CommunicationMessage command = BenchCommand();
    const size_t payload = std::strlen(kPayload);
    char answer[256];
    int64_t failures = 0;
    for (auto _ : state) {
        const int sock = CommunicationConnectServer();
        if (sock < 0) {
            ++failures;
            continue;
        }
        const bool ok = CommunicationSendCmd(sock, &command) == static_cast<int>(sizeof(command)) &&
                        CommunicationRecvReturn(sock, answer, sizeof(answer)) == 0 &&
                        std::memcmp(answer, kPayload, payload) == 0;
        CommunicationDisconnectServer(sock);
        failures += ok ? 0 : 1;
    }
    if (failures != 0) {
        state.SkipWithError("an exchange failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps items per second by benchmark name: the median over repetitions,
// which one lucky or unlucky run does not move.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (run.error_occurred || rate == run.counters.end()) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                samples_[run.run_name.str()].push_back(rate->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double Rate(Kind kind, int threads) const
    {
        const auto it = samples_.find(Name(kind, threads));
        if (it == samples_.end() || it->second.empty()) {
            return 0.0;
        }
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    static std::string Name(Kind kind, int threads)
    {
        return std::string("exchange/") + KindName(kind) + "/real_time/threads:" + std::to_string(threads);
    }

private:
    std::map<std::string, std::vector<double>> samples_;
};

void SpreadOverAllCpus()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    for (long cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu) {
        CPU_SET(static_cast<int>(cpu), &all);
    }
    sched_setaffinity(0, sizeof(all), &all);
}

const char *Verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

std::string SelfPath()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("/proc/self/exe");
}

} // namespace

int main(int argc, char **argv)
{
    const std::string self = SelfPath();
    if (argc == 2 && std::strcmp(argv[1], "--echo-server") == 0) {
        RunEchoServer(std::max(1u, std::thread::hardware_concurrency()));
    }
    if (std::getenv("CMDLINK_DEVNS") == nullptr) { // set by scripts/devns
        std::vector<char *> args = {const_cast<char *>(CMDLINK_DEVNS), const_cast<char *>(self.c_str())};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(CMDLINK_DEVNS, args.data());
        std::perror(CMDLINK_DEVNS);
        return 2;
    }
    SpreadOverAllCpus();
    signal(SIGPIPE, SIG_IGN);

    // Three repetitions unless the command line says otherwise (its flags
    // come later and win).
    std::vector<char *> flags(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=3";
    flags.insert(flags.begin() + 1, repetitions);
    int flagCount = static_cast<int>(flags.size());
    flags.push_back(nullptr);
    benchmark::Initialize(&flagCount, flags.data());
    argc = flagCount;
    argv = flags.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    char rulesPath[] = "/tmp/cmdlink-bench-rules-XXXXXX";
    const int rulesFd = mkstemp(rulesPath);
    const std::string rules =
        std::string(R"({"rules": [{"command": "BENCH", "data": ")") + kPayload + R"("}]})";
    if (rulesFd < 0 || write(rulesFd, rules.data(), rules.size()) != static_cast<ssize_t>(rules.size())) {
        std::perror("rules file");
        return 2;
    }
    close(rulesFd);

    Servers servers(self, CMDLINK_SERVER_PATH, rulesPath);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> threadCounts = {1, 2, 4, 8};
    if (cores > 8) {
        threadCounts.push_back(cores);
    }
    for (const int threads : threadCounts) {
        for (const Kind kind : {Kind::kEcho, Kind::kEmulator}) {
            benchmark::RegisterBenchmark(
                (std::string("exchange/") + KindName(kind)).c_str(),
                [&servers, kind](benchmark::State &state) { Exchanges(state, servers, kind); })
                ->Threads(threads)
                ->UseRealTime();
        }
    }

    // The library logs each exchange to stderr; that goes to /dev/null
    // while measuring.
    const int savedStderr = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    servers.Stop();
    unlink(rulesPath);
    benchmark::Shutdown();

    std::printf("\ntools load: command exchanges per second through libcmdlink (connect, send, receive,\n"
                "disconnect; library log to /dev/null), cmdlink-server (--quiet, one worker per core)\n"
                "against a raw echo server (one blocking thread per core) on the same socket\n\n");
    std::printf("%-15s %14s %18s %7s %9s\n", "client threads", "raw echo /s", "cmdlink-server /s", "ratio",
                "target");
    bool allMet = true;
    for (const int threads : threadCounts) {
        const double echo = collector.Rate(Kind::kEcho, threads);
        const double emulator = collector.Rate(Kind::kEmulator, threads);
        const double ratio = echo > 0 ? emulator / echo : 0;
        const bool targeted = threads == 1 || threads == 8;
        const bool met = ratio >= kRatioTarget;
        allMet = allMet && (!targeted || met);
        std::printf("%-15d %14.0f %18.0f %7.2f %9s %s\n", threads, echo, emulator, ratio,
                    targeted ? ">= 0.80" : "", targeted ? Verdict(met) : "");
    }
    const double one = collector.Rate(Kind::kEmulator, 1);
    const double eight = collector.Rate(Kind::kEmulator, 8);
    const double scaling = one > 0 ? eight / one : 0;
    const double echoScaling = collector.Rate(Kind::kEcho, 1) > 0
                                   ? collector.Rate(Kind::kEcho, 8) / collector.Rate(Kind::kEcho, 1)
                                   : 0;
    allMet = allMet && scaling >= kScalingTarget;
    std::printf(
        "\nscaling from 1 to 8 client threads: cmdlink-server %.2fx (target >= %.0fx) %s; raw echo %.2fx\n",
        scaling, kScalingTarget, Verdict(scaling >= kScalingTarget), echoScaling);
    std::printf("machine: %d cores\n", cores);
    return allMet ? 0 : 1;
}
