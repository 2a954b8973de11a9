// One command exchange through the library against the floor: a raw UNIX
// stream exchange of one record each way with the same server. Runs itself
// inside scripts/devns (the socket path is fixed) and prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cmdlink/communication.h"

// Times command exchanges made through the library and made with plain socket calls, both against
// a server thread in this same process, and prints how many times longer the library takes. main
// first runs the program again through a script unless CMDLINK_DEVNS is set; the second start
// creates the Server, runs the benchmarks and prints ratios from the medians that MedianReporter
// kept. The benchmarks and the log function share gSink, which each library benchmark sets before
// its first library call and resets at its end. The server handles one connection at a time, so a
// benchmark has to close its connection before the next one can get an answer.
extern "C" int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap);

namespace {

constexpr char kAtSocket[] = "/dev/socket/AT_COMMUNICATION_SERVER";
constexpr size_t kRecordSize = sizeof(CommunicationMessage);
// sizeof counts the closing NUL, so it is 20 here while the text has 19 bytes; Answer() sends 19
// as dataLen.
constexpr char kAnswer[] = "+CSQ: 23,99\r\n\r\nOK\r\n";

// Where the library's log lines go: nowhere, or on to liblog (whose stderr
// is /dev/null while the benchmarks run).
enum class Sink {
    kNoOp,
    kLiblog
};
// Relaxed order is enough for this: the value only picks a branch in the log function and guards
// no other data.
std::atomic<Sink> gSink{Sink::kNoOp};

} // namespace

// Exported from the executable, so the library binds to it.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char *tag,
                                                                          const char *fmt, ...)
{
    // Returns before the arguments are touched or formatted, so a log line costs the library
    // little more than the call and one load.
    if (gSink.load(std::memory_order_relaxed) == Sink::kNoOp) {
        return 0;
    }
    va_list args;
    va_start(args, fmt);
    const int written = __android_log_vprint(prio, tag, fmt, args);
    va_end(args);
    return written;
}

namespace {

// A stream socket may deliver a record in pieces, so the count got so far is kept across reads and
// across EINTR. The result is false both on an error and at end of stream, even when part of a
// record has arrived.
bool ReadRecord(int fd, void *data)
{
    size_t got = 0;
    while (got < kRecordSize) {
        const ssize_t n = read(fd, static_cast<char *>(data) + got, kRecordSize - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteRecord(int fd, const void *data)
{
    size_t sent = 0;
    while (sent < kRecordSize) {
        const ssize_t n = write(fd, static_cast<const char *>(data) + sent, kRecordSize - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

CommunicationMessage Command()
{
    // All bytes of the record go over the socket, so the whole of it is cleared first, including
    // the parts of the character arrays behind the strings.
    CommunicationMessage msg;
    std::memset(&msg, 0, sizeof msg);
    std::strcpy(msg.target, "modem");
    std::strcpy(msg.command, "AT+CSQ");
    return msg;
}

CommunicationMessage Answer()
{
    // Starts from the command, so the answer carries the same target and command text. It is built
    // once, without looking at what a client really sent.
    CommunicationMessage msg = Command();
    msg.ret = COMM_RET_OK;
    msg.isSendData = DATA_SEND;
    msg.dataLen = sizeof kAnswer - 1;
    msg.transmissionMode = TRANS_BY_BUFFER;
    std::strcpy(msg.buffer, kAnswer);
    return msg;
}

// The one server of the run: answers every record on every connection,
// one connection after the other.
class Server {
public:
    Server()
    {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, kAtSocket);
        // A socket file left by an earlier run would make bind fail, as the path must not exist
        // yet.
        unlink(kAtSocket);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0) {
            std::perror("bench server");
            std::exit(1);
        }
        // The thread starts only once the socket listens. A client may therefore connect as soon
        // as the constructor returns: its connection waits in the backlog until accept4 takes it.
        thread_ = std::thread([this] { Serve(); });
    }
    ~Server()
    {
        // Wakes the thread out of accept4, which then fails and ends Serve. The descriptor is
        // closed only after the join, so the thread can't use a number that has been given to
        // something else. The join also needs the clients to have closed their connections, or the
        // thread would still wait in ReadRecord.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        unlink(kAtSocket);
    }

private:
    void Serve()
    {
        const CommunicationMessage answer = Answer();
        CommunicationMessage command;
        for (;;) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return; // shut down
            }
            // The loop ends when the client closes its end: ReadRecord then sees end of stream and
            // returns false. Until that happens no other connection is accepted.
            while (ReadRecord(connection, &command) && WriteRecord(connection, &answer)) {
            }
            close(connection);
        }
    }

    int listener_ = -1;
    std::thread thread_;
};

int RawConnect()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kAtSocket);
    // The length covers the family field, the path and its NUL: 2 + 36 = 38 bytes on Linux. The
    // server binds with the full structure size, yet both name the same file, since the path ends
    // at its NUL.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kAtSocket)) != 0) {
        std::perror("raw connect");
        std::exit(1);
    }
    return fd;
}

