/*
 * Runs the registered benchmarks and prints their times as ratios to a reference function, with an
 * exit code that tells whether targets were missed. RunRatioTables drives it: it adds default
 * flags, may first start the same program again under glibc tunables, measures, and then prints
 * each table from the times the reporter collected. Parent and child are one binary, told apart by
 * an environment variable that names the temporary file the child writes and the parent reads.
 * Times are found by a group/row/function name, so whatever registers a benchmark and whatever
 * looks it up have to spell it alike.
 */
#include "ratio_table.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX leaves it to the program

namespace cmdlink::bench {

namespace {

// glibc's SSE2 string functions, as the tunables select them on x86-64: no
// AVX, no ERMS, no SSSE3 copies.
constexpr char kSse2Tunables[] =
    "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX2,-AVX_Fast_Unaligned_"
    "Load,-ERMS,-SSSE3,-Fast_Unaligned_Copy";
// Set in the child process: where it writes its times.
constexpr char kSse2Output[] = "CMDLINK_BENCH_SSE2_OUT";
// Goes before the function's name in the key, so the child's times sit beside the parent's own
// instead of mixing with them. A table column has to carry this prefix to show them.
constexpr char kSse2Prefix[] = "SSE2 run: ";

// The variable's presence alone marks the child. RunRatioTables tests it before spawning, which
// keeps a child from starting a child of its own.
bool IsSse2Process()
{
    return std::getenv(kSse2Output) != nullptr;
}

// Where the function lies in the shared object that holds it: the same in
// two processes exactly when both resolved it to the same variant.
uintptr_t OffsetInObject(const void *address)
{
    // A result of 0 means the object could not be found; RunSse2Process does not accept it from
    // the child as proof of another variant.
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
        return 0;
    }
    // Subtracting the load address removes what address randomization changes from one process to
    // the next: a function at 0x7f10000a0000 in a library loaded at 0x7f1000000000 gives 0xa0000.
    return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
}

} // namespace

Cells::Cells(std::vector<Sse2Function> sse2, std::vector<std::string> beside)
    : sse2_(std::move(sse2)), beside_(std::move(beside))
{
}

// The parent wants everything. The child wants only the functions under comparison and those
// listed to be measured beside them.
bool Cells::Wanted(const std::string &function) const
{
    if (!IsSse2Process()) {
        return true;
    }
    return std::any_of(sse2_.begin(), sse2_.end(),
                       [&](const Sse2Function &f) { return f.name == function; }) ||
           std::find(beside_.begin(), beside_.end(), function) != beside_.end();
}

// Groups and rows stay in the order they were first seen, which is the order PrintTable prints
// them in; a vector with a linear search keeps that where a map would sort. Repeated calls with
// the same pair change nothing.
void Cells::Remember(const std::string &group, const std::string &row)
{
    auto found = std::find_if(rows_.begin(), rows_.end(), [&](const auto &g) { return g.first == group; });
    if (found == rows_.end()) {
        rows_.push_back({group, {}});
        // push_back may have moved the storage, so the iterator is taken afresh.
        found = rows_.end() - 1;
    }
    if (std::find(found->second.begin(), found->second.end(), row) == found->second.end()) {
        found->second.push_back(row);
    }
}

std::vector<std::string> Cells::Rows(const std::string &group) const
{
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [&](const auto &g) { return g.first == group; });
    // An unknown group gives an empty list, for which PrintTable prints nothing.
    return found == rows_.end() ? std::vector<std::string>{} : found->second;
}

bool FastestReporter::ReportContext(const Context &context)
{
    // Goes to the error stream so that standard output holds the tables. Returning true lets the
    // benchmarks run; false would make the library skip them.
    PrintBasicContext(&GetErrorStream(), context);
    return true;
}

