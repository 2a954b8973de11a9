// sprintf_s side by side with glibc snprintf, stbsp_snprintf and
// fmt::format_to_n on everyday formats. Every output is checked against
// snprintf's before anything is timed. Prints one table of time ratios to
// snprintf with the targets, and exits 1 when a target is missed:
//  - each non-floating format: sprintf_s at most 0.8 of snprintf;
//  - their geometric mean: at most 0.5, and below both stbsp's and fmt's;
//  - floating formats: at most 1.2 (the platform formats underneath).
//
//   bench_format --calls NAME COUNT   calls sprintf_s COUNT times on one
//                                     format (for instruction counts under
//                                     callgrind; see format_instructions.sh)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define STB_SPRINTF_IMPLEMENTATION
#define STB_SPRINTF_STATIC
#include <stb/stb_sprintf.h>

#include <fmt/format.h>

#include "cmdlink/checked.h"
#include "ratio_table.h"

namespace {

// Size of every destination buffer here and the limit behind each library's call. The longest
// output, the log line, takes 68 characters and a terminator, so nothing is cut; a new case has to
// fit too, since OutputsAgree compares the full length.
constexpr size_t kDest = 256;

const char kKey[] = "CommunicationRecvReturn";
const char kForty[] = "0123456789abcdefghijklmnopqrstuvwxyzABCD"; // 40 characters
// Formatted but never dereferenced, so a fixed number serves and the output is the same in every
// process.
void *const kPointer = reinterpret_cast<void *>(0x7ffd1234abcdULL);

// One format with its arguments, in each library's notation. The printf
// format is read through a volatile pointer so the compiler cannot fold a
// known format into a string copy.
struct Case {
    // Serves as a key: it becomes part of the benchmark's name and is what --calls compares with,
    // so it has to differ between rows.
    const char *name;
    // Selects the looser target and keeps the row out of the geometric mean.
    bool floating;
    int (*sprintfS)(char *, const char *);
    int (*snprintfC)(char *, const char *);
    int (*stb)(char *, const char *);
    // Takes no format, because FMT_STRING fixes it inside the lambda.
    size_t (*fmtN)(char *);
    const char *format;
    const char *stbFormat = nullptr; // when stb's notation differs (it has no 0x for %p)
};

// Expands to two initializers, in the order of the members sprintfS and snprintfC. The lambdas
// capture nothing, which is what lets them convert to plain function pointers, so the arguments
// have to be literals or namespace-scope constants.
#define PRINTF_PAIR(...)                                                        \
    [](char *d, const char *f) { return sprintf_s(d, kDest, f, __VA_ARGS__); }, \
        [](char *d, const char *f) { return std::snprintf(d, kDest, f, __VA_ARGS__); }
#define STB_CALL(...) \
    [](char *d, const char *f) { return stbsp_snprintf(d, static_cast<int>(kDest), f, __VA_ARGS__); }
#define PRINTF_FAMILY(...) PRINTF_PAIR(__VA_ARGS__), STB_CALL(__VA_ARGS__)

// The limit is one below the buffer size because format_to_n writes no terminator. Its size member
// is the length of the whole output even when that was cut, which makes it comparable with
// snprintf's return value.
#define FMT_CALL(spec, ...) \
    [](char *d) { return fmt::format_to_n(d, kDest - 1, FMT_STRING(spec), __VA_ARGS__).size; }

// The %p row spells out its parts instead of using PRINTF_FAMILY: stb gets the pointer as an
// integer under "0x%llx", which gives 0x7ffd1234abcd, the text glibc prints for %p.
const Case kCases[] = {
    {"%d", false, PRINTF_FAMILY(-1234567), FMT_CALL("{}", -1234567), "%d"},
    {"%s=%d", false, PRINTF_FAMILY(kKey, 42), FMT_CALL("{}={}", kKey, 42), "%s=%d"},
    {"log line", false, PRINTF_FAMILY(kKey, 1024, 2048u),
     FMT_CALL("{}: recvLen = {} is not equal dataLen = {}\n", kKey, 1024, 2048u),
     "%s: recvLen = %d is not equal dataLen = %u\n"},
    {"%08x", false, PRINTF_FAMILY(0xbeefu), FMT_CALL("{:08x}", 0xbeefu), "%08x"},
    {"%lld", false, PRINTF_FAMILY(-1234567890123LL), FMT_CALL("{}", -1234567890123LL), "%lld"},
    {"%-20s|%5d", false, PRINTF_FAMILY("name", 42), FMT_CALL("{:<20}|{:5}", "name", 42), "%-20s|%5d"},
    {"%s (40 chars)", false, PRINTF_FAMILY(kForty), FMT_CALL("{}", kForty), "%s"},
    {"%p", false, PRINTF_PAIR(kPointer), STB_CALL(reinterpret_cast<unsigned long long>(kPointer)),
     FMT_CALL("{}", fmt::ptr(kPointer)), "%p", "0x%llx"},
    {"%.3f", true, PRINTF_FAMILY(3.14159265), FMT_CALL("{:.3f}", 3.14159265), "%.3f"},
    {"%g", true, PRINTF_FAMILY(0.000123456789), FMT_CALL("{:g}", 0.000123456789), "%g"},
};

const char *Opaque(const char *format)
{
    const char *volatile hidden = format;
    return hidden;
}

// The values index kImplNames, logSum and mean and set the table's column order. kSnprintf has to
// stay first, since loops starting at kSprintfS rely on that to leave the baseline out.
enum Impl {
    kSnprintf,
    kSprintfS,
    kStb,
    kFmt,
    kImplCount
};
const char *const kImplNames[] = {"snprintf", "sprintf_s", "stbsp_snprintf", "fmt::format_to_n"};

const char *FormatFor(const Case &c, Impl impl)
{
    return impl == kStb && c.stbFormat != nullptr ? c.stbFormat : c.format;
}

int RunOnce(const Case &c, Impl impl, char *dest, const char *format)
{
    switch (impl) {
    case kSnprintf:
        return c.snprintfC(dest, format);
    case kSprintfS:
        return c.sprintfS(dest, format);
    case kStb:
        return c.stb(dest, format);
    default:
        return static_cast<int>(c.fmtN(dest));
    }
}

bool OutputsAgree()
{
    bool ok = true;
    for (const Case &c : kCases) {
        char expected[kDest];
        const int n = c.snprintfC(expected, c.format);
        for (int impl = kSprintfS; impl < kImplCount; ++impl) {
            char got[kDest] = {};
            const int r = RunOnce(c, static_cast<Impl>(impl), got, FormatFor(c, static_cast<Impl>(impl)));
            // Compares n bytes without the terminator, which fmt does not write.
            if (r != n || std::memcmp(got, expected, static_cast<size_t>(n)) != 0) {
                // The precision bounds the print to what was reported, as the text may lack a
                // terminator. A negative result becomes 0, because printf treats a negative
                // precision as if none were given.
                std::fprintf(stderr, "%s differs from snprintf on %s: \"%.*s\" vs \"%s\"\n", kImplNames[impl],
                             c.name, r > 0 ? r : 0, got, expected);
                // Carries on after a mismatch, so one run reports all of them.
                ok = false;
            }
        }
    }
    return ok;
}

void Measure(benchmark::State &state, const Case *c, Impl impl)
{
    char dest[kDest];
    // Fetched once, outside the timed loop, so the volatile read is not part of the measurement.
    const char *format = Opaque(FormatFor(*c, impl));
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunOnce(*c, impl, dest, format));
        benchmark::ClobberMemory();
    }
}

