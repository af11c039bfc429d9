// Marking one anti-spam log document reported.  On a managed server the mark waits for the event:
// a document whose event was not handed on stays unprocessed for a later probe, so a missing or
// failing event library loses nothing.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include "notesrt/global.h"

class CVH_UT_Note;

// Removes UnprocessedRecord, writes Form "LogEntry" and saves the note.
STATUS MarkSpamRecordReported(CVH_UT_Note& note);

// On a managed server sends the record's events first (sendEvents gives the 4650 send's result) and
// marks the note only when that was 0; elsewhere marks it at once.  *pbSent tells whether a send
// failed (FALSE) and left the note as it was; the result is the marking's.
STATUS NotifySpamRecord(CVH_UT_Note& note, BOOL bManaged, const std::function<int()>& sendEvents,
                        BOOL* pbSent);

// Tells when event sends start failing and when they work again: one console line each, not one
// per record.
class CVH_RP_SendHealth {
  public:
    // The line to write for this send's result, if any.
    std::optional<std::string> Record(bool bSent);
    bool IsFailing() const { return m_bFailing; }

  private:
    bool m_bFailing = false;
};
