// sprintf_s side by side with glibc snprintf, stbsp_snprintf,
// fmt::format_to_n and (for floating values) std::to_chars on everyday
// formats. Every output of sprintf_s is checked against snprintf's before
// anything is timed (a peer that differs is named, and still timed).
// Prints one table of time ratios to snprintf, fastest to fastest and
// median to median, with the targets, judged on the medians, and exits 1
// when a target is missed:
//  - each non-floating format: sprintf_s at most 0.8 of snprintf;
//  - their geometric mean: at most 0.45, and below both stbsp's and fmt's;
//  - each floating format: at most 0.55;
//  - their geometric mean: at most 0.45.
//
//   bench_format --calls NAME COUNT   calls sprintf_s COUNT times on one
//                                     format (for instruction counts under
//                                     callgrind; see format_instructions.sh)
#include <benchmark/benchmark.h>

#include <charconv>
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
    const char *name;
    bool floating;
    int (*sprintfS)(char *, const char *);
    int (*snprintfC)(char *, const char *);
    int (*stb)(char *, const char *);
    size_t (*fmtN)(char *);
    size_t (*toChars)(char *); // floating formats only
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

// std::to_chars with a precision, which writes no padding: a width is
// filled in front by hand.
template <std::chars_format Form, int Precision, int Width = 0>
size_t ToChars(char *d, double v)
{
    const size_t n = static_cast<size_t>(std::to_chars(d, d + kDest - 1, v, Form, Precision).ptr - d);
    if (n >= static_cast<size_t>(Width)) {
        return n;
    }
    const size_t fill = static_cast<size_t>(Width) - n;
    std::memmove(d + fill, d, n);
    std::memset(d, ' ', fill);
    return static_cast<size_t>(Width);
}
#define TO_CHARS(value, ...) [](char *d) { return ToChars<__VA_ARGS__>(d, value); }
using std::chars_format;

const Case kCases[] = {
    {"%d", false, PRINTF_FAMILY(-1234567), FMT_CALL("{}", -1234567), nullptr, "%d"},
    {"%s=%d", false, PRINTF_FAMILY(kKey, 42), FMT_CALL("{}={}", kKey, 42), nullptr, "%s=%d"},
    {"log line", false, PRINTF_FAMILY(kKey, 1024, 2048u),
     FMT_CALL("{}: recvLen = {} is not equal dataLen = {}\n", kKey, 1024, 2048u), nullptr,
     "%s: recvLen = %d is not equal dataLen = %u\n"},
    {"%08x", false, PRINTF_FAMILY(0xbeefu), FMT_CALL("{:08x}", 0xbeefu), nullptr, "%08x"},
    {"%lld", false, PRINTF_FAMILY(-1234567890123LL), FMT_CALL("{}", -1234567890123LL), nullptr, "%lld"},
    {"%-20s|%5d", false, PRINTF_FAMILY("name", 42), FMT_CALL("{:<20}|{:5}", "name", 42), nullptr,
     "%-20s|%5d"},
    {"%s (40 chars)", false, PRINTF_FAMILY(kForty), FMT_CALL("{}", kForty), nullptr, "%s"},
    {"%p", false, PRINTF_PAIR(kPointer), STB_CALL(reinterpret_cast<unsigned long long>(kPointer)),
     FMT_CALL("{}", fmt::ptr(kPointer)), nullptr, "%p", "0x%llx"},
    {"%.3f 12345.6789", true, PRINTF_FAMILY(12345.6789), FMT_CALL("{:.3f}", 12345.6789),
     TO_CHARS(12345.6789, chars_format::fixed, 3), "%.3f"},
    {"%g pi", true, PRINTF_FAMILY(3.141592653589793), FMT_CALL("{:g}", 3.141592653589793),
     TO_CHARS(3.141592653589793, chars_format::general, 6), "%g"},
    {"%f 1234.5678", true, PRINTF_FAMILY(1234.5678), FMT_CALL("{:f}", 1234.5678),
     TO_CHARS(1234.5678, chars_format::fixed, 6), "%f"},
    {"%e 123456.789", true, PRINTF_FAMILY(123456.789), FMT_CALL("{:e}", 123456.789),
     TO_CHARS(123456.789, chars_format::scientific, 6), "%e"},
    {"%.17g 0.1", true, PRINTF_FAMILY(0.1), FMT_CALL("{:.17g}", 0.1),
     TO_CHARS(0.1, chars_format::general, 17), "%.17g"},
    {"%10.4f pi", true, PRINTF_FAMILY(3.14159265), FMT_CALL("{:10.4f}", 3.14159265),
     TO_CHARS(3.14159265, chars_format::fixed, 4, 10), "%10.4f"},
};

const char *Opaque(const char *format)
{
    const char *volatile hidden = format;
    return hidden;
}

enum Impl {
    kSnprintf,
    kSprintfS,
    kStb,
    kFmt,
    kToChars,
    kImplCount
};
const char *const kImplNames[] = {"snprintf", "sprintf_s", "stbsp_snprintf", "fmt::format_to_n",
                                  "std::to_chars"};