// Registration, the reporter's lookup and the table all build their keys here, for example
// "format/%d/sprintf_s".
std::string Name(const Case &c, int impl)
{
    return std::string("format/") + c.name + "/" + kImplNames[impl];
}

// Expects a time for every case and implementation: at() throws on a missing key, and main calls
// this only after filling them all.
int PrintTable(const std::map<std::string, double> &times)
{
    constexpr double kEach = 0.8, kMean = 0.5, kFloating = 1.2;
    bool missed = false;
    // Sums of logarithms, from which the geometric mean follows: ratios 0.25 and 1.0 add up to
    // -1.386, half of that is -0.693, and exp gives 0.5.
    double logSum[kImplCount] = {};
    int nonFloating = 0;
    std::printf("\nformat: time per call (the fastest repetition), and the ratio to snprintf\n");
    std::printf("%-16s %12s %18s %18s %18s  %s\n", "format", "snprintf", "sprintf_s", "stbsp_snprintf",
                "fmt::format_to_n", "sprintf_s target");
    for (const Case &c : kCases) {
        const double base = times.at(Name(c, kSnprintf));
        std::printf("%-16s %9.1f ns", c.name, base);
        for (int impl = kSprintfS; impl < kImplCount; ++impl) {
            const double ratio = times.at(Name(c, impl)) / base;
            std::printf(" %8.1f ns %6.2f", times.at(Name(c, impl)), ratio);
            if (!c.floating) {
                logSum[impl] += std::log(ratio);
            }
        }
        const double ratio = times.at(Name(c, kSprintfS)) / base;
        const double target = c.floating ? kFloating : kEach;
        // Judged on the unrounded ratio, so 0.804 prints as 0.80 and still misses a target of 0.8.
        const bool pass = ratio <= target;
        missed |= !pass;
        std::printf("  <= %.1f %s\n", target, pass ? "PASS" : "MISS");
        nonFloating += c.floating ? 0 : 1;
    }
    double mean[kImplCount] = {};
    for (int impl = kSprintfS; impl < kImplCount; ++impl) {
        mean[impl] = std::exp(logSum[impl] / nonFloating);
    }
    const bool meanPass =
        mean[kSprintfS] <= kMean && mean[kSprintfS] < mean[kStb] && mean[kSprintfS] < mean[kFmt];
    missed |= !meanPass;
    std::printf("%-16s %12s %18.2f %18.2f %18.2f  <= %.1f and below both %s\n", "geomean (8 non-fp)", "",
                mean[kSprintfS], mean[kStb], mean[kFmt], kMean, meanPass ? "PASS" : "MISS");
    return missed ? 1 : 0;
}

