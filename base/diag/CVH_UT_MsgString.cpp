// The message object: finds messages.drv through notes.ini, reads the program's and the common part
// under the named file mutex, and asks the runtime for the texts of its own statuses.
#include "CVH_UT_MsgString.h"

#include <new>
#include "notesrt/nstatus.h"
#include "CVH_UT_Messages.h"
#include "CVH_UT_Mutex.h"
#include "CVH_UT_Session.h"
#include "CVH_UT_Status.h"
#include "vhDebug.h"

namespace {

// Serves message texts from two readers on the same file, one for the program's section and one
// for the common section, and from the runtime for its own statuses. The constructor runs the
// whole set-up in order: directory, program code, file mutex, readers, then the preload if caching
// was asked for. Each step that fails leaves its code in m_iStatus, and GetMessage reads nothing
// unless that is MSGFILE_VALID. Access to the readers takes the file mutex first, if there is one,
// and m_ReaderLock second.
constexpr const char kConstructor[] = "CVH_UT_MsgString::CVH_UT_MsgString";
constexpr UINT kTextBuffer = 256;

struct ProgramEntry {
    WORD wFlag;
    WORD wCode;
    DWORD dwCacheSize; // number of message numbers of the program: 0 to this - 1 are preloaded
};

// The order matters: Init takes the first entry whose flag is set, so the entries must stay sorted
// by flag value for the lowest flag to win.
const ProgramEntry kPrograms[] = {
    {VH_MSG_PROG_OA, MSGFILE_CODE_OA, 0x377F}, {VH_MSG_PROG_OD, MSGFILE_CODE_OD, 0x3798},
    {VH_MSG_PROG_CM, MSGFILE_CODE_CM, 0x37A3}, {VH_MSG_PROG_AU, MSGFILE_CODE_AU, 0x37D2},
    {VH_MSG_PROG_EA, MSGFILE_CODE_EA, 0x3790}, {VH_MSG_PROG_RP, MSGFILE_CODE_RP, 0x3796},
};

// The first letter sits in the low byte: MSGFILE_CODE_OA is 0x414F, which gives 0x4F 'O' and then
// 0x41 'A'. The constructor puts "M" in front, so that program's mutex is called "MOA".
CVH_UT_String CodeLetters(WORD wCode) {
    char szCode[3] = {(char)(wCode & 0xFF), (char)(wCode >> 8), '\0'};
    return CVH_UT_String(szCode);
}

} // namespace

// The status keeps its initial value, MSGFILE_VALID, so it is the null m_Messages that makes
// GetMessage return an empty string.
CVH_UT_MsgString::CVH_UT_MsgString() {}

