// The main of a Google Benchmark bench: the console output as before, then a PERF line per pair of
// benchmarks (a measure against its baseline measured in the same run), or, with no pairs, one line
// per benchmark without a baseline.  Times are real (wall) time per iteration, in microseconds.
#pragma once
#include <benchmark/benchmark.h>

#include <cctype>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "perf_line.h"

namespace benchperf {

struct Pair {
    const char* pszName;     // the measure
    const char* pszBench;    // the benchmark measured, its registered name (arguments may follow)
    const char* pszBaseline; // the benchmark it is set against; null for none
    const char* pszAim;
};

class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_order.push_back(run.benchmark_name());
                m_micros[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the first benchmark whose name is pszName or starts with it and a '/'; -1 if none.
    double Micros(const char* pszName) const {
        const std::string name = pszName;
        for (const std::string& run : m_order)
            if (run == name || run.rfind(name + "/", 0) == 0)
                return m_micros.at(run);
        return -1;
    }
    const std::vector<std::string>& Order() const { return m_order; }

  private:
    std::vector<std::string> m_order;
    std::map<std::string, double> m_micros;
};

// "<program>.<benchmark>" in the characters a measure's name may hold.
inline std::string MeasureName(const char* pszProgram, const std::string& run) {
    std::string program = pszProgram;
    program = program.substr(program.find_last_of('/') + 1);
    std::string name = program + "." + run;
    for (char& ch : name) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-')
            ch = '_';
    }
    return name;
}

// After benchmark::Initialize: runs the benchmarks asked for and prints their PERF lines.
inline void RunSpecifiedWithPerf(const char* pszProgram, std::initializer_list<Pair> pairs) {
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (pairs.size() == 0)
        for (const std::string& run : reporter.Order())
            PrintPerf(MeasureName(pszProgram, run).c_str(), reporter.Micros(run.c_str()), "us", -1, "-");
    for (const Pair& pair : pairs) {
        const double dValue = reporter.Micros(pair.pszBench);
        if (dValue >= 0)
            PrintPerf(pair.pszName, dValue, "us", pair.pszBaseline ? reporter.Micros(pair.pszBaseline) : -1,
                      pair.pszAim);
    }
}

inline int RunWithPerf(int argc, char** argv, std::initializer_list<Pair> pairs) {
    const char* pszProgram = argv[0];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RunSpecifiedWithPerf(pszProgram, pairs);
    benchmark::Shutdown();
    return 0;
}

} // namespace benchperf

// In place of BENCHMARK_MAIN(): BENCHPERF_MAIN({"name", "BM_Ours", "BM_Baseline", "<=2"}, ...)
#define BENCHPERF_MAIN(...)                                                                                  \
    int main(int argc, char** argv) {                                                                        \
        return benchperf::RunWithPerf(argc, argv, {__VA_ARGS__});                                            \
    }