// The floor: the record out and the answer in, with nothing else done.
void RawSendReceive(benchmark::State &state, int fd, const CommunicationMessage &command,
                    CommunicationMessage &answer)
{
    // Sends and receives straight from and into the structures, without a copy. A result of 0 or
    // less marks the benchmark as failed, so a broken exchange gives no time to compare with.
    const auto *out = reinterpret_cast<const char *>(&command);
    auto *in = reinterpret_cast<char *>(&answer);
    size_t sent = 0;
    while (sent < kRecordSize) {
        const ssize_t n = send(fd, out + sent, kRecordSize - sent, 0);
        if (n <= 0) {
            state.SkipWithError("raw send failed");
            return;
        }
        sent += static_cast<size_t>(n);
    }
    size_t got = 0;
    while (got < kRecordSize) {
        const ssize_t n = recv(fd, in + got, kRecordSize - got, 0);
        if (n <= 0) {
            state.SkipWithError("raw receive failed");
            return;
        }
        got += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(answer);
}

void LibrarySendReceive(benchmark::State &state, int sock, const CommunicationMessage &command, char *buf,
                        int len)
{
    // The send has to report a whole record and the receive has to return 0. After a failed send
    // the receive isn't tried.
    if (CommunicationSendCmd(sock, &command) != static_cast<int>(kRecordSize) ||
        CommunicationRecvReturn(sock, buf, len) != 0) {
        state.SkipWithError("library exchange failed");
    }
    benchmark::DoNotOptimize(buf);
}

void BM_RawPerConnection(benchmark::State &state)
{
    const CommunicationMessage command = Command();
    CommunicationMessage answer;
    for (auto _ : state) {
        // Connecting and closing are inside the timed loop, to match the library's connect and
        // disconnect in BM_LibraryPerConnection.
        const int fd = RawConnect();
        RawSendReceive(state, fd, command, answer);
        close(fd);
    }
}

void BM_LibraryPerConnection(benchmark::State &state)
{
    // Set before the loop so that the log lines of connecting are covered too. Repetitions of
    // different benchmarks are interleaved, so each run has to choose its own sink and can't rely
    // on the one before it.
    gSink = static_cast<Sink>(state.range(0));
    const CommunicationMessage command = Command();
    char buf[256];
    for (auto _ : state) {
        const int sock = CommunicationConnectServer();
        LibrarySendReceive(state, sock, command, buf, sizeof buf);
        CommunicationDisconnectServer(sock);
    }
    gSink = Sink::kNoOp;
}

void BM_RawOneConnection(benchmark::State &state)
{
    const CommunicationMessage command = Command();
    CommunicationMessage answer;
    // Connected outside the loop, so only the exchange itself is timed.
    const int fd = RawConnect();
    for (auto _ : state) {
        RawSendReceive(state, fd, command, answer);
    }
    close(fd);
}

void BM_LibraryOneConnection(benchmark::State &state)
{
    gSink = static_cast<Sink>(state.range(0));
    const CommunicationMessage command = Command();
    char buf[256];
    const int sock = CommunicationConnectServer();
    for (auto _ : state) {
        LibrarySendReceive(state, sock, command, buf, sizeof buf);
    }
    CommunicationDisconnectServer(sock);
    gSink = Sink::kNoOp;
}

// These values become part of the benchmark names, as in "BM_LibraryPerConnection/liblog:0", which
// PrintRatios looks up; renumbering Sink would break those lookups.
constexpr int kNoOp = static_cast<int>(Sink::kNoOp);
constexpr int kLiblog = static_cast<int>(Sink::kLiblog);

BENCHMARK(BM_RawPerConnection);
BENCHMARK(BM_LibraryPerConnection)->ArgName("liblog")->Arg(kNoOp)->Arg(kLiblog);
BENCHMARK(BM_RawOneConnection);
BENCHMARK(BM_LibraryOneConnection)->ArgName("liblog")->Arg(kNoOp)->Arg(kLiblog);

// Keeps the console output and the median real time of every benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Colours are used only on a terminal; output to a file or pipe keeps the table layout without
    // them.
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // The median of repetitions, or the one run there is.
            if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
                (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
                // run_name leaves out the "_median" suffix of the printed name, so the key is the
                // same with and without repetitions.
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }
    double Median(const std::string &name) const
    {
        const auto it = medians_.find(name);
        // 0.0 stands for a benchmark without a recorded median, and PrintRatios skips a row when
        // either side has it.
        return it == medians_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> medians_;
};

void PrintRatios(const MedianReporter &reporter)
{
    // The names have to match the registered benchmarks exactly, argument included. A target of
    // 0.0 means that none is set, and the row shows "-".
    struct Row {
        const char *what;
        const char *library;
        const char *floor;
        double target;
    } const rows[] = {
        {"connect+send+receive+disconnect, no-op log sink", "BM_LibraryPerConnection/liblog:0",
         "BM_RawPerConnection", 1.10},
        {"connect+send+receive+disconnect, liblog to /dev/null", "BM_LibraryPerConnection/liblog:1",
         "BM_RawPerConnection", 1.35},
        {"send+receive on one connection, no-op log sink", "BM_LibraryOneConnection/liblog:0",
         "BM_RawOneConnection", 1.10},
        {"send+receive on one connection, liblog to /dev/null", "BM_LibraryOneConnection/liblog:1",
         "BM_RawOneConnection", 0.0},
    };
    std::printf("\n%-54s %10s %10s %7s %8s\n", "exchange (median real time)", "library", "raw floor", "ratio",
                "target");
    for (const Row &row : rows) {
        const double library = reporter.Median(row.library);
        const double floor = reporter.Median(row.floor);
        if (library <= 0 || floor <= 0) {
            continue; // filtered out
        }
        // With a target of 1.10, medians of 10500 and 10000 ns give 1.050x and "ok", while 12000
        // and 10000 give 1.200x and "MISSED". A miss is only printed; the exit status stays 0.
        const double ratio = library / floor;
        char target[32] = "-";
        if (row.target > 0) {
            std::snprintf(target, sizeof target, "%.2f %s", row.target,
                          ratio <= row.target ? "ok" : "MISSED");
        }
        std::printf("%-54s %8.2fus %8.2fus %6.3fx  %s\n", row.what, library / 1e3, floor / 1e3, ratio,
                    target);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Only the presence of the variable counts, not its value. The second start has to find it
    // set, or it would run the script again.
    if (std::getenv("CMDLINK_DEVNS") == nullptr) {
        // The server's path is fixed: run again in a private /dev.
        std::vector<char *> args = {const_cast<char *>(CMDLINK_DEVNS_SCRIPT),
                                    const_cast<char *>("/proc/self/exe")};
        char self[4096];
        // The link is resolved here because in the script's process /proc/self/exe would name
        // another program. readlink adds no NUL, hence the byte kept free for it; if it fails, the
        // link itself is passed on.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            args[1] = self;
        }
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(CMDLINK_DEVNS_SCRIPT, args.data());
        // Reached only when execv fails, since on success it doesn't return.
        std::perror("exec " CMDLINK_DEVNS_SCRIPT);
        return 1;
    }
    // Defaults that keep the ratios steady; later arguments override them.
    std::vector<char *> args = {argv[0], const_cast<char *>("--benchmark_repetitions=9"),
                                const_cast<char *>("--benchmark_enable_random_interleaving=true"),
                                const_cast<char *>("--benchmark_report_aggregates_only=true"),
                                const_cast<char *>("--benchmark_min_time=0.5")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    // liblog writes to stderr: to /dev/null while the benchmarks run.
    const int savedStderr = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, STDERR_FILENO);
    close(devNull);

    MedianReporter reporter;
    {
        // The scope ends the server, and joins its thread, before stderr is restored and the
        // ratios are printed; the reporter is declared outside because its medians are needed
        // afterwards.
        Server server;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
