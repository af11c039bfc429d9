// Schedule tests in a pinned zone (Central Europe, with its summer time): local times as text, and
// entries with their times placed on a build day.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#include "notesrt/ostime.h"
#include "configtask/Include/CVH_CM_SchedConfig.h"

namespace schedtest {

class PinnedZone : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        m_bHadTz = tz != nullptr;
        m_strTz = tz ? tz : "";
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (m_bHadTz)
            setenv("TZ", m_strTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool m_bHadTz = false;
    std::string m_strTz;
};

// "YYYY-MM-DD HH:MM" in local time.
inline TIMEDATE Local(const std::string& strText) {
    TIME t{};
    std::sscanf(strText.c_str(), "%d-%d-%d %d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute);
    EXPECT_FALSE(TimeLocalToGM(&t)) << strText;
    return t.GM;
}

// "YYYY-MM-DD HH:MM", "never" for the maximum, "zero" for a single time's end.
inline std::string Text(const TIMEDATE& t) {
    TIMEDATE max;
    TimeConstant(TIMEDATE_MAXIMUM, &max);
    if (TimeDateCompare(&t, &max) == 0)
        return "never";
    if (t.Innards[0] == 0 && t.Innards[1] == 0)
        return "zero";
    TIME local{};
    local.GM = t;
    if (TimeGMToLocal(&local))
        return "?";
    char sz[32];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02d %02d:%02d", local.year, local.month, local.day, local.hour,
                  local.minute);
    return sz;
}

// A time or a range ("HH:MM"); a range whose end is not after its start ends the next day.
struct Record {
    const char* pszStart;
    const char* pszEnd = nullptr;
};

inline std::vector<TIMEDATE_PAIR> OnDay(const std::string& strDay, const std::vector<Record>& records) {
    std::vector<TIMEDATE_PAIR> list;
    for (const Record& r : records) {
        TIMEDATE_PAIR pair{Local(strDay + " " + r.pszStart), TIMEDATE{}};
        if (r.pszEnd != nullptr) {
            pair.Upper = Local(strDay + " " + r.pszEnd);
            if (TimeDateCompare(&pair.Upper, &pair.Lower) <= 0)
                TimeDateAdjustLocal(&pair.Upper, 0, 1);
        }
        list.push_back(pair);
    }
    return list;
}

// An entry of note 0x20FA built at pszBuilt ("YYYY-MM-DD HH:MM"), its times on that day.
inline CVH_CM_SchedConfig MakeEntry(WORD wKind, const std::vector<int>& days,
                                    const std::vector<Record>& times, double dInterval,
                                    const char* pszRunOnce, const char* pszBuilt,
                                    CVH_CM_SchedConsole* pConsole) {
    WORD marks[CM_SCHED_DAY_MARKS] = {};
    for (int d : days)
        marks[d] = 1;
    const std::string strBuilt(pszBuilt);
    CVH_CM_SchedConfig entry(1, 0, 0x20FA, '1', wKind, marks, OnDay(strBuilt.substr(0, 10), times),
                             pszRunOnce != nullptr ? Local(pszRunOnce) : TIMEDATE{}, dInterval, pConsole);
    const TIMEDATE built = Local(strBuilt);
    entry.CalcNextEvent(&built);
    return entry;
}

// The next event, then each one calculated from the one before: n texts.
inline std::vector<std::string> Chain(CVH_CM_SchedConfig& entry, size_t n) {
    std::vector<std::string> texts;
    TIMEDATE next;
    entry.GetNextEvent(&next);
    for (size_t i = 0; i < n; ++i) {
        texts.push_back(Text(next));
        const TIMEDATE reference = next;
        entry.CalcNextEvent(&reference);
        entry.GetNextEvent(&next);
    }
    return texts;
}

} // namespace schedtest
