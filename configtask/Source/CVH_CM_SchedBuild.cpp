// The schedule entry of one configuration document: its items read by the document's form, the
// times of day placed on today's date, and the entry filed with its first next event.
#include "configtask/Include/CVH_CM_TaskScheduler.h"

#include <cerrno>
#include <cstdlib>
#include "notesrt/nsfdata.h"
#include "notesrt/ostime.h"
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The schedule items of one kind of document.
struct ScheduleItems {
    // Only a text starting with '1' gives an entry.
    const char* pszEnabled;
    // The first character of this item is the kind of schedule, compared with the CM_SCHED
    // constants.
    const char* pszKind;
    const char* pszWeekdays;
    // On-demand and auto-update documents keep both sorts of day in one item, so its numbers mean
    // 1 to 7 or 1 to 31 depending on the kind.
    const char* pszMonthDays;
    const char* pszTimes;
    // In a server document this is the complete moment to run. In the other two it gives only the
    // date, and the time of day comes from pszTimes.
    const char* pszRunOnce;
    // Read only if at least one of the times is a range.
    const char* pszInterval;
};
constexpr ScheduleItems kServerDocItems = {"US_Enabled",       "US_Schedule",   "US_DaysOfWeek",
                                           "US_DaysOfMonth",   "US_TimesToRun", "US_RunOnceOn",
                                           "US_RepeatInterval"};
constexpr ScheduleItems kOnDemandItems = {"OD_ConfigStatus", "ScheduleType", "ScheduleDays",
                                          "ScheduleDays",    "ScheduleTime", "ScheduleDate",
                                          "ScheduleInterval"};
constexpr ScheduleItems kAutoUpdateItems = {"AU_ConfigStatus", "ScheduleType", "ScheduleDays",
                                            "ScheduleDays",    "ScheduleTime", "ScheduleDate",
                                            "ScheduleInterval"};

constexpr int kDayMinutes = 24 * 60;

// An item of another type, such as text, counts as having no times.
BOOL IsTimeItem(const CVH_UT_Item& item) {
    return item.m_wDataType == TYPE_TIME || item.m_wDataType == TYPE_TIME_RANGE;
}

// A whole decimal number, or -1.
long DayNumber(const CVH_UT_String& strValue) {
    CVH_UT_String strCopy(strValue);
    const char* psz = strCopy.GetNative();
    if (psz == nullptr || *psz == 0)
        return -1;
    char* pEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would spoil
    // a good number. "12 " gives 12; "12a" and an empty text give -1.
    errno = 0;
    const long l = std::strtol(psz, &pEnd, 10);
    while (*pEnd == ' ')
        ++pEnd;
    return errno == 0 && *pEnd == 0 ? l : -1;
}

// The time of day of the value on the date of `day`; TRUE on failure.
BOOL OnDate(const TIME& day, const TIMEDATE& value, TIME* pOut) {
    TIME of{};
    of.GM = value;
    if (TimeGMToLocal(&of))
        return TRUE;
    *pOut = day;
    // Only the time of day is taken from the value; its own date is dropped. 14:30 stored under
    // some old date becomes 14:30 on the date of day.
    pOut->hour = of.hour;
    pOut->minute = of.minute;
    pOut->second = of.second;
    pOut->hundredth = 0;
    // Copied from day above, the flag would carry that moment's summer time into the conversion of
    // another hour.
    pOut->dst = 0;
    return TimeLocalToGM(pOut);
}

// Seconds are ignored, and a failed conversion counts as no match.
BOOL ShowsHourAndMinute(const TIMEDATE& t, int nHour, int nMinute) {
    TIME local{};
    local.GM = t;
    return !TimeGMToLocal(&local) && local.hour == nHour && local.minute == nMinute;
}