const char *FormatFor(const Case &c, Impl impl)
{
    return impl == kStb && c.stbFormat != nullptr ? c.stbFormat : c.format;
}

bool Measured(const Case &c, int impl)
{
    return impl != kToChars || c.toChars != nullptr;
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
    case kFmt:
        return static_cast<int>(c.fmtN(dest));
    default:
        return static_cast<int>(c.toChars(dest));
    }
}

// sprintf_s must write what snprintf writes; a peer that does not is named.
bool OutputsAgree()
{
    bool ok = true;
    for (const Case &c : kCases) {
        char expected[kDest];
        const int n = c.snprintfC(expected, c.format);
        for (int impl = kSprintfS; impl < kImplCount; ++impl) {
            if (!Measured(c, impl)) {
                continue;
            }
            char got[kDest] = {};
            const int r = RunOnce(c, static_cast<Impl>(impl), got, FormatFor(c, static_cast<Impl>(impl)));
            if (r != n || std::memcmp(got, expected, static_cast<size_t>(n)) != 0) {
                std::fprintf(stderr, "%s differs from snprintf on %s: \"%.*s\" vs \"%s\"\n", kImplNames[impl],
                             c.name, r > 0 ? r : 0, got, expected);
                ok = ok && impl != kSprintfS;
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

struct Times {
    double fastest;
    double median;
};

// One target on the medians, printed with its verdict.
bool Judge(double ratio, double target)
{
    const bool pass = ratio < target + 0.005; // at the printed precision
    std::printf("  <= %.2f %s\n", target, pass ? "PASS" : "MISS");
    return pass;
}

int PrintTable(const std::map<std::string, Times> &times)
{
    constexpr double kEach = 0.8, kMean = 0.45, kFloating = 0.55, kFloatingMean = 0.45;
    bool missed = false;
    double logSum[2][kImplCount] = {}; // [floating][impl], of the medians
    int rows[2] = {};
    std::printf("\nformat: time per call of snprintf (fastest and median repetition), and each other's\n"
                "as ratios to it, fastest to fastest and median to median; targets on the medians\n");
    std::printf("%-16s %15s", "format", "snprintf ns");
    for (int impl = kSprintfS; impl < kImplCount; ++impl) {
        std::printf(" %16s", kImplNames[impl]);
    }
    std::printf("  sprintf_s target\n");
    for (const Case &c : kCases) {
        const Times base = times.at(Name(c, kSnprintf));
        std::printf("%-16s %7.1f %7.1f", c.name, base.fastest, base.median);
        for (int impl = kSprintfS; impl < kImplCount; ++impl) {
            if (!Measured(c, impl)) {
                std::printf(" %16s", "-");
                continue;
            }
            const Times t = times.at(Name(c, impl));
            std::printf("      %5.2f %5.2f", t.fastest / base.fastest, t.median / base.median);
            logSum[c.floating ? 1 : 0][impl] += std::log(t.median / base.median);
        }
        rows[c.floating ? 1 : 0] += 1;
        const Times ours = times.at(Name(c, kSprintfS));
        missed |= !Judge(ours.median / base.median, c.floating ? kFloating : kEach);
    }
    for (int floating = 0; floating < 2; ++floating) {
        double mean[kImplCount] = {};
        std::printf("%-32s", floating != 0 ? "geomean (6 floating), medians" : "geomean (8 non-fp), medians");
        for (int impl = kSprintfS; impl < kImplCount; ++impl) {
            mean[impl] = std::exp(logSum[floating][impl] / rows[floating]);
            if (floating == 0 && impl == kToChars) {
                std::printf(" %16s", "-");
            } else {
                std::printf("       %10.2f", mean[impl]);
            }
        }
        if (floating != 0) {
            missed |= !Judge(mean[kSprintfS], kFloatingMean);
        } else {
            const bool belowPeers = mean[kSprintfS] < mean[kStb] && mean[kSprintfS] < mean[kFmt];
            std::printf(" below stb and fmt: %s", belowPeers ? "PASS" : "MISS");
            missed |= !belowPeers;
            missed |= !Judge(mean[kSprintfS], kMean);
        }
    }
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
            if (!Measured(c, impl)) {
                continue;
            }
            benchmark::RegisterBenchmark(Name(c, impl).c_str(), Measure, &c, static_cast<Impl>(impl));
        }
    }
    std::vector<char *> args = cmdlink::bench::StableArguments(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    cmdlink::bench::FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, Times> times;
    for (const Case &c : kCases) {
        for (int impl = 0; impl < kImplCount; ++impl) {
            Times &t = times[Name(c, impl)];
            if (Measured(c, impl) &&
                (!reporter.Fastest(Name(c, impl), t.fastest) || !reporter.Median(Name(c, impl), t.median))) {
                return 0; // a filter selected only some: no table
            }
        }
    }
    return PrintTable(times);
}
