// Reporting one anti-spam log document: event first, then the mark.
#include "CVH_RP_Notify.h"

#include <memory>
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "notesrt/nsfdata.h"

// Takes a log document out of the unprocessed selection by changing its items and saving it, and
// on a managed server does so only after its events were sent. An early return skips Update, so
// the item changes made so far are not saved. CVH_RP_SendHealth separately remembers whether the
// last send failed.
STATUS MarkSpamRecordReported(CVH_UT_Note& note) {
    if (STATUS status = note.DeleteItem(CVH_UT_String("UnprocessedRecord")); status != NOERROR)
        return status;
    CVH_UT_String strForm("LogEntry");
    CVH_UT_String* values[] = {&strForm};
    auto pItem =
        std::make_unique<CVH_UT_Item>(note.GetNoteHandle(), CVH_UT_String("Form"), values, 1, ITEM_SUMMARY);
    if (STATUS status = note.AppendItem(pItem.get()); status != NOERROR)
        return status; // not saved: the document stays unprocessed
    pItem.release();   // the note owns it now
    return note.Update(0);
}

STATUS NotifySpamRecord(CVH_UT_Note& note, BOOL bManaged, const std::function<int()>& sendEvents,
                        BOOL* pbSent) {
    *pbSent = TRUE;
    // Without management sendEvents is not called at all, and *pbSent stays TRUE because no send
    // failed.
    if (bManaged && sendEvents() != 0) {
        *pbSent = FALSE;
        return NOERROR;
    }
    return MarkSpamRecordReported(note);
}

std::optional<std::string> CVH_RP_SendHealth::Record(bool bSent) {
    // Only a change of state gives a line: the results sent, failed, failed, sent give none, the
    // failure line, none, the recovery line.
    if (bSent == !m_bFailing)
        return std::nullopt;
    m_bFailing = !bSent;
    return m_bFailing
               ? "Reporter (ZBX): management events cannot be sent; the records wait for the event library"
               : "Reporter (ZBX): management events are sent again";
}
