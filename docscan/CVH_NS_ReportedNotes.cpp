// The bounded memory of reported unread notes, one per process, behind a lock for the workers.
#include "CVH_NS_ReportedNotes.h"

#include <cstdio>

namespace {

// Enough for every note a run meets failing again and again; a note forgotten is reported once more.
constexpr size_t kProcessLimit = 4096;

} // namespace

BOOL CVH_NS_ReportedNotes::FirstReport(const std::string& strDatabase, NOTEID noteId, const UNID& rUnid,
                                       const TIMEDATE& rModified) {
    char szId[96];
    std::snprintf(szId, sizeof szId, "|%X|%08X%08X%08X%08X|%08X%08X", static_cast<unsigned>(noteId),
                  rUnid.File.Innards[1], rUnid.File.Innards[0], rUnid.Note.Innards[1], rUnid.Note.Innards[0],
                  rModified.Innards[1], rModified.Innards[0]);
    std::string strKey = strDatabase + szId;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Keys.insert(strKey).second)
        return FALSE;
    m_Order.push_back(std::move(strKey));
    if (m_Order.size() > m_uLimit) {
        m_Keys.erase(m_Order.front());
        m_Order.pop_front();
    }
    return TRUE;
}

CVH_NS_ReportedNotes& CVH_NS_ReportedNotes::Process() {
    static CVH_NS_ReportedNotes notes(kProcessLimit);
    return notes;
}
