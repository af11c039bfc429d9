// The Home document's counters as events 4651.
#include "CVH_RP_HomeCounters.h"

#include "CVH_RP_SpamEvent.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ViewFolder.h"

namespace {

// A number item's first value; FALSE (with the status) when it is absent or no number.
BOOL ReadCounter(CVH_UT_Note& note, const char* pszItem, double* pdValue, STATUS* pStatus) {
    CVH_UT_Item item;
    *pStatus = note.GetItem(CVH_UT_String(pszItem), item, VH_ITEMS_NUMBER);
    if (*pStatus != NOERROR)
        return FALSE;
    *pdValue = item.GetNumber(0);
    return TRUE;
}

CVH_UT_String Upper(CVH_UT_String str) {
    str.MakeUpper();
    return str;
}

} // namespace

CVH_RP_CounterSends SendHomeCounterEvents(CVH_RP_Alvend* pAlvend, DBHANDLE hConfigDb,
                                          const CVH_UT_String& strAction, const CVH_UT_String& strIdName) {
    CVH_RP_CounterSends result;
    CVH_UT_ViewFolder view;
    if (view.Open(hConfigDb, CVH_UT_String("Home"), 0) != NOERROR)
        return result;
    // A zero note id means the view has no document; like a view that does not open, it returns 0
    // events and no console status.
    const NOTEID homeId = view.GetFirstNoteID();
    if (homeId == 0)
        return result;
    CVH_UT_Note note;
    if (note.Open(hConfigDb, homeId, 0) != NOERROR ||
        note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) != NOERROR)
        return result;

    CVH_UT_Item managing;
    if (STATUS status = note.GetItem(CVH_UT_String("ManagingServer"), managing, VH_ITEMS_TEXT);
        status != NOERROR) {
        // Unlike the failures above, a missing ManagingServer is handed to the caller as a status
        // to print.
        result.consoleStatus = status;
        return result;
    }
    // Both names are compared as upper-cased copies, so "Mail1/Org" and "MAIL1/ORG" count as the
    // same server.
    if (Upper(managing.GetText(0)) != Upper(strIdName))
        return result; // another server's totals

    double dActionCount = 0;
    STATUS status = NOERROR;
    const auto counter = CounterOfAction(strAction);
    // An unknown action or an unreadable action counter only skips the first event; its status is
    // overwritten by the next read and never reported.
    const BOOL bActionCounter = counter && ReadCounter(note, counter->pszItem, &dActionCount, &status);
    double dScanned = 0;
    // This read comes before either send, so without the scanned total the action's counter is not
    // sent either.
    if (!ReadCounter(note, RP_SCANNED_COUNTER.pszItem, &dScanned, &status)) {
        result.consoleStatus = status;
        return result;
    }
    if (bActionCounter && dActionCount > 0 && SendCounterEvent(pAlvend, counter->pszName, dActionCount) == 0)
        ++result.wSent;
    // The scanned total goes out even when it is 0, whereas the action's counter must be above 0.
    if (SendCounterEvent(pAlvend, RP_SCANNED_COUNTER.pszName, dScanned) == 0)
        ++result.wSent;
    return result;
}
