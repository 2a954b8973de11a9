// Side-by-side benchmarks reported as ratios.
//
// Cells holds every measured cell: one function called in one case (a
// size, an alignment, a pattern of sizes), registered as the Google
// Benchmark "<group>/<row>/<function>", so --benchmark_filter selects
// groups, rows or functions. A RatioTable is a view of one group: a
// reference function, whose time per call it prints, and columns of other
// functions as ratios to it, some with a target. Several tables may show
// the same cells against different references. RunRatioTables runs every
// cell, interleaved and repeated, and prints each table with the fastest
// and the median repetition of every cell, judging targets on the median.
#ifndef CMDLINK_BENCH_RATIO_TABLE_H
#define CMDLINK_BENCH_RATIO_TABLE_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cmdlink::bench {

// The cell loops. Each is instantiated once per row (Row, a type of its
// own for every row) and function (Fn), so that every function in every
// cell is called from a call site of its own: an indirect call that has
// only ever seen one target, as in a program that calls the function from
// its own code. A call site shared by several functions costs every one of
// them the misprediction of the others' targets (bench/README.md). The
// function pointer is hidden from the optimiser every time, so the call
// stays an indirect call that cannot be inlined or folded into the loop,
// and its result and writes count as used. The benchmark executables are
// built without identical-code folding (-fno-ipa-icf), which would merge
// the loops of two rows back into one.

// Calls Fn(args...) once per iteration.
template <typename Row, auto Fn, typename... Args>
void CallEachIteration(benchmark::State &state, Args... args)
{
    for (auto _ : state) {
        auto fn = Fn;
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(args...));
        benchmark::ClobberMemory();
    }
}

// Calls Fn(fixed..., values[i]) with i running through the table, which
// holds mask + 1 entries (a power of two): sizes or sources drawn at
// random, so that no predictor learns which comes next.
template <typename Row, auto Fn, typename Value, typename... Fixed>
void CallWithEach(benchmark::State &state, const Value *values, size_t mask, Fixed... fixed)
{
    size_t i = 0;
    for (auto _ : state) {
        auto fn = Fn;
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(fixed..., values[i & mask]));
        benchmark::ClobberMemory();
        ++i;
    }
}

// Calls Fn(dst, rest...) and reads the destination back before the next
// call, which depends on what was read: the first and the last of the n
// bytes written, expected to hold `first` and `last`. The difference, 0
// when they do, moves the next call's destination, so each call waits for
// the previous one's stores to reach its loads: the latency a caller sees
// that uses what it has just copied or filled.
template <typename Row, auto Fn, typename... Rest>
void CallAndReadBack(benchmark::State &state, unsigned char *dst, size_t n, unsigned char first,
                     unsigned char last, Rest... rest)
{
    unsigned char *at = dst;
    for (auto _ : state) {
        auto fn = Fn;
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(at, rest...));
        const size_t wrong = static_cast<size_t>(at[0] ^ first) | static_cast<size_t>(at[n - 1] ^ last);
        at = dst + wrong;
        if (wrong != 0) {
            state.SkipWithError("the bytes read back are not the ones written");
            break;
        }
    }
}

constexpr double kNoTarget = 0.0;

// A C library function whose cells are timed a second time in a child
// process that runs with glibc's SSE2 variants of the string functions
// (GLIBC_TUNABLES), as "SSE2 run: <function>" cells of the same rows.
// `address` is the function as this process resolved it: the child's must
// differ, or the tunables did not take effect and the child's cells are
// left out.
struct Sse2Function {
    std::string name;
    const void *address;
};

// Every cell of every group, with the benchmarks registered for them. A
// cell is named by its group, row and function.
class Cells {
public:
    // sse2: the functions whose cells RunRatioTables times a second time
    // with glibc's SSE2 variants (Sse2Function above); beside: functions
    // timed in that process too, so that they compare with the SSE2 ones
    // within one run.
    explicit Cells(std::vector<Sse2Function> sse2 = {}, std::vector<std::string> beside = {});

    // Registers one cell: its loop is Loop(state, args...), one of the cell
    // loops above instantiated for the cell's row and function.
    template <typename Loop, typename... Args>
    void Add(const std::string &group, const std::string &row, const std::string &function, Loop loop,
             Args... args)
    {
        if (!Wanted(function)) {
            return;
        }
        Remember(group, row);
        benchmark::RegisterBenchmark(Name(group, row, function).c_str(),
                                     [=](benchmark::State &state) { loop(state, args...); });
    }

