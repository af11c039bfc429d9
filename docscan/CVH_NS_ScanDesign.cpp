// The design check: the items of a design note, their action records, formulas and LotusScript, handed
// to the banned-code checks.  Every length a record states is checked against the record and the value:
// a record that does not fit ends the walk, and code is cut to what lies inside its record.
#include <algorithm>
#include <cstring>
#include "CVH_NS_ScanSession.h"
#include "CVH_UT_Note.h"
#include "notesrt/nsfdata.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"

namespace {

constexpr WORD kFormulaAction = 0xFF84;
constexpr WORD kFormulaOnlyAction = 0xFF92;
constexpr WORD kScriptAction = 0xFF85;
constexpr DWORD kFormulaActionFixed = 10; // header, DWORD flags, WORD formula length
constexpr DWORD kScriptActionFixed = 12;  // header, DWORD flags, DWORD script length
constexpr STATUS kEndOfWalk = 0x604;
constexpr WORD kNameBuffer = 256;

struct CVH_NS_DesignContext {
    CVH_NS_ScanData* pObject;
    CVH_NS_ScanSession* pSession;
    WORD wZero;
};

WORD Word(const char* p) {
    WORD w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

DWORD Dword(const char* p) {
    DWORD dw = 0;
    std::memcpy(&dw, p, sizeof dw);
    return dw;
}

} // namespace

STATUS CVH_NS_ScanSession::ScanDesignCDBuffer(char* pBuffer, DWORD dwLength,
                                              CVH_NS_RecordCallback pfnCallback, void* pContext) {
    DWORD dwPosition = 0;
    while (pBuffer != nullptr && dwPosition < dwLength) {
        DWORD dwLeft = dwLength - dwPosition;
        const char* pRecord = pBuffer + dwPosition;
        if (dwLeft < sizeof(WORD))
            return NOERROR;
        WORD wSignature = Word(pRecord);
        BYTE bHigh = static_cast<BYTE>(wSignature >> 8);
        DWORD dwHeader = 0;
        DWORD dwRecord = 0;
        if (bHigh == 0) {
            dwHeader = sizeof(WORD) + sizeof(DWORD);
            if (dwLeft < dwHeader)
                return NOERROR;
            dwRecord = Dword(pRecord + sizeof(WORD));
        } else if (bHigh == 0xFF) {
            dwHeader = 2 * sizeof(WORD);
            if (dwLeft < dwHeader)
                return NOERROR;
            dwRecord = Word(pRecord + sizeof(WORD));
        } else {
            dwHeader = sizeof(WORD);
            dwRecord = bHigh;
            wSignature = static_cast<WORD>(wSignature & 0xFF);
        }
        if (dwRecord == 0)
            dwRecord = dwHeader;
        if (dwRecord < dwHeader || dwRecord > dwLeft)
            return NOERROR; // a record that does not fit ends the walk as the value's end would
        if (STATUS status = pfnCallback(pBuffer + dwPosition, wSignature, dwRecord, pContext);
            status != NOERROR)
            return status == kEndOfWalk ? NOERROR : status;
        dwPosition += dwRecord;
        dwPosition += dwPosition & 1;
    }
    return NOERROR;
}

STATUS CVH_NS_ScanSession::DumpActionLotusscript(char* pRecord, DWORD dwLength, void* pContext) {
    auto* pDesign = static_cast<CVH_NS_DesignContext*>(pContext);
    if (pDesign == nullptr || dwLength < kScriptActionFixed)
        return NOERROR;
    DWORD dwScript = std::min(Dword(pRecord + 8), dwLength - kScriptActionFixed);
    if (dwScript != 0)
        pDesign->pSession->ScanScript(pRecord + kScriptActionFixed, dwScript);
    return NOERROR;
}

STATUS CVH_NS_ScanSession::DesignRecord(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext) {
    auto* pDesign = static_cast<CVH_NS_DesignContext*>(pContext);
    CVH_NS_ScanSession* pSession = pDesign->pSession;
    if ((wSignature == kFormulaAction || wSignature == kFormulaOnlyAction) && pSession->m_bScanFormulas) {
        if (dwLength < kFormulaActionFixed)
            return NOERROR;
        DWORD dwFormula = std::min<DWORD>(Word(pRecord + 8), dwLength - kFormulaActionFixed);
        pSession->ScanFormula(pRecord + kFormulaActionFixed, static_cast<WORD>(dwFormula));
    } else if (wSignature == kScriptAction && pSession->m_bScanScripts) {
        DumpActionLotusscript(pRecord, dwLength, pContext);
    }
    return NOERROR;
}

STATUS CVH_NS_ScanSession::ScanDesign(CVH_NS_ScanData& rObject) {
    if (m_pNote == nullptr)
        return NOERROR;
    NOTEHANDLE hNote = m_pNote->GetNoteHandle();
    CVH_NS_DesignContext context{&rObject, this, 0};
    BLOCKID bidItem{};
    WORD wType = 0;
    BLOCKID bidValue{};
    DWORD dwValue = 0;
    STATUS status = NSFItemInfo(hNote, nullptr, 0, &bidItem, &wType, &bidValue, &dwValue);
    while (status == NOERROR) {
        char* pValue = OSLockBlock(char, bidValue);
        if (pValue != nullptr && dwValue > sizeof(WORD)) {
            char* pData = pValue + sizeof(WORD);
            DWORD dwData = dwValue - sizeof(WORD);
            if (wType == TYPE_ACTION) {
                ScanDesignCDBuffer(pData, dwData, DesignRecord, &context);
            } else if (wType == TYPE_TEXT && m_bScanScripts) {
                char szName[kNameBuffer] = {};
                WORD wName = 0;
                NSFItemQuery(hNote, bidItem, szName, sizeof szName, &wName, nullptr, nullptr, nullptr,
                             nullptr);
                if (wName >= 2 && szName[0] == '$' && szName[1] == '$')
                    ScanScript(pData, dwData);
            } else if (wType == TYPE_FORMULA && m_bScanFormulas) {
                ScanFormula(pData, static_cast<WORD>(std::min<DWORD>(dwData, MAXWORD)));
            }
        }
        if (pValue != nullptr)
            OSUnlockBlock(bidValue);
        status = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwValue);
    }
    return NOERROR;
}
