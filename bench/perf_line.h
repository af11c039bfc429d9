// The one machine-readable line a bench prints per measure; scripts/bench gathers these lines into
// the table of docs/performance.md (bench/README.md gives the form).
#pragma once
#include <cmath>
#include <cstdio>

namespace benchperf {

// value and baseline in unit; aim as "<=3" or ">=10" on the ratio, or "value<=64" on the value
// itself; a baseline below zero means the measure has none.
inline void PrintPerf(const char* pszName, double dValue, const char* pszUnit, double dBaseline,
                      const char* pszAim) {
    if (dBaseline < 0 || !std::isfinite(dBaseline) || dBaseline == 0)
        std::printf("PERF name=%s value=%.6g unit=%s baseline=- ratio=- aim=%s\n", pszName, dValue, pszUnit,
                    pszAim);
    else
        std::printf("PERF name=%s value=%.6g unit=%s baseline=%.6g ratio=%.4g aim=%s\n", pszName, dValue,
                    pszUnit, dBaseline, dValue / dBaseline, pszAim);
    std::fflush(stdout);
}

} // namespace benchperf