// The first of start, start + 1 minute, ... whose local hour and minute are the end's; TRUE on
// failure.  The wall-clock difference is tried first, and an hour either side of it for a change
// of summer time in between.
BOOL RangeEnd(const TIME& start, const TIMEDATE& value, TIMEDATE* pEnd) {
    TIME end{};
    end.GM = value;
    if (TimeGMToLocal(&end))
        return TRUE;
    // Adding a day before the remainder handles ranges over midnight: 22:00 to 06:00 is 360 - 1320
    // + 1440 = 480 minutes. Equal times give 0.
    const int nWall =
        ((end.hour * 60 + end.minute) - (start.hour * 60 + start.minute) + kDayMinutes) % kDayMinutes;
    // For 480 the tries are 420, 480 and 540 minutes. On an ordinary day 480 fits; if the clock
    // goes forward an hour within the range 420 does, and if it goes back 540 does.
    for (int nMinutes : {nWall - 60, nWall, nWall + 60}) {
        TIMEDATE t = start.GM;
        // A range shorter than an hour makes the first try negative, which would put the end
        // before the start. A failed adjustment here only moves on to the next try.
        if (nMinutes < 0 || TimeDateAdjustLocal(&t, nMinutes, 0) != NOERROR)
            continue;
        if (ShowsHourAndMinute(t, end.hour, end.minute)) {
            *pEnd = t;
            return FALSE;
        }
    }
    // Steps through a day and an hour minute by minute, for clock changes the three tries do not
    // cover, such as one of half an hour. Here a failed adjustment ends the search.
    for (int nMinutes = 0; nMinutes <= kDayMinutes + 60; ++nMinutes) {
        TIMEDATE t = start.GM;
        const STATUS status = TimeDateAdjustLocal(&t, nMinutes, 0);
        if (status != NOERROR) {
            vhTraceStatus(CVH_CM_SCHEDULER, status);
            return TRUE;
        }
        if (ShowsHourAndMinute(t, end.hour, end.minute)) {
            *pEnd = t;
            return FALSE;
        }
    }
    return TRUE;
}

} // namespace