// Adds one time per repetition under the benchmark's name, across however many calls the library
// makes. Converting goes through seconds: 0.25 in microseconds is divided by 1e6 and multiplied by
// 1e9, giving 250 ns.
void FastestReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        // With repetitions the library also reports aggregates such as mean and standard
        // deviation; taken as times they would distort both the minimum and the median.
        if (run.run_type != Run::RT_Iteration) {
            continue;
        }
        if (run.error_occurred) {
            std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
            continue;
        }
        // Adjusted times are in the run's unit; keep nanoseconds.
        nanoseconds_[run.benchmark_name()].push_back(run.GetAdjustedRealTime() /
                                                     benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9);
    }
}

// Leaves out untouched when it returns false, which is the case for a benchmark that was filtered
// out or only reported errors.
bool FastestReporter::Fastest(const std::string &name, double &out) const
{
    auto found = nanoseconds_.find(name);
    if (found == nanoseconds_.end() || found->second.empty()) {
        return false;
    }
    out = *std::min_element(found->second.begin(), found->second.end());
    return true;
}

bool FastestReporter::Median(const std::string &name, double &out) const
{
    auto found = nanoseconds_.find(name);
    if (found == nanoseconds_.end() || found->second.empty()) {
        return false;
    }
    // Sorts a copy, as the method is const and the stored times keep their order of arrival.
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const size_t half = times.size() / 2;
    // An even count averages the two middle values: for 1, 2, 4 and 9, half is 2 and the result is
    // (2 + 4) / 2 = 3.
    out = times.size() % 2 == 1 ? times[half] : (times[half - 1] + times[half]) / 2;
    return true;
}

size_t FastestReporter::Repetitions() const
{
    // Takes the largest count, since a benchmark with failed repetitions holds fewer times than
    // the others.
    size_t most = 0;
    for (const auto &entry : nanoseconds_) {
        most = std::max(most, entry.second.size());
    }
    return most;
}

// Estimates the clock rate from additions that take one cycle each. An attempt makes 10,000,000 of
// them; if that takes 2,500,000 ns, the rate is 4 cycles per nanosecond. An interruption can only
// lower the figure, so the best of five attempts counts.
double CyclesPerNanosecond()
{
    constexpr int kRounds = 100000;
    constexpr double kAddsPerRound = 100;
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint64_t chain = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < kRounds; ++round) {
            // 100 additions, each waiting for the one before: 100 cycles.
            // The loop's own counting runs beside the chain.
#if defined(__x86_64__)
            asm volatile(".rept 100\n\taddq $1, %0\n\t.endr" : "+r"(chain));
#elif defined(__aarch64__)
            asm volatile(".rept 100\n\tadd %0, %0, #1\n\t.endr" : "+r"(chain));
#else
            // Without a chain for this architecture the rate is 0, and the tables show 0 cycles.
            return 0;
#endif
        }
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, kRounds * kAddsPerRound / took.count());
    }
    return best;
}

std::vector<char *> StableArguments(int argc, char **argv)
{
    // Stable numbers by default: every benchmark repeated, the repetitions
    // of all benchmarks shuffled together so that drift in clock speed
    // spreads over every cell instead of biasing one, and each repetition
    // short. Initialize only reorders the pointers; it never writes the
    // strings.
    static const char *const defaults[] = {
        "--benchmark_repetitions=20",
        "--benchmark_enable_random_interleaving=true",
        "--benchmark_min_time=0.01",
    };
    std::vector<char *> args{argv[0]};
    for (const char *flag : defaults) {
        args.push_back(const_cast<char *>(flag));
    }
    // The caller's flags come after the defaults, so a flag given on the command line overrides
    // the default of the same name.
    args.insert(args.end(), argv + 1, argv + argc);
    // Mirrors the null that ends argv. Callers subtract one from the size to get the argument
    // count.
    args.push_back(nullptr);
    return args;
}