CVH_UT_MsgString::CVH_UT_MsgString(WORD wProgramFlags, BOOL bCacheProgramTexts, BOOL bLoadCommonTexts) {
    m_wProgramFlags = wProgramFlags;
    m_bCacheProgramTexts = bCacheProgramTexts;
    m_bLoadCommon = bLoadCommonTexts;

    CVH_UT_String strDirectory;
    BOOL bSet = CVH_UT_Session::GetEnvironmentString(CVH_UT_String(MSGSTRING_COMMON_PATH_VAR), &strDirectory);
    // A variable that is set but empty counts as missing, since the path would otherwise become
    // "/messages.drv" in the root directory.
    if (!bSet || strDirectory.IsEmpty()) {
        m_iStatus = MSGSTRING_NO_COMMON_PATH;
        TraceFailure(m_iStatus);
        return;
    }
    m_strDirectory = strDirectory;
    m_strDirectory.ToForwardSlashes();
    m_strPath = m_strDirectory + "/" + MSGSTRING_FILE_NAME;
    m_iStatus = MSGFILE_VALID;
    // Also sets m_wProgramCode, which the mutex name and the program's reader need below.
    m_iCacheSize = Init();
    if (m_iCacheSize == 0) {
        // Without a known program there is no section to read.
        m_iStatus = MSGFILE_NO_PROGRAM;
        TraceFailure(m_iStatus);
        return;
    }

    // With neither caching nor common texts no mutex is made, and reads are then serialised only
    // between the threads of this process, by m_ReaderLock.
    if (m_bCacheProgramTexts || m_bLoadCommon) {
        try {
            // The mutex class reports failure by throwing a bare DWORD, which the bad_alloc
            // handler further down would not catch. Returning here leaves both readers null.
            m_pFileMutex = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("M") + CodeLetters(m_wProgramCode),
                                                          MSGSTRING_MUTEX_WAIT);
        } catch (DWORD dwThrown) {
            vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s Unable to create the file mutex (0x%X)", kConstructor,
                    (unsigned)dwThrown);
            m_iStatus = MSGSTRING_NO_FILE_MUTEX;
            return;
        }
    }
    if (m_bLoadCommon) {
        m_iCommonCacheSize = MSGSTRING_COMMON_CACHE_SIZE;
    }

    try {
        if (m_bCacheProgramTexts) {
            // The cast to WORD loses nothing, as the sizes in kPrograms all fit in 16 bits.
            m_Messages =
                std::make_unique<CVH_UT_Messages>(m_strPath, m_wProgramCode, (WORD)m_iCacheSize, FALSE);
            if (m_bLoadCommon) {
                m_CommonMessages = std::make_unique<CVH_UT_Messages>(m_strPath, MSGFILE_CODE_UT,
                                                                     (WORD)m_iCommonCacheSize, FALSE);
            }
            m_iStatus = m_Messages->GetStatus();
            // When both readers failed, the status of the common one is kept.
            if (m_CommonMessages && m_CommonMessages->GetStatus() != MSGFILE_VALID) {
                m_iStatus = m_CommonMessages->GetStatus();
            }
            if (m_iStatus == MSGFILE_VALID) {
                // A preload that fails leaves its own failure status in place.
                PreLoadCache();
            }
        } else {
            // The program's reader gets a cache size of 0 here, and this branch never calls
            // PreLoadCache.
            m_Messages = std::make_unique<CVH_UT_Messages>(m_strPath, m_wProgramCode, (WORD)0, FALSE);
            m_iStatus = m_Messages->GetStatus();
            if (m_iStatus == MSGFILE_VALID && m_bLoadCommon) {
                m_CommonMessages = std::make_unique<CVH_UT_Messages>(m_strPath, MSGFILE_CODE_UT,
                                                                     (WORD)m_iCommonCacheSize, FALSE);
                // The common part must be usable too, or its texts would come out empty.
                m_iStatus = m_CommonMessages->GetStatus();
            }
        }
    } catch (const std::bad_alloc&) {
        // The program's reader may already exist if the common one could not be allocated; the
        // status still keeps GetMessage from using it.
        m_iStatus = MSGSTRING_NO_MEMORY;
    }
    if (m_iStatus != MSGFILE_VALID) {
        TraceFailure(m_iStatus);
    }
}

CVH_UT_MsgString::~CVH_UT_MsgString() {
    // Runs before the members are destroyed, so the trace facility drops its pointer while the
    // readers and locks still exist.
    vhForgetTraceMsgString(this);
}

DWORD CVH_UT_MsgString::Init() {
    // With flags 0x06 the entry for 0x02 matches first: the code becomes MSGFILE_CODE_OD and the
    // result is 0x3798. With no known flag, m_wProgramCode is left as it was.
    for (const ProgramEntry& entry : kPrograms) {
        if (m_wProgramFlags & entry.wFlag) {
            m_wProgramCode = entry.wCode;
            return entry.dwCacheSize;
        }
    }
    return 0;
}

BOOL CVH_UT_MsgString::PreLoadCache() {
    DWORD dwProgramSize = Init();
    // Besides reporting the bad flags, this keeps the "size - 1" below from wrapping round.
    if (dwProgramSize == 0) {
        m_iStatus = MSGFILE_NO_PROGRAM;
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "CVH_UT_MsgString::PreLoadCache Invalid program flags 0x%X",
                (unsigned)m_wProgramFlags);
        return FALSE;
    }
    if (!m_Messages) {
        return FALSE;
    }
    try {
        if (m_pFileMutex) {
            // Taken before m_ReaderLock, as in ReadText. Keep the same order in both, or two
            // threads could each hold one lock and wait for the other.
            m_pFileMutex->Lock();
        }
    } catch (DWORD dwThrown) {
        m_iStatus = MSGSTRING_NO_FILE_MUTEX;
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR,
                "CVH_UT_MsgString::PreLoadCache Unable to lock the file mutex (0x%X)", (unsigned)dwThrown);
        return FALSE;
    }
    {
        // The block ends the guard's life before the file mutex is released, so the locks are
        // given back in reverse order.
        std::lock_guard<std::mutex> guard(m_ReaderLock);
        if (m_CommonMessages) {
            m_CommonMessages->PreLoad(0, (WORD)(MSGSTRING_COMMON_CACHE_SIZE - 1));
        }
        // The last number is included: a size of 0x377F loads 0 to 0x377E.
        m_Messages->PreLoad(0, (WORD)(dwProgramSize - 1));
    }
    if (m_pFileMutex) {
        m_pFileMutex->Unlock();
    }
    return TRUE;
}

