// When a schedule entry next comes due: once, at start-up, or on marked weekdays or days of the
// month at single times and in ranges repeated at an interval.
#include "configtask/Include/CVH_CM_SchedConfig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include "notesrt/ostime.h"
#include "notesrt/nstatus.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/vhDebug.h"

namespace {

TIMEDATE Maximum() {
    TIMEDATE t;
    TimeConstant(TIMEDATE_MAXIMUM, &t);
    return t;
}

BOOL IsZero(const TIMEDATE& t) {
    return t.Innards[0] == 0 && t.Innards[1] == 0;
}

BOOL Before(const TIMEDATE& a, const TIMEDATE& b) {
    return TimeDateCompare(&a, &b) < 0;
}

BOOL IsMaximum(const TIMEDATE& t) {
    const TIMEDATE max = Maximum();
    return TimeDateCompare(&t, &max) >= 0;
}

// Days since 1970-01-01 of the local date.
int DayNumber(const TIME& local) {
    const std::chrono::year_month_day date{std::chrono::year{local.year},
                                           std::chrono::month{static_cast<unsigned>(local.month)},
                                           std::chrono::day{static_cast<unsigned>(local.day)}};
    return static_cast<int>(std::chrono::sys_days{date}.time_since_epoch().count());
}

BOOL IsLeapYear(int nYear) {
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int DaysInMonth(int nYear, int nMonth) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : kDays[nMonth - 1];
}

int SecondsOfDay(const TIMEDATE& t) {
    TIME local{};
    local.GM = t;
    return TimeGMToLocal(&local) ? -1 : local.hour * 3600 + local.minute * 60 + local.second;
}

WORD WholeMinutes(double dInterval) {
    // NaN and values outside a WORD fail this test as well.
    if (!(dInterval >= 0 && dInterval < 65536))
        return 0;
    return static_cast<WORD>(std::trunc(dInterval));
}

} // namespace

CVH_CM_SchedConfig::CVH_CM_SchedConfig(DWORD dwScanFlag, DWORD dwServerDocFlag, NOTEID NoteID, WORD wEnabled,
                                       WORD wKind, const WORD* pwDays, std::vector<TIMEDATE_PAIR> timeList,
                                       TIMEDATE RunOnce, double dInterval, CVH_CM_SchedConsole* pConsole)
    : m_dwScanFlag(dwScanFlag), m_dwServerDocFlag(dwServerDocFlag), m_NoteID(NoteID), m_wEnabled(wEnabled),
      m_wKind(wKind), m_TimeList(std::move(timeList)), m_RunOnce(RunOnce),
      m_wInterval(WholeMinutes(dInterval)), m_NextEvent(Maximum()), m_pConsole(pConsole) {
    vhTrace(CVH_CM_SCHEDULER, DBG_IN, "%s", "CVH_CM_SchedConfig::CVH_CM_SchedConfig");
    vhTrace(CVH_CM_SCHEDULER, DBG_CTOR, "%s", "CVH_CM_SchedConfig::CVH_CM_SchedConfig");
    const WORD wLast = wKind == CM_SCHED_WEEKLY ? 7 : wKind == CM_SCHED_MONTHLY ? 31 : 0;
    for (WORD w = 1; pwDays != nullptr && w <= wLast; ++w)
        m_wDays[w] = pwDays[w];
    for (const TIMEDATE_PAIR& record : m_TimeList)
        m_TimesOfDay.emplace_back(SecondsOfDay(record.Lower),
                                  IsZero(record.Upper) ? -1 : SecondsOfDay(record.Upper));
    vhTrace(CVH_CM_SCHEDULER, DBG_OUT, "%s", "CVH_CM_SchedConfig::CVH_CM_SchedConfig");
}

void CVH_CM_SchedConfig::CalcNextEvent(const TIMEDATE* pReference) {
    CVH_UT_TraceScope trace(CVH_CM_SCHEDULER, "CVH_CM_SchedConfig::CalcNextEvent");
    m_NextEvent = Maximum();
    if (m_wKind == CM_SCHED_ONCE || m_wKind == CM_SCHED_STARTUP) {
        if (m_dwFired == 0 && !Before(m_RunOnce, *pReference)) {
            m_NextEvent = m_RunOnce;
            m_dwFired = 1;
        } else if (m_dwFired == 1) {
            m_dwFired = 0; // it has come due once: never again
        }
        return;
    }
    if (m_wKind != CM_SCHED_WEEKLY && m_wKind != CM_SCHED_MONTHLY)
        return;
    TIME local{};
    local.GM = *pReference;
    const BOOL bLocal = !TimeGMToLocal(&local);
    if (!bLocal && m_pConsole != nullptr)
        m_pConsole->ConversionFailed();
    if (bLocal)
        CalcWithinDay(*pReference);
    if (IsMaximum(m_NextEvent))
        MoveToNextMarkedDay(*pReference, bLocal ? &local : nullptr);
}