namespace {

// The SSE2 child's report: one line per function, "address NAME OFFSET",
// then one per cell, "times NAME T1 T2 ..." (nanoseconds, the name
// tab-separated from the times as names hold blanks).
bool WriteSse2Report(const char *path, const Cells &cells, const FastestReporter &results)
{
    std::ofstream out(path);
    for (const Sse2Function &f : cells.Sse2()) {
        out << "address\t" << f.name << '\t' << OffsetInObject(f.address) << '\n';
    }
    for (const auto &[name, times] : results.Times()) {
        out << "times\t" << name;
        for (const double t : times) {
            out << '\t' << t;
        }
        out << '\n';
    }
    // If the file could not be opened, the writes above did nothing and this is false; the child
    // then exits with 2 and the parent discards its run.
    return static_cast<bool>(out);
}

// Starts this program again with the SSE2 tunables, its flags but those
// naming an output file, and waits for it. Adds its times to `results`
// under "SSE2 run: <function>" and returns true when the child resolved
// every SSE2 function to another variant than this process did.
bool RunSse2Process(int argc, char **argv, const Cells &cells, FastestReporter &results)
{
    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char path[] = "/tmp/cmdlink-bench-sse2-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return false;
    }
    // Only the name is needed from here on: the child opens the file by its path.
    close(fd);
    // argv is still as the program received it, since Initialize worked on the copy from
    // StableArguments. The child adds the default flags itself.
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // The prefix also matches --benchmark_out_format. Passing these on would have the child
        // write to the same output file as the parent.
        if (std::strncmp(argv[i], "--benchmark_out", std::strlen("--benchmark_out")) != 0) {
            args.push_back(argv[i]);
        }
    }
    args.push_back(nullptr);
    // Has to outlive the posix_spawn call, because env holds a pointer into its buffer.
    std::string output = std::string(kSse2Output) + "=" + path;
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e) {
        // Drops an inherited setting so that the child sees just the one added below.
        if (std::strncmp(*e, "GLIBC_TUNABLES=", std::strlen("GLIBC_TUNABLES=")) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(const_cast<char *>(kSse2Tunables));
    env.push_back(output.data());
    env.push_back(nullptr);

    std::fprintf(stderr, "SSE2 run: a child process with %s\n", kSse2Tunables);
    pid_t child = 0;
    int status = 0;
    // glibc reads its tunables at program start, which is why a new process is needed.
    // /proc/self/exe names this binary whatever argv[0] or the working directory says. The chain
    // waits only for a child that started, and ran is true only for a normal exit with code 0.
    const bool ran = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args.data(), env.data()) == 0 &&
                     waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream in(path);
    std::string line;
    // Starts from the child's success; from there an address line can only turn it false.
    bool otherVariants = ran;
    // Held back until every address has been compared, so that times from an unchanged variant
    // never appear under the SSE2 heading.
    std::map<std::string, std::vector<double>> sse2Times;
    while (ran && std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::string name;
        std::getline(fields, kind, '\t');
        std::getline(fields, name, '\t');
        if (kind == "address") {
            uintptr_t offset = 0;
            fields >> offset;
            const auto f = std::find_if(cells.Sse2().begin(), cells.Sse2().end(),
                                        [&](const Sse2Function &s) { return s.name == name; });
            const uintptr_t here = f == cells.Sse2().end() ? 0 : OffsetInObject(f->address);
            std::fprintf(stderr, "  %s: at %#zx in its library there, %#zx here\n", name.c_str(),
                         static_cast<size_t>(offset), static_cast<size_t>(here));
            // One function with an unknown offset, or with the same offset as here, is enough to
            // reject the whole run.
            otherVariants = otherVariants && offset != 0 && offset != here;
        } else if (kind == "times") {
            std::vector<double> times;
            for (double t = 0; fields >> t;) {
                times.push_back(t);
            }
            // group/row/function -> group/row/SSE2 run: function
            const size_t slash = name.rfind('/');
            // "copy/64/memcpy" becomes "copy/64/SSE2 run: memcpy". For a name without a slash,
            // npos + 1 wraps to 0 and the prefix goes in front of the whole name.
            sse2Times[name.substr(0, slash + 1) + kSse2Prefix + name.substr(slash + 1)] = std::move(times);
        }
    }
    // Removed whether or not the child succeeded.
    std::remove(path);
    if (otherVariants) {
        for (auto &[name, times] : sse2Times) {
            results.AddTimes(name, std::move(times));
        }
    }
    if (!ran) {
        std::fprintf(stderr, "SSE2 run: the child process failed\n");
    } else if (!otherVariants) {
        std::fprintf(stderr, "SSE2 run: the tunables took no effect; its columns are left out\n");
    }
    return otherVariants;
}