// Files at most one entry and only appends: an older entry of the same note is not looked for.
// NOERROR does not mean that an entry was filed, as a disabled document, one without usable days
// or times, or a failed conversion returns it too. Other results are a missing note or an item
// that could not be read.
STATUS CVH_CM_TaskScheduler::BuildSchedConfig(CVH_UT_Note* pNote, TIMEDATE Now) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_Scheduler::BuildSchedConfig");
    if (pNote == nullptr)
        return VHERR_MISSING_ARGUMENT;
    // Reads the item; a missing one is said on the console (but for bQuiet) and is the result.
    auto read = [&](const char* pszItem, CVH_UT_Item& item, BOOL bQuiet = FALSE) -> STATUS {
        const STATUS status = pNote->GetItem(CVH_UT_String(pszItem), item, VH_ITEMS_ANY);
        if (status != NOERROR && !bQuiet)
            Console(CM_MissingItemLine(m_pMessages, pszItem));
        return status;
    };

    CVH_UT_Item form;
    if (STATUS status = read("Form", form); status != NOERROR)
        return status;
    const CVH_UT_String strForm = form.GetText(VH_ITEM_ALL_ENTRIES);
    const DWORD dwServerDoc = strForm == "ServerDoc" ? 1 : 0;
    const DWORD dwScan = strForm == "ODSConfig" ? 1 : 0;
    // Any form other than ServerDoc and ODSConfig is read with the auto-update items; no form is
    // refused here.
    const ScheduleItems& names = dwServerDoc ? kServerDocItems : dwScan ? kOnDemandItems : kAutoUpdateItems;

    CVH_UT_Item enabled;
    // A server document without this item is passed over with no console line, but the status is
    // still returned.
    if (STATUS status = read(names.pszEnabled, enabled, dwServerDoc); status != NOERROR)
        return status;
    CVH_UT_String strText = enabled.GetText(VH_ITEM_ALL_ENTRIES);
    if (strText.IsEmpty() || strText.GetNative()[0] != '1')
        return NOERROR;

    CVH_UT_Item kind;
    if (STATUS status = read(names.pszKind, kind); status != NOERROR)
        return status;
    strText = kind.GetText(VH_ITEM_ALL_ENTRIES);
    // The cast to BYTE keeps a character above 127 from being sign-extended into a large WORD. An
    // empty text gives 0.
    const WORD wKind = strText.IsEmpty() ? 0 : static_cast<BYTE>(strText.GetNative()[0]);
    // Startup schedules are filed only while m_dwStartup is set, so reading such a document later
    // does not run it.
    if (wKind == CM_SCHED_STARTUP && m_dwStartup.load() == 0)
        return NOERROR;

    // Indexed by the day number itself, so element 0 stays unused and day 31 needs at least 32
    // elements.
    WORD days[CM_SCHED_DAY_MARKS] = {};
    if (wKind == CM_SCHED_WEEKLY || wKind == CM_SCHED_MONTHLY) {
        const BOOL bWeekly = wKind == CM_SCHED_WEEKLY;
        CVH_UT_Item item;
        if (STATUS status = read(bWeekly ? names.pszWeekdays : names.pszMonthDays, item); status != NOERROR)
            return status;
        const long lLast = bWeekly ? 7 : 31;
        BOOL bMarked = FALSE;
        const WORD wValues = item.GetNumEntries();
        // Reads at most 7 or 31 values and stops at an empty one. For a weekly schedule "2", "9",
        // "4" marks days 2 and 4; 9 is out of range and skipped, which also keeps the index inside
        // the array.
        for (WORD w = 0; w < wValues && w < lLast; ++w) {
            const CVH_UT_String strDay = item.GetText(w);
            if (strDay.IsEmpty())
                break;
            const long lDay = DayNumber(strDay);
            if (lDay >= 1 && lDay <= lLast) {
                days[lDay] = 1;
                bMarked = TRUE;
            }
        }
        if (!bMarked)
            return NOERROR;
    }

    TIME today{};
    today.GM = Now;
    std::vector<TIMEDATE_PAIR> timeList;
    // Startup needs no time of day, and a run-once server document has it in its own item; all
    // other kinds must have at least one time.
    if (wKind != CM_SCHED_STARTUP && !(wKind == CM_SCHED_ONCE && dwServerDoc)) {
        CVH_UT_Item item;
        if (STATUS status = read(names.pszTimes, item); status != NOERROR)
            return status;
        const WORD wValues = IsTimeItem(item) ? item.GetNumEntries() : 0;
        if (wValues == 0)
            return NOERROR;
        // Fills the local fields of today, from which OnDate takes the date.
        if (TimeGMToLocal(&today)) {
            ConversionFailed();
            return NOERROR;
        }
        for (WORD w = 0; w < wValues; ++w) {
            const TIMEDATE_PAIR value = item.GetTimeDateRange(w);
            TIME start{};
            TIMEDATE_PAIR record{};
            // A single time has a zero Upper, and its record keeps it so; the interval step below
            // tells ranges by the same test.
            const BOOL bRange = value.Upper.Innards[0] != 0 || value.Upper.Innards[1] != 0;
            // OnDate must come first, because RangeEnd counts from the start it fills in. With
            // 22:00 to 06:00, the start falls on today and the end on tomorrow.
            if (OnDate(today, value.Lower, &start) ||
                (bRange && RangeEnd(start, value.Upper, &record.Upper))) {
                // One time that cannot be converted drops the whole document, not just that time.
                ConversionFailed();
                return NOERROR;
            }
            record.Lower = start.GM;
            timeList.push_back(record);
        }
    }

    TIMEDATE runOnce{};
    if (wKind == CM_SCHED_ONCE && dwServerDoc) {
        CVH_UT_Item item;
        if (STATUS status = read(names.pszRunOnce, item); status != NOERROR)
            return status;
        runOnce = item.GetTimeDateRange(0).Lower;
    } else if (wKind == CM_SCHED_ONCE) {
        // The date is combined with one time of day, so with two or more times no entry is made.
        if (timeList.size() != 1)
            return NOERROR;
        CVH_UT_Item item;
        if (STATUS status = read(names.pszRunOnce, item); status != NOERROR)
            return status;
        TIME date{}, at{};
        date.GM = item.GetTimeDateRange(0).Lower;
        // The time was already placed on today's date above; OnDate takes only its hour, minute
        // and second and moves them to the chosen date.
        if (!IsTimeItem(item) || TimeGMToLocal(&date) || OnDate(date, timeList.front().Lower, &at)) {
            ConversionFailed();
            return NOERROR;
        }
        runOnce = at.GM;
        // The time now lives in runOnce. Left in the list, it would be handed to the entry as a
        // daily time as well.
        timeList.clear();
    } else if (wKind == CM_SCHED_STARTUP) {
        // A startup schedule is due at the moment it is read.
        runOnce = Now;
    }

    double dInterval = 0;
    for (const TIMEDATE_PAIR& record : timeList) {
        // Single times need no interval. The first range found reads it, and that one value serves
        // all ranges of the document.
        if (record.Upper.Innards[0] == 0 && record.Upper.Innards[1] == 0)
            continue;
        CVH_UT_Item item;
        if (STATUS status = read(names.pszInterval, item); status != NOERROR)
            return status;
        // The interval may be stored as a number or as text; text that does not start with a
        // number gives 0.
        dInterval = item.m_wDataType == TYPE_NUMBER || item.m_wDataType == TYPE_NUMBER_RANGE
                        ? item.GetNumber(0)
                        : std::strtod(CVH_UT_String(item.GetText(0)).GetNative(), nullptr);
        break;
    }

    auto pConfig = std::make_unique<CVH_CM_SchedConfig>(dwScan, dwServerDoc, pNote->GetNoteID(), '1', wKind,
                                                        days, std::move(timeList), runOnce, dInterval, this);
    // Worked out before the lock is taken, so the lock is held only for the append and no other
    // thread finds an entry without its next event.
    pConfig->CalcNextEvent(&Now);
    std::lock_guard<std::mutex> lock(m_Lock);
    // The list takes over ownership; pConfig is empty afterwards.
    m_Entries.push_back(Entry{std::move(pConfig)});
    return NOERROR;
}
