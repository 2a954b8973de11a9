// Many threads at once through the library: formatting with sprintf_s,
// copying and filling with the checked functions from one shared source,
// and whole command exchanges with the emulator, data in the record and in
// result files. The library keeps no state between calls, so in the tsan
// leg ThreadSanitizer must find nothing to report, in the library or in the
// emulator; every leg checks that each thread gets exactly its own results.
#include <gtest/gtest.h>

#include <cmdlink/checked.h>
#include <cmdlink/communication.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/checked_variants.h"
#include "support/io.h"
#include "support/private_dev.h"
#include "support/tools.h"

namespace {

using namespace cmdlink::test;

constexpr int kThreads = 8;
constexpr int kRounds = 100; // per thread: formats, copies and one exchange each

constexpr const char kRules[] = R"({"rules": [
    {"command": {"regex": "TSAN-B .*"}, "data": "{command}"},
    {"command": {"regex": "TSAN-F .*"}, "road": "file", "data": "{command}"}
]})";

// Read by every thread at once.
struct SharedSource {
    unsigned char bytes[4096];
    char text[300];
};

SharedSource MakeSource()
{
    SharedSource source{};
    for (size_t i = 0; i < sizeof source.bytes; ++i) {
        source.bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    for (size_t i = 0; i + 1 < sizeof source.text; ++i) {
        source.text[i] = static_cast<char>('a' + i % 26);
    }
    return source;
}

const SharedSource kSource = MakeSource();

// One thread's rounds; what went wrong, one line per fault.
class Worker {
public:
    explicit Worker(int id) : id_(id) {}

    void Run()
    {
        for (int round = 0; round < kRounds; ++round) {
            Format(round);
            Copy(round);
            Exchange(round);
        }
    }

    const std::vector<std::string> &Faults() const { return faults_; }

private:
    void Fault(int round, const std::string &what)
    {
        faults_.push_back("thread " + std::to_string(id_) + ", round " + std::to_string(round) + ": " + what);
    }

    // sprintf_s against the C library's snprintf on the same arguments.
    template <typename... Args>
    void Compare(int round, const char *format, Args... args)
    {
        char ours[256];
        char theirs[256];
        const int n = sprintf_s(ours, sizeof ours, format, args...);
        const int m = std::snprintf(theirs, sizeof theirs, format, args...);
        if (n != m || std::strcmp(ours, theirs) != 0) {
            Fault(round, std::string("sprintf_s(\"") + format + "\") gave \"" + ours + "\", snprintf \"" +
                             theirs + "\"");
        }
    }

    void Format(int round)
    {
        const int value = id_ * 100000 + round;
        Compare(round, "%s: recvLen = %d", "CommunicationRecvReturn", value);
        Compare(round, "%-12.5s|%08x|%+lld|%c|%%", kSource.text + round, value, -1LL * value,
                'A' + round % 26);
        Compare(round, "%#o %#X %hhu %zu %p", value, value, value, static_cast<size_t>(value),
                static_cast<const void *>(&kSource));
        Compare(round, "%.3f %10.2e %g", value / 7.0, value * 1e10, 1.0 / (round + 1));
        char small[8];
        if (sprintf_s(small, sizeof small, "%s-%d", kSource.text + round, value) != -1 || small[0] != '\0') {
            Fault(round, "a text longer than its destination was not refused");
        }
    }

    void Copy(int round)
    {
        const size_t offset = static_cast<size_t>(round * 13 + id_) % 512;
        const size_t count = static_cast<size_t>(1 + (round * 37 + id_ * 11) % 200);
        for (const CopyVariant &copy : kCopyVariants) {
            unsigned char dest[256];
            if (copy.call(dest, sizeof dest, kSource.bytes + offset, count) != SEC_OK ||
                std::memcmp(dest, kSource.bytes + offset, count) != 0) {
                Fault(round,
                      std::string(copy.name) + ": a copy of " + std::to_string(count) + " bytes differs");
            }
            if (copy.call(dest, sizeof dest, dest + 1, 8) != SEC_EOVERLAP_CLEARED || dest[0] != 0) {
                Fault(round, std::string(copy.name) + ": an overlapping copy was not refused and cleared");
            }
        }
        for (const FillVariant &fill : kFillVariants) {
            unsigned char dest[256];
            const int value = id_ * 16 + round;
            if (fill.call(dest, sizeof dest, value, count) != SEC_OK) {
                Fault(round, std::string(fill.name) + ": a fill was refused");
            }
            for (size_t i = 0; i < count; ++i) {
                if (dest[i] != static_cast<unsigned char>(value)) {
                    Fault(round, std::string(fill.name) + ": a fill of " + std::to_string(count) +
                                     " bytes differs at " + std::to_string(i));
                    break;
                }
            }
        }
        char text[sizeof kSource.text];
        const char *from = kSource.text + (round * 7 + id_) % 200;
        if (strcpy_s(text, sizeof text, from) != SEC_OK || std::strcmp(text, from) != 0) {
            Fault(round, "a string copy differs");
        }
    }

    // One exchange, data in the record or in a result file; the answer is the
    // command's own text.
    void Exchange(int round)
    {
        std::string text = std::string(round % 2 == 0 ? "TSAN-B" : "TSAN-F") + " t" + std::to_string(id_) +
                           " r" + std::to_string(round) + " ";
        text.append(static_cast<size_t>((round * 41 + id_ * 5) % 300), static_cast<char>('a' + id_));
        const LibraryExchange exchange = ExchangeThroughLibrary(text, 511);
        if (!exchange.connected) {
            Fault(round, "no connection");
        } else if (exchange.result != 0 || exchange.answer != text) {
            Fault(round, "exchange of \"" + text + "\": result " + std::to_string(exchange.result) +
                             ", answer \"" + exchange.answer + "\"");
        }
    }

    const int id_;
    std::vector<std::string> faults_;
};

TEST(Concurrency, ThreadsFormatCopyAndExchangeAtOnce)
{
    const TempFile rules(kRules);
    Emulator emulator({"--rules", rules.Path(), "--quiet"});
    ASSERT_TRUE(emulator.Start()) << emulator.Log();

    std::vector<Worker> workers;
    workers.reserve(kThreads);
    for (int id = 0; id < kThreads; ++id) {
        workers.emplace_back(id);
    }
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (Worker &worker : workers) {
        threads.emplace_back([&worker] { worker.Run(); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    for (const Worker &worker : workers) {
        for (const std::string &fault : worker.Faults()) {
            ADD_FAILURE() << fault;
        }
    }
    EXPECT_TRUE(DirectoryEntries(kResultDirectory).empty());
    // A report of ThreadSanitizer in the emulator makes it exit non-zero.
    EXPECT_EQ(emulator.Stop(), 0) << emulator.Log();
}

} // namespace