// One instance runs through all tables; its missed count decides the exit code.
struct Tally {
    int met = 0;
    int missed = 0;
};

struct Times {
    double fastest = 0;
    double median = 0;
};

// Requires a fastest time above 0, as reference times are divisors. On false, out may be partly
// filled and is not to be used.
bool Lookup(const FastestReporter &results, const std::string &name, Times &out)
{
    return results.Fastest(name, out.fastest) && results.Median(name, out.median) && out.fastest > 0;
}

// One cell of a column: the fastest's ratio and the median's, then the
// target and its verdict, judged on the median, where the cell has one;
// "-" where nothing was measured (a filtered run).
std::string CellText(const RatioTable &table, const FastestReporter &results, const std::string &row,
                     const std::string &column, const Times *reference, Tally &tally)
{
    char text[64] = "-";
    Times time;
    if (!Lookup(results, Cells::Name(table.Group(), row, column), time)) {
        return text;
    }
    const double target = table.TargetOf(row, column);
    // A ratio needs a reference. Without one, a target cannot be shown to hold and counts as
    // missed, while a cell without a target stays "-".
    if (reference == nullptr) {
        if (target != kNoTarget) {
            ++tally.missed;
            std::snprintf(text, sizeof text, "(no reference) <=%.2f MISS", target);
        }
        return text;
    }
    const double fastest = time.fastest / reference->fastest;
    const double median = time.median / reference->median;
    if (target == kNoTarget) {
        std::snprintf(text, sizeof text, "%.2f %.2f", fastest, median);
    } else {
        // Judged at the printed precision, so no line reads "1.00 <=1.00 MISS".
        const bool met = median < target + 0.005;
        // The conditional yields the counter itself, so the increment lands in the tally. With a
        // target of 1.00, a median of 1.004 prints as 1.00 and is met; 1.006 prints as 1.01 and is
        // missed.
        ++(met ? tally.met : tally.missed);
        std::snprintf(text, sizeof text, "%.2f %.2f <=%.2f %s", fastest, median, target,
                      met ? "PASS" : "MISS");
    }
    return text;
}

