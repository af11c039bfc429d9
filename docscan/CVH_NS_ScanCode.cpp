// The banned-code checks: formulas and LotusScript line by line against the configured lists, the
// procedures of LotusScript source, and the findings and quarantine that a hit brings.
#include <cstring>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "CVH_NS_CodeLines.h"
#include "CVH_NS_ScanSession.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"

namespace {

constexpr STATUS kNoMemory = 0x107;
constexpr char kProcedureMarker[] = ":2:2";
constexpr char kProcedureEnd[] = "End Sub";

// A missing list gives an empty vector. A value without text becomes an empty entry, so the vector
// has as many entries as the list has values.
std::vector<std::string> Entries(CVH_CM_Item* pList) {
    std::vector<std::string> entries;
    for (WORD i = 0; pList != nullptr && i < pList->GetCount(); ++i) {
        CVH_UT_String* pValue = pList->GetTextValue(i);
        entries.emplace_back(pValue != nullptr && pValue->GetNative() != nullptr ? pValue->GetNative() : "");
    }
    return entries;
}

// The first place of the text within [from, end), or end.
const char* Search(const char* pFrom, const char* pEnd, const char* pszWhat) {
    size_t uWhat = std::strlen(pszWhat);
    // Checking the remaining length before memcmp keeps the read inside the range. A null start,
    // or a searched text longer than what remains, ends the loop, and the caller reads the
    // returned pEnd as "not found".
    for (const char* p = pFrom; p != nullptr && static_cast<size_t>(pEnd - p) >= uWhat; ++p)
        if (std::memcmp(p, pszWhat, uWhat) == 0)
            return p;
    return pEnd;
}

void TraceLine(size_t uLine, const std::string& strLine) {
    vhTrace(CVH_NS_SCANSESSION, DBG_SOURCECODE, "%4lu: %s", static_cast<unsigned long>(uLine + 1),
            strLine.c_str());
}

} // namespace

// Turns one hit into one finding. The quarantine runs before the logging, and a failure of either
// is kept as a flag on the session, so CheckCode still goes on to the next hit.
void CVH_NS_ScanSession::ReportCodeHit(const CVH_NS_CodeLines& lines, const std::string& strEntry,
                                       size_t uLine, BOOL bFormula) {
    CVH_NS_ScanData state(bFormula ? VH_OBJ_FORMULA : VH_OBJ_SCRIPT);
    OSCurrentTIMEDATE(&state.m_tdScanTime);
    state.m_dwExceptionKind = bFormula ? VH_EXC_FORMULA : VH_EXC_SCRIPT;
    if (!(bFormula ? m_Settings.bFormulaLogOnly : m_Settings.bScriptLogOnly)) {
        state.m_dwScanStatus = VH_STATUS_QUARANTINED;
        m_Course.bCleanWithoutCopy = 0;
        if (QuarantineOneNote(state) != NOERROR)
            m_Quarantine.bQuarantineUnavailable = 1;
    } else {
        state.m_dwScanStatus = VH_STATUS_REPORTED;
    }
    state.m_strVirusName = CVH_UT_String(strEntry.c_str());
    std::vector<BYTE> record = lines.SourceRecord(uLine);
    TraceLine(uLine, lines.Written(uLine));
    if (LogSourceExceptionData(state, record.data(), static_cast<DWORD>(record.size())) != NOERROR)
        m_Log.bLogFailed = 1;
}

// The result is 0 or 1 and not the number of hits: three hits in one procedure give three
// findings, but ScanScript raises dwScriptHits by one.
int CVH_NS_ScanSession::CheckCode(const CVH_NS_CodeLines& lines, BOOL bFormula) {
    std::vector<CVH_NS_CodeLines::Hit> hits =
        lines.Find(Entries(bFormula ? m_Settings.pBannedFormulas : m_Settings.pBannedScripts));
    for (const CVH_NS_CodeLines::Hit& hit : hits)
        ReportCodeHit(lines, hit.strEntry, hit.uLine, bFormula);
    return hits.empty() ? 0 : 1;
}

int CVH_NS_ScanSession::ScanFormula(const char* pFormula, WORD wLength) {
    if (m_Settings.pBannedFormulas == nullptr || wLength == 0 || pFormula == nullptr)
        return 0;
    CVH_UT_NotesMemory text;
    WORD wTextLength = 0;
    if (STATUS status = NSFFormulaDecompile(pFormula, wLength, FALSE, text.Out(), &wTextLength);
        status != NOERROR) {
        vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "The formula could not be turned into text %u", status);
        // A formula that cannot be turned into text gives the same result as one without a hit, so
        // the walk that called goes on with its next record.
        return 0;
    }
    // Declared after the memory it locks, so it is destroyed first and the lock ends before the
    // owner of the handle goes.
    CVH_UT_MemLock<const char> locked(text.Get());
    CVH_NS_CodeLines lines(CVH_NS_CodeLines::VH_CODE_FORMULA, locked.Get(),
                           locked.Get() != nullptr ? wTextLength : 0);
    for (size_t i = 0; i < lines.Count(); ++i) {
        TraceLine(i, lines.Written(i));
        TraceLine(i, lines.Worked(i));
    }
    return CheckCode(lines, TRUE);
}

// Needs a NUL-terminated text because strlen sets the length; ScanScript meets this by passing the
// c_str of its own copy.
int CVH_NS_ScanSession::ScanLotusScript(const char* pszText, DWORD /*dwLength*/) {
    if (m_Settings.pBannedScripts == nullptr || pszText == nullptr)
        return 0;
    CVH_NS_CodeLines lines(CVH_NS_CodeLines::VH_CODE_LOTUSSCRIPT, pszText, std::strlen(pszText));
    for (size_t i = 0; i < lines.Count(); ++i)
        TraceLine(i, lines.Written(i));
    return CheckCode(lines, FALSE);
}

// Cuts the source into procedures: find ":2:2", skip to the next line, take the text up to and
// including "End Sub", then search on from there. In "x:2:2\nSub Click\nEnd Sub\n" the checked
// piece is "Sub Click\nEnd Sub". The result tells nothing of hits, which show in the findings and
// in dwScriptHits.
WORD CVH_NS_ScanSession::ScanScript(const char* pText, DWORD dwLength) {
    if (pText == nullptr)
        return 0;
    const char* pEnd = pText + dwLength;
    const char* pMarker = Search(pText, pEnd, kProcedureMarker);
    while (pMarker != pEnd) {
        const char* pFeed = Search(pMarker, pEnd, "\n");
        // Without a line feed after the marker, or an "End Sub" after that, no complete procedure
        // is left and the scan ends normally.
        if (pFeed == pEnd)
            return 0;
        const char* pStart = pFeed + 1;
        const char* pStop = Search(pStart, pEnd, kProcedureEnd);
        if (pStop == pEnd)
            return 0;
        pStop += std::strlen(kProcedureEnd);
        std::string strProcedure;
        try {
            strProcedure.assign(pStart, pStop);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        // The test for "BindEvents" comes first, so a procedure that contains this text is not
        // matched against the list and adds no hit.
        if (strProcedure.find("BindEvents") == std::string::npos &&
            ScanLotusScript(strProcedure.c_str(), static_cast<DWORD>(strProcedure.size())))
            ++m_Statistics.dwScriptHits;
        pMarker = Search(pStop, pEnd, kProcedureMarker);
    }
    return 0;
}

STATUS CVH_NS_ScanSession::ScanAutoLaunch() {
    return NOERROR;
}
