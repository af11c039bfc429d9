// The state of one object that a scanning session shows the engine: its names, the engine's findings
// and counters, the storage the engine reads and writes (a memory block or a temporary file) and the
// object's scan status.
#pragma once
#include <cstdio>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

// Object kinds.
enum : WORD {
    VH_OBJ_OLE = 1,
    VH_OBJ_RICHTEXT = 2,
    VH_OBJ_FILE = 3,
    VH_OBJ_ENCRYPTED_MAIL = 4,
    VH_OBJ_BLOCKED = 5,
    VH_OBJ_CONTENT = 6,
    VH_OBJ_DESIGN = 7,
    VH_OBJ_SCRIPT = 8,
    VH_OBJ_FORMULA = 9,
    VH_OBJ_MIME_HTML = 10,
    VH_OBJ_MIME_FILE = 11,
    VH_OBJ_NOTE = 12, // the note as a whole, when its items could not be read
};

// SCAN_STATUS of an object.
typedef DWORD SCAN_STATUS;
enum : DWORD {
    VH_STATUS_NOTHING = 0,
    VH_STATUS_CLEANED = 1,
    VH_STATUS_QUARANTINED = 2,
    VH_STATUS_NOT_SCANNED = 3,
    VH_STATUS_DELETED = 4,
    VH_STATUS_NOT_CLEANED = 5,
    VH_STATUS_REPORTED = 6,
};

// EXCEPTIONTYPE: the kind of a finding.
typedef DWORD EXCEPTIONTYPE;
enum : DWORD {
    VH_EXC_VIRUS = 0,
    VH_EXC_SUSPICIOUS = 1,
    VH_EXC_SCRIPT = 2,
    VH_EXC_FORMULA = 3,
    VH_EXC_CONTENT = 4,
    VH_EXC_SIZE = 5,
    VH_EXC_NUMBER = 6,
    VH_EXC_ENCRYPTED = 7,
    VH_EXC_MACROS = 8,
    VH_EXC_TIMEOUT = 9,
};

// Not-scanned reasons.
enum : DWORD {
    VH_NOTSCANNED_PASSWORD = 1,
    VH_NOTSCANNED_UNSCANNABLE = 2,
    VH_NOTSCANNED_CORRUPT = 3,
    VH_NOTSCANNED_NONE = 4,
};

// One entry of the rich-text walk's record stack.
struct CVH_NS_BlockEntry {
    WORD wEndSignature;
    DWORD dwCopy;
};

class CVH_NS_ScanData {
  public:
    explicit CVH_NS_ScanData(WORD wKind = VH_OBJ_FILE);
    ~CVH_NS_ScanData();
    CVH_NS_ScanData(const CVH_NS_ScanData&) = delete;
    CVH_NS_ScanData& operator=(const CVH_NS_ScanData&) = delete;

    // Empties the per-scan state and frees the storage; names given by the caller, the rich-text state,
    // the scan time and the exception kind stay.
    void Reset();
    // Frees the memory copy (unlocking it first) and closes the temporary file.
    void FreeStorage();

    // Record stack of the rich-text walk.
    void ResetBlockStack();
    BOOL PushBlock(WORD wEndSignature, DWORD dwCopy);

    DWORD m_dwNotScannedReason = VH_NOTSCANNED_NONE;
    WORD m_wKind;
    CVH_UT_String m_strSourceName;
    CVH_UT_String m_strObjectName;
    CVH_UT_String m_strOLEDescription;
    CVH_UT_String m_strOLEObjectName;
    CVH_UT_String m_strOLEFieldName;
    CVH_UT_String m_strOLEClassName;
    CVH_UT_String m_strOLETemplateName;
    CVH_UT_String m_strScanPath;
    CVH_UT_String m_strVirusName;
    CVH_UT_String m_strFirstVirusName;
    CVH_UT_String m_strInnerPath;
    CVH_UT_String m_strVirusInnerPath;
    WORD m_wVirusType = 0;
    WORD m_wVirusVariant = 0;
    // Counters.
    DWORD m_dwOpened = 0;
    DWORD m_dwNotScanned = 0;
    DWORD m_dwCorrupt = 0;
    DWORD m_dwCleaned = 0;
    DWORD m_dwRemaining = 0;
    DWORD m_dwMacrosFound = 0;
    DWORD m_dwMacrosDeleted = 0;
    DWORD m_bMacrosPresent = 0;
    DWORD m_bRepairRequested = 0;
    DWORD m_bRepairPending = 0;
    DWORD m_bTimeOut = 0;
    DWORD m_dwEventValue1036 = 0;
    DWORD m_dwEventValue1042 = 0;
    // I/O state.
    DWORD m_bMemoryObject = 0;
    DWORD m_bModified = 0;
    DWORD m_bEmptied = 0;
    DWORD m_bPreOpened = 0;
    DWORD m_dwInitialSize = 0;
    DWORD m_dwSize = 0;
    DWORD m_dwPosition = 0;
    CVH_UT_String m_strEngineFullName;
    CVH_UT_String m_strEngineFileName;
    DHANDLE m_hMemory = NULLHANDLE;
    BYTE* m_pMemory = nullptr;
    FILE* m_pFile = nullptr;
    SCAN_STATUS m_dwScanStatus = VH_STATUS_NOTHING;
    // Rich-text walk.
    BYTE* m_pOutput = nullptr;
    DWORD m_dwOutputLength = 0;
    WORD m_wStackCapacity = 0;
    WORD m_wStackDepth = 0;
    CVH_NS_BlockEntry* m_pStack = nullptr;
    DWORD m_bRichTextChanged = 0;
    TIMEDATE m_tdScanTime{};
    EXCEPTIONTYPE m_dwExceptionKind = VH_EXC_VIRUS;
};