BOOL CVH_CM_SchedConfig::GetListDay(TIME* pDay) const {
    for (const TIMEDATE_PAIR& record : m_TimeList) {
        if (IsMaximum(record.Lower))
            continue; // merged away
        pDay->GM = record.Lower;
        return !TimeGMToLocal(pDay);
    }
    return FALSE;
}

void CVH_CM_SchedConfig::CalcWithinDay(const TIMEDATE& reference) {
    // The day the times were placed on decides, not the reference's: a range begun on a marked
    // day runs on past midnight into a day that is not marked.
    TIME day{};
    if (!GetListDay(&day) || m_wDays[m_wKind == CM_SCHED_WEEKLY ? day.weekday : day.day] == 0)
        return;
    MergeRanges();
    BOOL bSingle = FALSE, bLive = FALSE;
    TIMEDATE single{}, rangeStart{}, rangeEnd{};
    auto takeSingle = [&](const TIMEDATE& t) {
        if (Before(reference, t) && (!bSingle || Before(t, single))) {
            single = t;
            bSingle = TRUE;
        }
        if (bSingle)
            m_NextEvent = single;
    };
    for (const TIMEDATE_PAIR& record : m_TimeList) {
        const TIMEDATE& a = record.Lower;
        const TIMEDATE& b = record.Upper;
        // A range without an interval has no repeats: it is a single time at its start.
        if (IsZero(b) || m_wInterval == 0) {
            takeSingle(a);
            continue;
        }
        if (bSingle && !Before(single, reference) && !Before(a, single))
            continue;
        if (bSingle && !Before(single, a) && !Before(b, single) && !Before(reference, a) &&
            !Before(single, reference))
            continue;
        if (Before(reference, b)) {
            if (!bLive || Before(b, rangeEnd)) {
                rangeStart = a;
                rangeEnd = b;
            }
            bLive = TRUE;
        }
    }
    if (!bLive)
        return;
    if (NextTimeInRange(&reference, &rangeStart, &rangeEnd, m_wInterval))
        return;
    m_NextEvent = Maximum();
    if (!bSingle || Before(single, reference))
        return;
    m_NextEvent = single;
    for (const TIMEDATE_PAIR& record : m_TimeList) {
        const TIMEDATE& a = record.Lower;
        if (!IsZero(record.Upper) && !Before(single, a) && Before(reference, a) && Before(a, m_NextEvent))
            m_NextEvent = a;
    }
}

int CVH_CM_SchedConfig::DaysToNextMarkedDay(int nYear, int nMonth, int nDay, int nWeekday) const {
    if (m_wKind == CM_SCHED_WEEKLY) {
        for (int n = 1; n <= 7; ++n)
            if (m_wDays[(nWeekday - 1 + n) % 7 + 1] != 0)
                return n;
        return 0;
    }
    for (int n = 1; n <= CM_SCHED_MONTHLY_SPAN; ++n) {
        if (++nDay > DaysInMonth(nYear, nMonth)) {
            nDay = 1;
            if (++nMonth > 12) {
                nMonth = 1;
                ++nYear;
            }
        }
        if (m_wDays[nDay] != 0)
            return n;
    }
    return 0;
}

int CVH_CM_SchedConfig::NextMarkedDay(int nFrom) const {
    const std::chrono::sys_days from{std::chrono::days{nFrom}};
    const std::chrono::year_month_day date{from};
    const int nWeekday = static_cast<int>(std::chrono::weekday{from}.c_encoding()) + 1;
    int nDays = DaysToNextMarkedDay(static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
                                    static_cast<int>(unsigned(date.day())), nWeekday);
    if (nDays == 0) {
        if (m_pConsole != nullptr)
            m_pConsole->NoMarkedDay();
        nDays = 1;
    }
    return nFrom + nDays;
}

