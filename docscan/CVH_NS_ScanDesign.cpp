// The design check: the items of a design note, their action records, formulas and LotusScript, handed
// to the banned-code checks.  Every length a record states is checked against the record and the value:
// a record that does not fit ends the walk, and code is cut to what lies inside its record.
#include <algorithm>
#include <cstring>
#include "CVH_NS_RecordWalk.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Note.h"
#include "notesrt/nsfdata.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"

namespace {

// Walks the items of the session's note and passes the code found in them to ScanScript or
// ScanFormula. Action items go through the record walk, which calls DesignRecord for the records
// it finds; text and formula items are handed over directly. The context built in ScanDesign
// carries the session into the static callbacks, and the m_Course switches decide which kinds of
// code are looked at.
constexpr WORD kNameBuffer = 256;

struct CVH_NS_DesignContext {
    CVH_NS_ScanData* pObject;
    CVH_NS_ScanSession* pSession;
    WORD wZero;
};

} // namespace

STATUS CVH_NS_ScanSession::ScanDesignCDBuffer(char* pBuffer, DWORD dwLength,
                                              CVH_NS_RecordCallback pfnCallback, void* pContext) {
    return WalkRecords(pBuffer, dwLength, pfnCallback, pContext);
}

STATUS CVH_NS_ScanSession::DumpActionLotusscript(char* pRecord, DWORD dwLength, void* pContext) {
    auto* pDesign = static_cast<CVH_NS_DesignContext*>(pContext);
    char* pCode = nullptr;
    DWORD dwCode = 0;
    // ActionCode sets the code pointer and length from the record, so both are used only after it
    // succeeds; an action without code is passed over.
    if (pDesign != nullptr && ActionCode(pRecord, VH_SIG_ACTION_LOTUSSCRIPT, dwLength, &pCode, &dwCode) &&
        dwCode != 0)
        pDesign->pSession->ScanScript(pCode, dwCode);
    return NOERROR;
}

STATUS CVH_NS_ScanSession::DesignRecord(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext) {
    auto* pDesign = static_cast<CVH_NS_DesignContext*>(pContext);
    CVH_NS_ScanSession* pSession = pDesign->pSession;
    char* pCode = nullptr;
    DWORD dwCode = 0;
    // Two record signatures carry formulas, and the one actually met is passed on so that
    // ActionCode reads the matching layout.
    if ((wSignature == VH_SIG_ACTION_FORMULA || wSignature == VH_SIG_ACTION_FORMULA_ONLY) &&
        pSession->m_Course.bScanFormulas) {
        if (ActionCode(pRecord, wSignature, dwLength, &pCode, &dwCode))
            pSession->ScanFormula(pCode, static_cast<WORD>(dwCode));
    } else if (wSignature == VH_SIG_ACTION_LOTUSSCRIPT && pSession->m_Course.bScanScripts) {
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
        // A value starts with a WORD holding its data type, which is skipped. Requiring more than
        // two bytes leaves at least one byte of data and keeps the unsigned subtraction below from
        // wrapping.
        if (pValue != nullptr && dwValue > sizeof(WORD)) {
            char* pData = pValue + sizeof(WORD);
            DWORD dwData = dwValue - sizeof(WORD);
            if (wType == TYPE_ACTION) {
                ScanDesignCDBuffer(pData, dwData, DesignRecord, &context);
            } else if (wType == TYPE_TEXT && m_Course.bScanScripts) {
                char szName[kNameBuffer] = {};
                WORD wName = 0;
                NSFItemQuery(hNote, bidItem, szName, sizeof szName, &wName, nullptr, nullptr, nullptr,
                             nullptr);
                // Only text items whose names begin with "$$" are treated as script; the length
                // test comes first so that both characters are known to be part of the name.
                if (wName >= 2 && szName[0] == '$' && szName[1] == '$')
                    ScanScript(pData, dwData);
            } else if (wType == TYPE_FORMULA && m_Course.bScanFormulas) {
                // The length is capped before it is narrowed: 65,536 bytes would otherwise become
                // 0, whereas here the first 65,535 are checked.
                ScanFormula(pData, static_cast<WORD>(std::min<DWORD>(dwData, MAXWORD)));
            }
        }
        // The value is unlocked before the next item is asked for, since that call overwrites
        // bidValue.
        if (pValue != nullptr)
            OSUnlockBlock(bidValue);
        status = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwValue);
    }
    return NOERROR;
}
