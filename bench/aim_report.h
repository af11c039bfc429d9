// Runs the registered benchmarks and prints, after the table, each measure against its baseline of
// the same run: both ratios (CPU and wall time per item), the aim, met or missed, and the load average.
// Best run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true on a loaded
// machine: the medians are compared then, and both sides see the same load.
#pragma once
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "perf_gbench.h"

namespace aimreport {

struct Aim {
    std::string measure;  // a run's name as the table shows it
    std::string baseline; // the run it is measured against
    double most;          // the aim: at most this many times the baseline (0: none, shown beside)
    std::string name;     // the PERF lines' name, ".cpu" and ".wall" added; empty: from the program and run
};

class Reporter : public benchmark::ConsoleReporter {
  public:
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                times_[run.benchmark_name()] = {
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6,
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6};
        ConsoleReporter::ReportRuns(runs);
    }
    // The table's lines, then the PERF lines of each measure (CPU and wall time, microseconds per item).
    void Print(const char* pszProgram, const std::vector<Aim>& aims) const {
        double load[3] = {};
        int n = getloadavg(load, 3);
        std::printf("\nload average %.2f %.2f %.2f (release build)\n", n > 0 ? load[0] : 0.0,
                    n > 1 ? load[1] : 0.0, n > 2 ? load[2] : 0.0);
        for (const Aim& aim : aims) {
            // With repetitions, the medians.
            auto find = [&](const std::string& name) {
                auto median = times_.find(name + "_median");
                return median != times_.end() ? median : times_.find(name);
            };
            auto measure = find(aim.measure), baseline = find(aim.baseline);
            if (measure == times_.end() || baseline == times_.end()) {
                std::printf("%s against %s: not measured\n", aim.measure.c_str(), aim.baseline.c_str());
                continue;
            }
            const double cpu = measure->second.first / baseline->second.first;
            const double wall = measure->second.second / baseline->second.second;
            char aimText[32] = "-";
            if (aim.most > 0)
                std::snprintf(aimText, sizeof aimText, "<=%g", aim.most);
            // Both times are the table's: a wait for the disk shows in the wall time only.
            const std::string name =
                aim.name.empty() ? benchperf::MeasureName(pszProgram, aim.measure) : aim.name;
            benchperf::PrintPerf((name + ".cpu").c_str(), measure->second.first, "us", baseline->second.first,
                                 aimText);
            benchperf::PrintPerf((name + ".wall").c_str(), measure->second.second, "us",
                                 baseline->second.second, aimText);
            if (aim.most <= 0) {
                std::printf("%s against %s: %.2fx CPU, %.2fx wall\n", aim.measure.c_str(),
                            aim.baseline.c_str(), cpu, wall);
                continue;
            }
            std::printf("%s against %s: %.2fx CPU, %.2fx wall; aim at most %.2fx: %s\n", aim.measure.c_str(),
                        aim.baseline.c_str(), cpu, wall, aim.most,
                        cpu <= aim.most && wall <= aim.most ? "met" : "missed");
        }
    }

  private:
    std::map<std::string, std::pair<double, double>> times_;
};

inline int Main(int argc, char** argv, const std::vector<Aim>& aims) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print(argv[0], aims);
    benchmark::Shutdown();
    return 0;
}

} // namespace aimreport