// Calls sprintf_s count times on one format: a steady loop for callgrind.
int CallMany(const char *name, long count)
{
    for (const Case &c : kCases) {
        if (std::strcmp(c.name, name) == 0) {
            char dest[kDest];
            const char *format = Opaque(c.format);
            // Each pass runs sprintf_s and then snprintf on the same arguments, so a count over
            // the whole process covers both.
            for (long i = 0; i < count; ++i) {
                benchmark::DoNotOptimize(c.sprintfS(dest, format));
                benchmark::DoNotOptimize(c.snprintfC(dest, format));
            }
            return 0;
        }
    }
    std::fprintf(stderr, "no format named %s\n", name);
    // Exit code 2 stands for a run that could not be judged, apart from 1 for a missed target.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--calls") == 0) {
        char *end = nullptr;
        const long count = std::strtol(argv[3], &end, 10);
        // An empty string needs its own test, because strtol then leaves end on the terminator.
        // Trailing text such as the k in "10k" is caught by *end.
        if (*argv[3] == '\0' || *end != '\0' || count < 0) {
            std::fprintf(stderr, "--calls FORMAT-NAME COUNT: bad count %s\n", argv[3]);
            return 2;
        }
        return CallMany(argv[2], count);
    }
    if (!OutputsAgree()) {
        return 2;
    }
    for (const Case &c : kCases) {
        for (int impl = 0; impl < kImplCount; ++impl) {
            benchmark::RegisterBenchmark(Name(c, impl).c_str(), Measure, &c, static_cast<Impl>(impl));
        }
    }
    std::vector<char *> args = cmdlink::bench::StableArguments(argc, argv);
    // StableArguments ends the list with a null pointer, which must not be counted as an argument.
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    cmdlink::bench::FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, double> times;
    for (const Case &c : kCases) {
        for (int impl = 0; impl < kImplCount; ++impl) {
            // operator[] creates the entry that Fastest then fills.
            if (!reporter.Fastest(Name(c, impl), times[Name(c, impl)])) {
                return 0; // a filter selected only some: no table
            }
        }
    }
    return PrintTable(times);
}