    // Shorthand for a cell that calls Fn(args...) on every iteration.
    template <typename Row, auto Fn, typename... Args>
    void AddCall(const std::string &group, const std::string &row, const std::string &function, Args... args)
    {
        Add(group, row, function, &CallEachIteration<Row, Fn, Args...>, args...);
    }

    // The rows of a group, in the order first registered.
    std::vector<std::string> Rows(const std::string &group) const;

    static std::string Name(const std::string &group, const std::string &row, const std::string &function)
    {
        return group + "/" + row + "/" + function;
    }

    const std::vector<Sse2Function> &Sse2() const { return sse2_; }

private:
    // In the SSE2 child process only the cells of the SSE2 functions and
    // of those beside them are registered.
    bool Wanted(const std::string &function) const;
    void Remember(const std::string &group, const std::string &row);

    std::vector<Sse2Function> sse2_;
    std::vector<std::string> beside_;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows_; // by group
};

class RatioTable {
public:
    // note: printed under the table's title, to explain its columns.
    RatioTable(std::string name, std::string group, std::string reference, std::string note = {})
        : name_(std::move(name)), group_(std::move(group)), reference_(std::move(reference)),
          note_(std::move(note))
    {
    }

    // A function shown as the ratio of its time to the reference's.
    RatioTable &Column(const std::string &function)
    {
        columns_.push_back(function);
        return *this;
    }

    // The largest median ratio that passes for one row of a column.
    RatioTable &Target(const std::string &row, const std::string &function, double target)
    {
        targets_[{row, function}] = target;
        return *this;
    }

    const std::string &Name() const { return name_; }
    const std::string &Group() const { return group_; }
    const std::string &Reference() const { return reference_; }
    const std::string &Note() const { return note_; }
    const std::vector<std::string> &Columns() const { return columns_; }
    double TargetOf(const std::string &row, const std::string &function) const
    {
        const auto found = targets_.find({row, function});
        return found == targets_.end() ? kNoTarget : found->second;
    }

private:
    std::string name_;
    std::string group_;
    std::string reference_;
    std::string note_;
    std::vector<std::string> columns_;
    std::map<std::pair<std::string, std::string>, double> targets_;
};

// Collects the time per iteration of every repetition of every benchmark
// and prints nothing but the context; the tables are printed once all have
// run. The fastest repetition is what the code costs when nothing else (an
// interrupt, another process, a change of clock) got in its way; the
// median is what it costs on this machine as it runs, noise and all, and
// what targets are judged on.
class FastestReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;

    // The fastest repetition of the named benchmark, in nanoseconds; false
    // when it did not run.
    bool Fastest(const std::string &name, double &out) const;
    // The median repetition, likewise.
    bool Median(const std::string &name, double &out) const;
    size_t Repetitions() const;

    // Every repetition of every benchmark, in nanoseconds.
    const std::map<std::string, std::vector<double>> &Times() const { return nanoseconds_; }
    void AddTimes(const std::string &name, std::vector<double> times)
    {
        nanoseconds_[name] = std::move(times);
    }

private:
    std::map<std::string, std::vector<double>> nanoseconds_;
};

// argv for benchmark::Initialize with the defaults every table here is
// measured with in front: 20 short repetitions, shuffled together. Flags
// on the command line come later and win. The vector ends in a null
// pointer that the count leaves out.
std::vector<char *> StableArguments(int argc, char **argv);

// The core's clock while it runs a chain of dependent additions, one cycle
// each: cycles per nanosecond, the best of a few tries.
double CyclesPerNanosecond();

// Runs every registered cell (interleaved, repeated; the command line may
// override the defaults with the usual --benchmark_* flags), and before
// them the cells of the cells' SSE2 functions in a child process as above
// and those beside them (in that child, only those, and it prints no
// table). Prints the cycles
// per nanosecond and each table, and returns the process exit status: 0
// when every target that was measured is met, 1 otherwise, 2 on a usage
// error.
int RunRatioTables(int argc, char **argv, const Cells &cells, const std::vector<RatioTable> &tables);

} // namespace cmdlink::bench

#endif
