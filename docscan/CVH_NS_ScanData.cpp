// The per-object record: reset between objects, and the storage it owns freed with it.
#include "CVH_NS_ScanData.h"

#include <cstdlib>
#include "notesrt/osmem.h"

// Lets one record serve object after object: Reset clears the findings and calls FreeStorage,
// which nulls what it releases and so can run repeatedly. The block stack lives separately: it is
// allocated at construction, grows through PushBlock, survives Reset and is freed in the
// destructor.
CVH_NS_ScanData::CVH_NS_ScanData(WORD wKind) : m_wKind(wKind) {
    ResetBlockStack();
}

CVH_NS_ScanData::~CVH_NS_ScanData() {
    FreeStorage();
    std::free(m_pStack);
}

void CVH_NS_ScanData::FreeStorage() {
    if (m_hMemory != NULLHANDLE) {
        // A set m_pMemory is the sign that the handle is still locked, and the lock has to go
        // before the handle is freed.
        if (m_pMemory != nullptr)
            OSUnlockObject(m_hMemory);
        OSMemFree(m_hMemory);
    }
    m_hMemory = NULLHANDLE;
    m_pMemory = nullptr;
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

void CVH_NS_ScanData::Reset() {
    m_strScanPath.Empty();
    m_strVirusName.Empty();
    m_strFirstVirusName.Empty();
    m_strInnerPath.Empty();
    m_strVirusInnerPath.Empty();
    m_strEngineFullName.Empty();
    m_strEngineFileName.Empty();
    m_wVirusType = m_wVirusVariant = 0;
    m_dwOpened = m_dwNotScanned = m_dwCorrupt = m_dwCleaned = m_dwRemaining = 0;
    m_dwMacrosFound = m_dwMacrosDeleted = 0;
    m_bMacrosPresent = m_bRepairRequested = m_bRepairPending = m_bTimeOut = 0;
    m_dwEventValue1036 = m_dwEventValue1042 = 0;
    FreeStorage();
    m_bMemoryObject = m_bModified = m_bEmptied = m_bPreOpened = 0;
    m_dwInitialSize = m_dwSize = m_dwPosition = 0;
    m_dwScanStatus = VH_STATUS_NOTHING;
    m_dwNotScannedReason = VH_NOTSCANNED_NONE;
}

void CVH_NS_ScanData::ResetBlockStack() {
    if (m_pStack == nullptr) {
        m_pStack = static_cast<CVH_NS_BlockEntry*>(std::calloc(1, sizeof(CVH_NS_BlockEntry)));
        m_wStackCapacity = m_pStack != nullptr ? 1 : 0;
    }
    m_wStackDepth = 0;
}

BOOL CVH_NS_ScanData::PushBlock(WORD wEndSignature, DWORD dwCopy) {
    if (m_wStackDepth == m_wStackCapacity) {
        // Capacity doubles from 1 up to 0x8000, which still fits a WORD. One more doubling would
        // wrap to 0, so a push onto a full stack of 32,768 entries is refused.
        if (m_wStackCapacity >= 0x7FFF)
            return FALSE;
        WORD wNew = static_cast<WORD>(m_wStackCapacity == 0 ? 1 : m_wStackCapacity * 2);
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // valid and still owned by m_pStack.
        auto* pNew =
            static_cast<CVH_NS_BlockEntry*>(std::realloc(m_pStack, wNew * sizeof(CVH_NS_BlockEntry)));
        if (pNew == nullptr)
            return FALSE;
        m_pStack = pNew;
        m_wStackCapacity = wNew;
    }
    m_pStack[m_wStackDepth++] = CVH_NS_BlockEntry{wEndSignature, dwCopy};
    return TRUE;
}
