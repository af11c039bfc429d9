// One schedule entry of the configuration manager's scheduler: an on-demand scan, an anti-virus
// update or the anti-spam rule update, with its days, times and ranges, and when it next comes due.
#pragma once
#include <vector>
#include "notesrt/global.h"
#include "notesrt/ostime.h"

inline constexpr WORD CM_SCHED_ONCE = '1';
inline constexpr WORD CM_SCHED_STARTUP = 'S';
inline constexpr WORD CM_SCHED_WEEKLY = 'W';
inline constexpr WORD CM_SCHED_MONTHLY = 'M';
inline constexpr WORD CM_SCHED_DAY_MARKS = 32;
// How far a monthly schedule looks for a day it marks that the coming months have.
inline constexpr int CM_SCHED_MONTHLY_SPAN = 366;

// Where the calculation's console lines go.
class CVH_CM_SchedConsole {
  public:
    virtual ~CVH_CM_SchedConsole() = default;
    // A time that cannot be converted to or from local time.
    virtual void ConversionFailed() = 0;
    // A monthly schedule whose marked days none of the coming days has.
    virtual void NoMarkedDay() = 0;
};

class CVH_CM_SchedConfig {
  public:
    // pwDays: CM_SCHED_DAY_MARKS marks indexed by day number (may be NULL for the run-once kinds).
    // The interval in minutes is truncated to whole minutes; one outside 0 to 65535 counts as 0.
    CVH_CM_SchedConfig(DWORD dwScanFlag, DWORD dwServerDocFlag, NOTEID NoteID, WORD wEnabled, WORD wKind,
                       const WORD* pwDays, std::vector<TIMEDATE_PAIR> timeList, TIMEDATE RunOnce,
                       double dInterval, CVH_CM_SchedConsole* pConsole);

    // Sets the next event from the reference time.
    void CalcNextEvent(const TIMEDATE* pReference);
    void GetNextEvent(TIMEDATE* pOut) const { *pOut = m_NextEvent; }
    // Joins ranges that start inside another range.
    void MergeRanges();
    // The first start + k * interval after the reference within the range; TRUE sets the next event.
    BOOL NextTimeInRange(const TIMEDATE* pReference, const TIMEDATE* pStart, const TIMEDATE* pEnd,
                         WORD wInterval);

    DWORD IsScan() const { return m_dwScanFlag; }
    DWORD IsServerDoc() const { return m_dwServerDocFlag; }
    NOTEID GetNoteID() const { return m_NoteID; }
    WORD GetKind() const { return m_wKind; }
    WORD GetInterval() const { return m_wInterval; }
    const std::vector<TIMEDATE_PAIR>& GetTimeList() const { return m_TimeList; }
    TIMEDATE GetRunOnce() const { return m_RunOnce; }
    WORD GetDayMark(WORD wDay) const { return wDay < CM_SCHED_DAY_MARKS ? m_wDays[wDay] : 0; }

  private:
    // Steps of CalcNextEvent for the weekly and monthly kinds: what the time list's day still holds
    // after the reference, and the move of the time list to the next marked day.
    void CalcWithinDay(const TIMEDATE& reference);
    void MoveToNextMarkedDay(const TIMEDATE& reference, const TIME* pToday);
    // The local date the time list's starts are on; FALSE without a start or its local time.
    BOOL GetListDay(TIME* pDay) const;
    // Moves every start and end of the list by local days; the next event becomes the earliest
    // start moved.
    void MoveListByDays(int nDays);
    // The day number (days since 1970-01-01) of the next marked date after the given one; one day
    // on, with the console line, when none is found.
    int NextMarkedDay(int nFrom) const;
    // Days from the local date to the next date it marks; 0 when none is found.
    int DaysToNextMarkedDay(int nYear, int nMonth, int nDay, int nWeekday) const;
    // Moves the time by local days onto its own time of day, which a day of a summer-time change
    // may have moved.
    static STATUS MoveByDays(TIMEDATE* pTime, int nDays, int nSecondsOfDay);

    DWORD m_dwScanFlag;
    DWORD m_dwServerDocFlag;
    NOTEID m_NoteID;
    WORD m_wEnabled;
    WORD m_wKind;
    std::vector<TIMEDATE_PAIR> m_TimeList;
    // Local seconds of the day of each record's start and end as built (-1: no end).
    std::vector<std::pair<int, int>> m_TimesOfDay;
    TIMEDATE m_RunOnce;
    WORD m_wInterval;
    WORD m_wDays[CM_SCHED_DAY_MARKS] = {};
    TIMEDATE m_NextEvent;
    DWORD m_dwFired = 0;
    CVH_CM_SchedConsole* m_pConsole;
};
