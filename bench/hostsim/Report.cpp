/*
 * Turns the history's samples into per-operation latency figures, leaving out every call whose
 * interval touches a checkpoint pause. TimesByOperation groups and sorts the times once. Latencies
 * reads the median, the 99th percentile and the maximum from those lists, and WritePlotData
 * samples the same sorted lists into gnuplot blocks.
 */
#include "Report.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace hostsim {
namespace {

constexpr int kPlotPoints = 200;

bool Overlaps(const Sample& sample, const std::vector<std::pair<Nanos, Nanos>>& pauses) {
    for (const auto& pause : pauses)
        if (sample.start <= pause.second && sample.end >= pause.first) return true;
    return false;
}

// Each operation's times in microseconds, sorted.
std::map<std::string, std::vector<double>> TimesByOperation(
    const History& history, const std::vector<std::pair<Nanos, Nanos>>& pauses) {
    std::map<std::string, std::vector<double>> times;
    for (const Sample& sample : history.Samples())
        if (!Overlaps(sample, pauses))
            times[history.OpName(sample.op)].push_back(
                static_cast<double>(sample.end - sample.start) / 1000.0);
    for (auto& entry : times) std::sort(entry.second.begin(), entry.second.end());
    return times;
}

double Quantile(const std::vector<double>& sorted, double fraction) {
    // Takes the element at the floor of fraction × (n-1), with no interpolation: with 101 times,
    // 0.99 picks index 99 and 0.5 picks index 50.
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

}  // namespace

std::vector<LatencyRow> Latencies(const History& history,
                                  const std::vector<std::pair<Nanos, Nanos>>& pauses) {
    std::vector<LatencyRow> rows;
    for (const auto& [op, times] : TimesByOperation(history, pauses))
        rows.push_back(
            {op, times.size(), Quantile(times, 0.5), Quantile(times, 0.99), times.back()});
    return rows;
}

bool WritePlotData(const History& history, const std::vector<std::pair<Nanos, Nanos>>& pauses,
                   const std::string& path) {
    std::ofstream out(path);
    const char* separator = "";
    for (const auto& [op, times] : TimesByOperation(history, pauses)) {
        // Operator-tool runs and the seeding step are left out of the plot.
        if (op.rfind("lreputil ", 0) == 0 || op == "seed") continue;
        out << separator << op << " fraction\n";
        // Every block after the first is preceded by two blank lines, which gnuplot reads as
        // separate data sets.
        separator = "\n\n";
        // kPlotPoints+1 rows take the fraction from 0 to 1 inclusive.
        for (int point = 0; point <= kPlotPoints; ++point) {
            const double fraction = static_cast<double>(point) / kPlotPoints;
            out << Quantile(times, fraction) << " " << fraction << "\n";
        }
    }
    return static_cast<bool>(out);
}

}  // namespace hostsim
