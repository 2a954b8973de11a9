// Side-by-side benchmarks reported as ratios to a baseline.
//
// A RatioTable is a grid: each row is one case (a size, an alignment), the
// first column is the baseline (the C library function) and every other
// column a function measured against it, optionally with a target ratio.
// Each cell is one Google Benchmark named "<table>/<row>/<column>", so
// --benchmark_filter selects tables, rows or columns. RunRatioTables runs
// them all interleaved and prints each table with PASS/MISS per target.
#ifndef CMDLINK_BENCH_RATIO_TABLE_H
#define CMDLINK_BENCH_RATIO_TABLE_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cmdlink::bench {

// Calls fn(args...) once per iteration. The function pointer is hidden from
// the optimiser every time, so the call stays an indirect call that cannot
// be inlined or folded into the loop, and its result and writes count as
// used.
template <typename Fn, typename... Args>
void CallEachIteration(benchmark::State &state, Fn fn, Args... args)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(args...));
        benchmark::ClobberMemory();
    }
}

constexpr double kNoTarget = 0.0;

class RatioTable {
public:
    // note: printed under the table, to explain its columns.
    RatioTable(std::string name, std::string baseline, std::string note = {})
        : name_(std::move(name)), note_(std::move(note))
    {
        columns_.push_back(std::move(baseline));
    }

    // Registers the baseline of a row; rows print in the order added.
    template <typename Fn, typename... Args>
    void AddBaseline(const std::string &row, Fn fn, Args... args)
    {
        AddCell(row, columns_.front(), kNoTarget, fn, args...);
    }

    // Registers one measured function of a row. target: the largest ratio
    // to the row's baseline that passes, or kNoTarget to report only.
    template <typename Fn, typename... Args>
    void Add(const std::string &row, const std::string &column, double target, Fn fn, Args... args)
    {
        AddCell(row, column, target, fn, args...);
    }

    // A column with no benchmark of its own: in every row, the time of
    // `numerator` as a ratio to the time of `denominator` (two measured
    // columns), for a second comparison without timing anything twice.
    void AddQuotient(const std::string &column, const std::string &numerator, const std::string &denominator)
    {
        Remember(columns_, column);
        quotients_.push_back({column, numerator, denominator});
    }

    struct Cell {
        std::string row;
        std::string column;
        double target;
    };
    struct Quotient {
        std::string column;
        std::string numerator;
        std::string denominator;
    };

    const std::string &Name() const { return name_; }
    const std::vector<std::string> &Rows() const { return rows_; }
    const std::vector<std::string> &Columns() const { return columns_; }
    const std::string &Note() const { return note_; }
    const std::vector<Cell> &Cells() const { return cells_; }
    const std::vector<Quotient> &Quotients() const { return quotients_; }
    std::string BenchmarkName(const std::string &row, const std::string &column) const
    {
        return name_ + "/" + row + "/" + column;
    }

private:
    template <typename Fn, typename... Args>
    void AddCell(const std::string &row, const std::string &column, double target, Fn fn, Args... args)
    {
        Remember(rows_, row);
        Remember(columns_, column);
        cells_.push_back({row, column, target});
        benchmark::RegisterBenchmark(BenchmarkName(row, column).c_str(),
                                     [=](benchmark::State &state) { CallEachIteration(state, fn, args...); });
    }

    static void Remember(std::vector<std::string> &names, const std::string &name);

    std::string name_;
    std::string note_;
    std::vector<std::string> rows_;
    std::vector<std::string> columns_; // the baseline first
    std::vector<Cell> cells_;
    std::vector<Quotient> quotients_;
};

// Collects the time per iteration of every repetition of every benchmark
// and prints nothing but the context; the tables are printed once all have
// run. A benchmark's figure is its fastest repetition: what the code costs
// when nothing else (an interrupt, another process, a change of clock) got
// in its way. Noise only ever adds time, so the minimum is the most
// repeatable figure.
class FastestReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;

    // The fastest repetition of the named benchmark, in nanoseconds; false
    // when it did not run.
    bool Fastest(const std::string &name, double &out) const;
    size_t Repetitions() const;

private:
    std::map<std::string, std::vector<double>> nanoseconds_;
};

// argv for benchmark::Initialize with the defaults every table here is
// measured with in front: 20 short repetitions, shuffled together, of which
// the fastest counts. Flags on the command line come later and win. The
// vector ends in a null pointer that the count leaves out.
std::vector<char *> StableArguments(int argc, char **argv);

// Runs every registered benchmark (interleaved, repeated; the command line
// may override the defaults with the usual --benchmark_* flags), prints
// each table and returns the process exit status: 0 when every target that
// was measured is met, 1 otherwise, 2 on a usage error.
int RunRatioTables(int argc, char **argv, const std::vector<RatioTable> &tables);

} // namespace cmdlink::bench

#endif