// pReader must not be null; GetMessage checks both readers before calling.
CVH_UT_String CVH_UT_MsgString::ReadText(CVH_UT_Messages* pReader, STATUS status) {
    CVH_UT_String strText;
    if (m_pFileMutex) {
        // Stands outside the try block on purpose: if the lock is not obtained the exception goes
        // to the caller, and there is nothing to unlock.
        m_pFileMutex->Lock();
    }
    try {
        std::lock_guard<std::mutex> guard(m_ReaderLock);
        pReader->GetMessage(&strText, status);
    } catch (...) {
        if (m_pFileMutex) {
            // The guard is already released at this point. An exception from Unlock is swallowed
            // so that the original one is what the caller gets.
            try {
                m_pFileMutex->Unlock();
            } catch (...) {
            }
        }
        throw;
    }
    if (m_pFileMutex) {
        m_pFileMutex->Unlock();
    }
    return strText;
}

CVH_UT_String CVH_UT_MsgString::GetMessage(STATUS status) {
    // Both tests are needed: a default-constructed object has a valid status but no reader, and a
    // failed one may have a reader but no valid status.
    if (!m_Messages || m_iStatus != MSGFILE_VALID) {
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR,
                "CVH_UT_MsgString::GetMessage no message texts (status %d) for %u", m_iStatus,
                (unsigned)status);
        return CVH_UT_String();
    }
    CVH_UT_String strText;
    switch (vhStatusTextSource(status)) {
    case VH_TEXT_COMMON:
        if (!m_CommonMessages) {
            vhTrace(CVH_UT_MSGSTRING, DBG_ERROR,
                    "CVH_UT_MsgString::GetMessage common texts not loaded for %u", (unsigned)status);
            return CVH_UT_String();
        }
        strText = ReadText(m_CommonMessages.get(), status);
        break;
    case VH_TEXT_TASK:
        strText = ReadText(m_Messages.get(), status);
        break;
    case VH_TEXT_NOTES: {
        // The text is loaded straight into the string's own buffer, whose size is passed on to
        // bound the copy. If no buffer is given, strText stays empty and the blank-text warning
        // below applies.
        char* pszBuffer = strText.GetLMBCSBuffer(kTextBuffer);
        if (pszBuffer != nullptr) {
            OSLoadString(NULLHANDLE, status, pszBuffer, (WORD)kTextBuffer);
            strText.ReleaseLMBCSBuffer();
        }
        break;
    }
    }
    if (strText.IsEmpty()) {
        vhTrace(CVH_UT_MSGSTRING, DBG_WARNING, "CVH_UT_MsgString::GetMessage text of %u is blank",
                (unsigned)status);
        return CVH_UT_String();
    }
    return strText;
}

void CVH_UT_MsgString::TraceFailure(int iStatus) {
    // Kept in a named variable so that the pointer from GetNative does not come from a temporary.
    // When the directory setting is missing this is just "/", but that case does not print it.
    CVH_UT_String strDirectory = m_strDirectory + "/";
    const char* pszDirectory = strDirectory.GetNative();
    switch (iStatus) {
    case MSGFILE_CANNOT_OPEN:
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s Unable to open %s%s", kConstructor, pszDirectory,
                MSGSTRING_FILE_NAME);
        break;
    case MSGFILE_BAD_BANNER:
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s Invalid signiture in %s%s", kConstructor, pszDirectory,
                MSGSTRING_FILE_NAME);
        break;
    case MSGFILE_NO_PROGRAM:
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s Program %u not found in %s%s", kConstructor,
                (unsigned)m_wProgramCode, pszDirectory, MSGSTRING_FILE_NAME);
        break;
    case MSGFILE_BAD_CHECKSUM:
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s Invalid checksum in %s%s", kConstructor, pszDirectory,
                MSGSTRING_FILE_NAME);
        break;
    case MSGSTRING_NO_MEMORY:
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s Unable to allocate memory", kConstructor);
        break;
    case MSGSTRING_NO_COMMON_PATH:
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s notes.ini %s is not set", kConstructor,
                MSGSTRING_COMMON_PATH_VAR);
        break;
    default:
        vhTrace(CVH_UT_MSGSTRING, DBG_ERROR, "%s Undefined error", kConstructor);
        break;
    }
}