void CVH_CM_SchedConfig::MoveToNextMarkedDay(const TIMEDATE& reference, const TIME* pToday) {
    // The reference's own day, not the clock's: a clock that jumped must not carry the times onto
    // a day the schedule does not mark.  Without its local time the entry is never due.
    if (pToday == nullptr) {
        if (m_pConsole != nullptr)
            m_pConsole->ConversionFailed();
        return;
    }
    const int nToday = DayNumber(*pToday);
    TIME listDay{};
    int nListDay = GetListDay(&listDay) ? DayNumber(listDay) : nToday;
    // After a range across midnight the reference lies a day after the list's: the reference's
    // own day may then be the next marked one, where only the times after the reference count.
    int nTarget = NextMarkedDay(std::max(nListDay, nToday - 1));
    MoveListByDays(nTarget - nListDay);
    if (nTarget == nToday) {
        CalcWithinDay(reference);
        if (!IsMaximum(m_NextEvent))
            return;
        nListDay = nTarget;
        nTarget = NextMarkedDay(nTarget);
        MoveListByDays(nTarget - nListDay);
    }
}

void CVH_CM_SchedConfig::MoveListByDays(int nDays) {
    m_NextEvent = Maximum();
    BOOL bAny = FALSE;
    for (size_t i = 0; i < m_TimeList.size(); ++i) {
        TIMEDATE_PAIR& record = m_TimeList[i];
        if (IsMaximum(record.Lower))
            continue; // merged away
        TIMEDATE_PAIR moved = record;
        STATUS status = MoveByDays(&moved.Lower, nDays, m_TimesOfDay[i].first);
        if (status == NOERROR && !IsZero(moved.Upper))
            status = MoveByDays(&moved.Upper, nDays, m_TimesOfDay[i].second);
        if (status != NOERROR) {
            vhTraceStatus(CVH_CM_SCHEDULER, status);
            continue;
        }
        record = moved;
        if (!bAny || Before(record.Lower, m_NextEvent))
            m_NextEvent = record.Lower;
        bAny = TRUE;
    }
}

STATUS CVH_CM_SchedConfig::MoveByDays(TIMEDATE* pTime, int nDays, int nSecondsOfDay) {
    if (nSecondsOfDay < 0)
        return TimeDateAdjustLocal(pTime, 0, nDays);
    // The date moved on, at the time of day it was built with: 02:30 that a change to summer time
    // made 03:30 is 02:30 again on the days after.
    TIME local{};
    local.GM = *pTime;
    if (TimeGMToLocal(&local))
        return ERR_TIME_CONV;
    local.day += nDays;
    local.hour = nSecondsOfDay / 3600;
    local.minute = nSecondsOfDay / 60 % 60;
    local.second = nSecondsOfDay % 60;
    if (TimeLocalToGM(&local))
        return ERR_TIME_CONV;
    *pTime = local.GM;
    return NOERROR;
}

void CVH_CM_SchedConfig::MergeRanges() {
    const TIMEDATE max = Maximum();
    for (size_t i = 0; i < m_TimeList.size(); ++i) {
        TIMEDATE_PAIR& first = m_TimeList[i];
        if (IsZero(first.Upper))
            continue;
        const TIMEDATE a = first.Lower;
        const TIMEDATE b = first.Upper; // read once: this step extends by the ranges inside it
        for (size_t j = 0; j < m_TimeList.size(); ++j) {
            TIMEDATE_PAIR& second = m_TimeList[j];
            if (j == i || IsZero(second.Upper) || !Before(a, second.Lower) || !Before(second.Lower, b))
                continue;
            if (Before(b, second.Upper)) {
                first.Upper = second.Upper;
                m_TimesOfDay[i].second = m_TimesOfDay[j].second;
            }
            second.Lower = second.Upper = max;
        }
    }
}

BOOL CVH_CM_SchedConfig::NextTimeInRange(const TIMEDATE* pReference, const TIMEDATE* pStart,
                                         const TIMEDATE* pEnd, WORD wInterval) {
    if (!Before(*pReference, *pEnd) || wInterval == 0)
        return FALSE;
    TIMEDATE t = *pStart;
    if (!Before(*pReference, t)) {
        // The first repeat after the reference, computed rather than stepped to.
        const LONG lStep = LONG(wInterval) * 60;
        const LONG lSteps = TimeDateDifference(pReference, pStart) / lStep + 1;
        const long long llSeconds = static_cast<long long>(lSteps) * lStep;
        const TIMEDATE max = Maximum();
        if (llSeconds > 0x7FFFFFFF) {
            vhTraceStatus(CVH_CM_SCHEDULER, ERR_TIME_CONV);
            return FALSE;
        }
        TimeDateAdjust(&t, static_cast<LONG>(llSeconds));
        if (TimeDateCompare(&t, &max) >= 0) {
            vhTraceStatus(CVH_CM_SCHEDULER, ERR_TIME_CONV);
            return FALSE;
        }
    }
    if (Before(*pEnd, t))
        return FALSE;
    m_NextEvent = t;
    return TRUE;
}
