// The configuration manager's schedule calculation over a mix of weekly, monthly and ranged entries
// (intervals of 1 to 60 minutes, ranges up to 24 hours), each calculated from its last due time as
// the scheduler does, next to the bare local-time conversion of the same references.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>
#include "notesrt/ostime.h"
#include "configtask/Include/CVH_CM_SchedConfig.h"
#include "perf_gbench.h"

namespace {

// Builds a fixed set of 300 schedule entries once, on first use, and times two operations over it.
// The first benchmark works on its own copy of the entries: each iteration asks one entry for its
// due time and calculates the following one from it. The second converts due times that were
// gathered while the set was built. Both reach the set through one function-local static, which
// also sets the time zone before the first local time is converted.
TIMEDATE LocalTime(int year, int month, int day, int hour, int minute) {
    TIME t{};
    t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute;
    TimeLocalToGM(&t);
    return t.GM;
}

struct Mix {
    std::vector<CVH_CM_SchedConfig> entries;
    std::vector<TIMEDATE> references; // the due times the entries' chains run through
};

Mix& TheMix() {
    static Mix* mix = [] {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        auto* m = new Mix;
        // A fixed seed and plain remainders, without library distributions, give the same entries
        // on every run and platform.
        std::mt19937 random(20270105);
        for (int i = 0; i < 300; ++i) {
            WORD marks[CM_SCHED_DAY_MARKS] = {};
            const bool bMonthly = i % 3 == 1;
            const int nDays = bMonthly ? 31 : 7;
            for (int d = 1; d <= nDays; ++d)
                marks[d] = (random() % 3 == 0) ? 1 : 0;
            // Guarantees one marked day; without it about 6% of the seven-day draws, (2/3)^7,
            // would mark none.
            marks[1 + random() % nDays] = 1;
            std::vector<TIMEDATE_PAIR> times;
            double dInterval = 0;
            const int nStart = int(random() % 1440);
            if (i % 3 == 2) { // a range of up to 24 hours, repeated every 1 to 60 minutes
                // The end may fall on the next day: a start at 23:00 with a length of 120 ends at
                // 01:00 on 6 January.
                const int nLength = 1 + int(random() % 1440);
                TIMEDATE start = LocalTime(2027, 1, 5, nStart / 60, nStart % 60), end = start;
                TimeDateAdjustLocal(&end, nLength, 0);
                times.push_back({start, end});
                dInterval = 1 + double(random() % 60);
            }
            // The bound is drawn afresh on each pass, so one to three single times result. An
            // extra draw here would shift the random sequence and change all later entries.
            for (int s = 0; s < 1 + int(random() % 3); ++s) {
                const int n = int(random() % 1440);
                times.push_back({LocalTime(2027, 1, 5, n / 60, n % 60), TIMEDATE{}});
            }
            m->entries.emplace_back(1, 0, NOTEID(0x1000 + i), '1',
                                    bMonthly ? CM_SCHED_MONTHLY : CM_SCHED_WEEKLY, marks, times, TIMEDATE{},
                                    dInterval, nullptr);
            const TIMEDATE built = LocalTime(2027, 1, 5, 0, 0);
            m->entries.back().CalcNextEvent(&built);
            // The chain is a copy, so the stored entry stays at its first due time while 64 steps
            // yield references, 19,200 over all entries.
            CVH_CM_SchedConfig chain = m->entries.back();
            for (int k = 0; k < 64; ++k) {
                TIMEDATE next;
                chain.GetNextEvent(&next);
                m->references.push_back(next);
                chain.CalcNextEvent(&next);
            }
        }
        return m;
    }();
    return *mix;
}

void BM_CalcNextEvent(benchmark::State& state) {
    Mix& mix = TheMix();
    // Copied because CalcNextEvent moves an entry on; each call of the benchmark thus starts from
    // the same state.
    std::vector<CVH_CM_SchedConfig> entries = mix.entries;
    size_t i = 0;
    for (auto _ : state) {
        CVH_CM_SchedConfig& entry = entries[i++ % entries.size()];
        TIMEDATE due;
        entry.GetNextEvent(&due);
        entry.CalcNextEvent(&due);
        benchmark::DoNotOptimize(entry);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcNextEvent);

void BM_LocalTimeConversion(benchmark::State& state) {
    const std::vector<TIMEDATE>& references = TheMix().references;
    size_t i = 0;
    for (auto _ : state) {
        TIME local{};
        local.GM = references[i++ % references.size()];
        benchmark::DoNotOptimize(TimeGMToLocal(&local));
        benchmark::DoNotOptimize(local);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalTimeConversion);

} // namespace

BENCHPERF_MAIN({"schedcalc.next_event_vs_local_time", "BM_CalcNextEvent", "BM_LocalTimeConversion", "-"});
