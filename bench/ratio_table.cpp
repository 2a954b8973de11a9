#include "ratio_table.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace cmdlink::bench {

void RatioTable::Remember(std::vector<std::string> &names, const std::string &name)
{
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}

bool FastestReporter::ReportContext(const Context &context)
{
    PrintBasicContext(&GetErrorStream(), context);
    return true;
}

void FastestReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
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

bool FastestReporter::Fastest(const std::string &name, double &out) const
{
    auto found = nanoseconds_.find(name);
    if (found == nanoseconds_.end() || found->second.empty()) {
        return false;
    }
    out = *std::min_element(found->second.begin(), found->second.end());
    return true;
}

size_t FastestReporter::Repetitions() const
{
    size_t most = 0;
    for (const auto &entry : nanoseconds_) {
        most = std::max(most, entry.second.size());
    }
    return most;
}

namespace {

struct Tally {
    int met = 0;
    int missed = 0;
};

// The text of one cell of `row`, `column` (not the baseline): a ratio,
// with the target and its verdict where the cell has one; "-" where
// nothing was measured (a filtered run).
std::string CellText(const RatioTable &table, const FastestReporter &results, const std::string &row,
                     const std::string &column, double base, Tally &tally)
{
    char text[64] = "-";
    double time = 0;
    const auto &cells = table.Cells();
    const auto cell = std::find_if(cells.begin(), cells.end(),
                                   [&](const auto &c) { return c.row == row && c.column == column; });
    if (cell != cells.end()) {
        if (!results.Fastest(table.BenchmarkName(row, column), time)) {
            return text;
        }
        const double ratio = time / base;
        if (cell->target == kNoTarget) {
            std::snprintf(text, sizeof text, "%.2f", ratio);
        } else {
            // Judged at the printed precision, so no line reads "1.00 <=1.00 MISS".
            const bool met = ratio < cell->target + 0.005;
            ++(met ? tally.met : tally.missed);
            std::snprintf(text, sizeof text, "%.2f <=%.2f %s", ratio, cell->target, met ? "PASS" : "MISS");
        }
        return text;
    }
    const auto &quotients = table.Quotients();
    const auto quotient =
        std::find_if(quotients.begin(), quotients.end(), [&](const auto &q) { return q.column == column; });
    double denominator = 0;
    if (quotient != quotients.end() && results.Fastest(table.BenchmarkName(row, quotient->numerator), time) &&
        results.Fastest(table.BenchmarkName(row, quotient->denominator), denominator) && denominator > 0) {
        std::snprintf(text, sizeof text, "%.2f", time / denominator);
    }
    return text;
}

void PrintTable(const RatioTable &table, const FastestReporter &results, Tally &tally)
{
    const std::vector<std::string> &columns = table.Columns();
    double base = 0;
    const auto measured = [&](const std::string &row) {
        return results.Fastest(table.BenchmarkName(row, columns.front()), base) && base > 0;
    };
    if (std::none_of(table.Rows().begin(), table.Rows().end(), measured)) {
        return; // filtered out
    }
    int rowWidth = 4;
    for (const std::string &row : table.Rows()) {
        rowWidth = std::max(rowWidth, static_cast<int>(row.size()));
    }
    constexpr int kBaseWidth = 10; // "12345.6 ns"
    constexpr int kCellWidth = 16; // "1.23 <=1.70 MISS"
    std::vector<int> widths{std::max(kBaseWidth, static_cast<int>(columns.front().size()))};
    for (size_t c = 1; c < columns.size(); ++c) {
        widths.push_back(std::max(kCellWidth, static_cast<int>(columns[c].size())));
    }

    std::printf("\n%s: time per call of %s, and each function's time as a ratio to it\n"
                "(a cell is the ratio, followed by the target and PASS/MISS where there is one)\n",
                table.Name().c_str(), columns.front().c_str());
    if (!table.Note().empty()) {
        std::printf("%s\n", table.Note().c_str());
    }
    std::printf("\n%-*s  %*s", rowWidth, "case", widths[0], columns.front().c_str());
    for (size_t c = 1; c < columns.size(); ++c) {
        std::printf("  %-*s", widths[c], columns[c].c_str());
    }
    std::printf("\n");

    for (const std::string &row : table.Rows()) {
        if (!measured(row)) {
            continue;
        }
        std::printf("%-*s  %*.1f ns", rowWidth, row.c_str(), widths[0] - 3, base);
        for (size_t c = 1; c < columns.size(); ++c) {
            std::printf("  %-*s", widths[c], CellText(table, results, row, columns[c], base, tally).c_str());
        }
        std::printf("\n");
    }
}

} // namespace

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
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    return args;
}

int RunRatioTables(int argc, char **argv, const std::vector<RatioTable> &tables)
{
    std::vector<char *> args = StableArguments(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    FastestReporter reporter;
    if (benchmark::RunSpecifiedBenchmarks(&reporter) == 0) {
        std::fprintf(stderr, "no benchmark matched the filter\n");
        return 2;
    }
    std::printf("Each cell: the fastest of %zu repetitions.\n", reporter.Repetitions());
    Tally tally;
    for (const RatioTable &table : tables) {
        PrintTable(table, reporter, tally);
    }
    std::printf("\ntargets: %d met, %d missed\n", tally.met, tally.missed);
    benchmark::Shutdown();
    return tally.missed == 0 ? 0 : 1;
}

} // namespace cmdlink::bench
