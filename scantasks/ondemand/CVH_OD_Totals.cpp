/*
 * Adds up the reports of scanned notes in one OD_TOTALS, with a mutex held around each access so
 * that several threads can add while another takes a copy through Get. StartJob clears the whole
 * structure, while StartDatabase clears it but carries the job's note count over. Since
 * StartDatabase also wipes the selected and scheduled counts, SetSelected and CountScheduled must
 * follow it for the same database.
 */
#include "CVH_OD_Totals.h"

// The findings of a note: what the job reports as its exceptions.
namespace {

DWORD Exceptions(const SCAN_STATISTICS& r) {
    return r.dwDetections + r.dwOLEDetections + r.dwContentHits + r.dwScriptHits + r.dwFormulaHits +
           r.dwBlockHits;
}

} // namespace

void CVH_OD_Totals::ScanComplete(const SCAN_STATISTICS& r) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    OD_TOTALS& t = m_Totals;
    t.dwAttachments += r.dwAttachments;
    t.dwFilesScanned += r.dwFilesScanned;
    t.dwCleaned += r.dwCleaned;
    t.dwRemaining += r.dwRemaining;
    t.dwDetections += r.dwDetections;
    t.dwOLEObjects += r.dwOLEObjects;
    t.dwOLEScanned += r.dwOLEScanned;
    t.dwOLECleaned += r.dwOLECleaned;
    t.dwOLERemaining += r.dwOLERemaining;
    t.dwOLEDetections += r.dwOLEDetections;
    t.dwContentHits += r.dwContentHits;
    t.dwScriptHits += r.dwScriptHits;
    t.dwFormulaHits += r.dwFormulaHits;
    t.dwMacrosFound += r.dwMacrosFound;
    t.dwBlockHits += r.dwBlockHits;
    // Computed afresh from the sums above, so it has to stay below them: 2 detections so far and a
    // note with 1 block hit give 3.
    t.dwDatabaseExceptions = t.dwDetections + t.dwOLEDetections + t.dwContentHits + t.dwScriptHits +
                             t.dwFormulaHits + t.dwBlockHits;
    t.dwExceptions += Exceptions(r);
    ++t.dwJobNotes;
    ++t.dwDatabaseNotes;
}

void CVH_OD_Totals::StartDatabase() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Saved first, because the next assignment resets this count with the others.
    const DWORD dwJobNotes = m_Totals.dwJobNotes;
    m_Totals = OD_TOTALS{};
    m_Totals.dwJobNotes = dwJobNotes;
}

void CVH_OD_Totals::StartJob() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Totals = OD_TOTALS{};
}

void CVH_OD_Totals::CountScheduled() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Totals.dwScheduled;
}

void CVH_OD_Totals::SetSelected(DWORD dwSelected) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Totals.dwSelected = dwSelected;
}

OD_TOTALS CVH_OD_Totals::Get() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Totals;
}