void PrintTable(const RatioTable &table, const Cells &cells, const FastestReporter &results,
                double cyclesPerNanosecond, Tally &tally)
{
    const std::vector<std::string> rows = cells.Rows(table.Group());
    const std::vector<std::string> &columns = table.Columns();
    // A row is shown if the reference or at least one column has a time, so a filtered run prints
    // only the rows it touched.
    const auto anyMeasured = [&](const std::string &row) {
        Times unused;
        if (Lookup(results, Cells::Name(table.Group(), row, table.Reference()), unused)) {
            return true;
        }
        return std::any_of(columns.begin(), columns.end(), [&](const std::string &c) {
            return Lookup(results, Cells::Name(table.Group(), row, c), unused);
        });
    };
    if (std::none_of(rows.begin(), rows.end(), anyMeasured)) {
        return; // filtered out
    }
    // The width of the heading "case", the least the first column needs.
    int rowWidth = 4;
    for (const std::string &row : rows) {
        rowWidth = std::max(rowWidth, static_cast<int>(row.size()));
    }
    constexpr int kReferenceWidth = 22; // "12345.6 12345.6 ns 123"
    constexpr int kCellWidth = 21;      // "1.23 1.23 <=1.70 MISS"
    std::vector<int> widths;
    for (const std::string &column : columns) {
        widths.push_back(std::max(kCellWidth, static_cast<int>(column.size())));
    }

    std::printf("\n%s: time per call of %s, fastest and median repetition, and cycles of the median;\n"
                "each other function's time as a ratio to it, fastest to fastest and median to median,\n"
                "with the target and PASS/MISS where there is one, judged on the median\n",
                table.Name().c_str(), table.Reference().c_str());
    if (!table.Note().empty()) {
        std::printf("%s\n", table.Note().c_str());
    }
    std::printf("\n%-*s  %-*s", rowWidth, "case", kReferenceWidth, table.Reference().c_str());
    for (size_t c = 0; c < columns.size(); ++c) {
        std::printf("  %-*s", widths[c], columns[c].c_str());
    }
    std::printf("\n");

    for (const std::string &row : rows) {
        if (!anyMeasured(row)) {
            continue;
        }
        Times reference;
        const bool haveReference =
            Lookup(results, Cells::Name(table.Group(), row, table.Reference()), reference);
        char referenceText[64] = "-";
        if (haveReference) {
            // Cycles come from the median: 10 ns at 3 cycles per nanosecond prints as 30.
            std::snprintf(referenceText, sizeof referenceText, "%.1f %.1f ns %.0f", reference.fastest,
                          reference.median, reference.median * cyclesPerNanosecond);
        }
        std::printf("%-*s  %-*s", rowWidth, row.c_str(), kReferenceWidth, referenceText);
        for (size_t c = 0; c < columns.size(); ++c) {
            std::printf("  %-*s", widths[c],
                        CellText(table, results, row, columns[c], haveReference ? &reference : nullptr, tally)
                            .c_str());
        }
        std::printf("\n");
    }
}

} // namespace

// Returns 0 when no target was missed, 1 when one was, and 2 when the run itself failed: an
// unknown flag, a filter that matched nothing, or a child that could not write its report.
int RunRatioTables(int argc, char **argv, const Cells &cells, const std::vector<RatioTable> &tables)
{
    std::vector<char *> args = StableArguments(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    const bool sse2Process = IsSse2Process();
    FastestReporter reporter;
    // The child has finished before this process starts measuring, so the two do not compete for
    // the machine.
    if (!sse2Process && !cells.Sse2().empty()) {
        // On failure the SSE2 columns stay empty and their targets count as missed.
        RunSse2Process(argc, argv, cells, reporter);
    }
    const double cyclesBefore = CyclesPerNanosecond();
    // Has to come before the run, because the library prints the context at its start.
    benchmark::AddCustomContext("cycles_per_ns_before", std::to_string(cyclesBefore));
    if (benchmark::RunSpecifiedBenchmarks(&reporter) == 0) {
        std::fprintf(stderr, "no benchmark matched the filter\n");
        return 2;
    }
    // The child stops here: it hands over raw times and prints no tables.
    if (sse2Process) {
        benchmark::Shutdown();
        return WriteSse2Report(std::getenv(kSse2Output), cells, reporter) ? 0 : 2;
    }
    const double cyclesAfter = CyclesPerNanosecond();
    std::printf("Cycles per nanosecond (a chain of dependent additions): %.2f before the run, %.2f after.\n",
                cyclesBefore, cyclesAfter);
    std::printf("Each cell: the fastest and the median of %zu repetitions.\n", reporter.Repetitions());
    // Averages the two rates to even out clock drift during the run: 3.0 before and 2.8 after give
    // 2.9.
    const double cyclesPerNanosecond = (cyclesBefore + cyclesAfter) / 2;
    Tally tally;
    for (const RatioTable &table : tables) {
        PrintTable(table, cells, reporter, cyclesPerNanosecond, tally);
    }
    std::printf("\ntargets: %d met, %d missed\n", tally.met, tally.missed);
    benchmark::Shutdown();
    return tally.missed == 0 ? 0 : 1;
}

} // namespace cmdlink::bench
