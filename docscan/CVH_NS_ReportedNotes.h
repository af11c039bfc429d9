// The notes of this process that could not be read for their scan and were reported: a note that
// fails at every retry gets its console line and log document once, not once per retry.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

class CVH_NS_ReportedNotes {
  public:
    explicit CVH_NS_ReportedNotes(size_t uLimit) : m_uLimit(uLimit) {}

    // TRUE when this version of the note (its database, note id, UNID and last change) is met for the
    // first time since it was remembered; the oldest is forgotten once the limit is reached.
    BOOL FirstReport(const std::string& strDatabase, NOTEID noteId, const UNID& rUnid,
                     const TIMEDATE& rModified);

    // The one memory of the process.
    static CVH_NS_ReportedNotes& Process();

  private:
    std::mutex m_Lock;
    size_t m_uLimit;
    std::deque<std::string> m_Order;
    std::unordered_set<std::string> m_Keys;
};
