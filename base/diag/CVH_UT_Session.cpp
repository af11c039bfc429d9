// The Notes session of a worker thread, names of the ID and the servers, the data directory and
// notes.ini.
#include "CVH_UT_Session.h"
#include "base/text/CVH_UT_NotesMemory.h"

#include <cstring>
#include "notesrt/init.h"
#include "notesrt/names.h"
#include "notesrt/osenv.h"
#include "notesrt/osmem.h"
#include "CVH_UT_Exception.h"
#include "CVH_UT_MsgString.h"
#include "vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Traces entry and exit of one operation.
class TraceScope {
  public:
    // Only the pointer is kept, so the name must outlive the scope; the methods below pass string
    // literals. The scope has to be a named local: an unnamed temporary would trace the exit
    // straight after the entry. The exit line is then written on each return path and also when an
    // exception leaves the method.
    explicit TraceScope(const char* pszName) : m_pszName(pszName) {
        vhTrace(CVH_UT_SESSION, DBG_IN, "%s", pszName);
    }
    ~TraceScope() { vhTrace(CVH_UT_SESSION, DBG_OUT, "%s", m_pszName); }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

  private:
    const char* m_pszName;
};

// The text goes in as an argument and not as the format, so a percent sign in it is printed as it
// stands.
void TraceFailure(const char* pszText) {
    vhTrace(CVH_UT_SESSION, DBG_VHERR, "%s", pszText);
}

// A Notes call that writes an LMBCS text of at most wSize bytes into the output's buffer.
template <typename Call>
STATUS FillFromNotes(CVH_UT_String* pstrOut, WORD wSize, const char* pszLockedText, Call call) {
    // The buffer belongs to the output string until ReleaseLMBCSBuffer, so the string must not be
    // used in between. wSize must be at least 1, because the last byte is written below.
    char* pBuffer = pstrOut->GetLMBCSBuffer(wSize);
    if (pBuffer == nullptr) {
        TraceFailure(pszLockedText);
        return VHERR_NULL_POINTER;
    }
    // A call that succeeds without writing anything leaves an empty text instead of what the
    // buffer held before.
    pBuffer[0] = 0;
    STATUS status = call(pBuffer, wSize);
    // A failed call may have written part of a text; the output is emptied so that the caller
    // never sees a fragment.
    if (status != NOERROR)
        pBuffer[0] = 0;
    // The terminator is forced before the release, so a text that fills the buffer still ends
    // inside it: with wSize 256 at most 255 bytes of text remain.
    pBuffer[wSize - 1] = 0;
    pstrOut->ReleaseLMBCSBuffer();
    return status;
}

// The text's LMBCS form, kept while the copy lives.
class LMBCSText {
  public:
    // The pointer is taken from the member copy, not from the argument, so it doesn't depend on
    // the caller's string. A null result becomes an empty text, which gives the C calls a valid
    // string in either case.
    explicit LMBCSText(const CVH_UT_String& str) : m_str(str) {
        const char* psz = m_str.GetLMBCS();
        m_psz = psz ? psz : "";
    }
    const char* c_str() const { return m_psz; }

  private:
    CVH_UT_String m_str;
    const char* m_psz;
};

// One entry of a server list block, converted from LMBCS.
CVH_UT_String ListEntry(const char* pEntry, WORD wLength) {
    // The entries in the block have no terminator of their own, so the length decides where the
    // text ends and the zero is added here. Without a buffer the entry comes back empty.
    CVH_UT_String strEntry;
    char* pBuffer = strEntry.GetLMBCSBuffer(wLength);
    if (pBuffer == nullptr)
        return strEntry;
    std::memcpy(pBuffer, pEntry, wLength);
    pBuffer[wLength] = 0;
    strEntry.ReleaseLMBCSBuffer();
    return strEntry;
}

} // namespace

BOOL CVH_UT_Session::ServerListHolds(const BYTE* pList, DWORD dwSize, const CVH_UT_String& strName) {
    CVH_UT_String strLowerName(strName);
    strLowerName.MakeLower();
    if (pList == nullptr || dwSize < sizeof(WORD))
        return FALSE;
    // The words are copied out bytewise because the block is only a byte pointer, with no promise
    // about its alignment.
    WORD wCount;
    std::memcpy(&wCount, pList, sizeof(WORD));
    // The texts start behind the count and all the lengths. With two names of 3 and 5 bytes,
    // dwText is 2 * (1 + 2) = 6, the texts lie at 6 and 9, and the block needs 14 bytes. A count
    // of 0 gives 2 and the loop doesn't run.
    DWORD dwText = sizeof(WORD) * (1 + static_cast<DWORD>(wCount));
    if (dwText > dwSize)
        return FALSE;
    for (WORD i = 0; i < wCount; ++i) {
        WORD wLength;
        std::memcpy(&wLength, pList + sizeof(WORD) * (1 + i), sizeof(WORD));
        // Checked before the text is read. An entry that ends exactly at dwSize is still accepted.
        if (dwText + wLength > dwSize)
            return FALSE; // a list that claims more than its block holds ends here
        CVH_UT_String strEntry = ListEntry(reinterpret_cast<const char*>(pList + dwText), wLength);
        strEntry.MakeLower();
        // The whole text is compared, so an abbreviated name doesn't match the canonical form of
        // the same name.
        if (strEntry == strLowerName)
            return TRUE;
        dwText += wLength;
    }
    return FALSE;
}

CVH_UT_Session::CVH_UT_Session() : m_bSessionStarted(FALSE), m_bThreadSession(FALSE) {
    vhTrace(CVH_UT_SESSION, DBG_CTOR, "CVH_UT_Session");
}

CVH_UT_Session::~CVH_UT_Session() {
    vhTrace(CVH_UT_SESSION, DBG_DTOR, "CVH_UT_Session");
    Term();
}

// The flags are set only after the runtime has accepted the thread, so after a failure Term has
// nothing to end. The runtime ties the session to the calling thread, so Term or the destructor
// must run on that same thread.
STATUS CVH_UT_Session::InitNotesThreadSession() {
    TraceScope scope("CVH_UT_Session::InitNotesThreadSession");
    STATUS status = NotesInitThread();
    if (status != NOERROR) {
        vhTraceStatus(CVH_UT_SESSION, status);
        return status;
    }
    m_bSessionStarted = TRUE;
    m_bThreadSession = TRUE;
    vhTrace(CVH_UT_SESSION, DBG_INFO, "Initialised Notes thread session");
    return NOERROR;
}

void CVH_UT_Session::Term() {
    TraceScope scope("CVH_UT_Session::Term");
    if (!m_bSessionStarted)
        return;
    if (m_bThreadSession)
        NotesTermThread();
    else
        NotesTerm();
    // Clearing both flags makes a second call return early, for instance when the destructor runs
    // after an explicit Term.
    m_bSessionStarted = FALSE;
    m_bThreadSession = FALSE;
    vhTrace(CVH_UT_SESSION, DBG_INFO, "Session terminated");
}

STATUS CVH_UT_Session::AbbreviateName(const CVH_UT_String& strName, CVH_UT_String* pstrShortName) {
    TraceScope scope("CVH_UT_Session::AbbreviateName");
    if (pstrShortName == nullptr) {
        TraceFailure("CVH_UT_Session::AbbreviateName() NULL pointer");
        return VHERR_NULL_POINTER;
    }
    LMBCSText name(strName);
    STATUS status = FillFromNotes(pstrShortName, 256, "CVH_UT_Session::AbbreviateName() NULL pointer",
                                  [&](char* pBuffer, WORD wSize) {
                                      return DNAbbreviate(0, nullptr, name.c_str(), pBuffer, wSize, nullptr);
                                  });
    // FillFromNotes has already traced a missing buffer, so only the runtime's own statuses are
    // traced here. CanonicaliseName follows the same rule.
    if (status != NOERROR && status != VHERR_NULL_POINTER)
        vhTraceStatus(CVH_UT_SESSION, status);
    return status;
}

STATUS CVH_UT_Session::CanonicaliseName(const CVH_UT_String& strName, CVH_UT_String* pstrLongName) {
    TraceScope scope("CVH_UT_Session::CanonicaliseName");
    if (pstrLongName == nullptr) {
        TraceFailure("CVH_UT_Session::CanonicaliseName() NULL pointer passed into parameter CVH_UT_String* "
                     "strLongName");
        return VHERR_NULL_POINTER;
    }
    LMBCSText name(strName);
    STATUS status = FillFromNotes(
        pstrLongName, 512, "CVH_UT_Session::CanonicaliseName() NULL pointer", [&](char* pBuffer, WORD wSize) {
            return DNCanonicalize(0, nullptr, name.c_str(), pBuffer, wSize, nullptr);
        });
    if (status != NOERROR && status != VHERR_NULL_POINTER)
        vhTraceStatus(CVH_UT_SESSION, status);
    return status;
}

// A failing status from the runtime is returned without being traced here; the output is then
// empty.
STATUS CVH_UT_Session::GetUsername(CVH_UT_String* pstrUsername) {
    TraceScope scope("CVH_UT_Session::GetUsername");
    if (pstrUsername == nullptr) {
        TraceFailure("CVH_UT_Session::GetUsername() NULL pointer passed into parameter CVH_UT_String* "
                     "pstrUsername");
        return VHERR_NULL_POINTER;
    }
    // The runtime writes at most MAXUSERNAME + 1 bytes, well inside the buffer.
    return FillFromNotes(pstrUsername, 512, "CVH_UT_Session::GetUsername() NULL pointer",
                         [](char* pBuffer, WORD) { return SECKFMGetUserName(pBuffer); });
}

STATUS CVH_UT_Session::GetServerName(CVH_UT_String* pstrServerName) {
    TraceScope scope("CVH_UT_Session::GetServerName");
    if (pstrServerName == nullptr)
        return VHERR_MISSING_ARGUMENT;

    // The name is read into a local and copied to the output only at the end, so every failure
    // leaves the caller's string as it was.
    CVH_UT_String strUsername;
    STATUS status = GetUsername(&strUsername);
    if (status != NOERROR)
        return status;

    MEMHANDLE hList = NULLHANDLE;
    status = NSGetServerList(nullptr, &hList);
    if (status != NOERROR) {
        vhTraceStatus(CVH_UT_SESSION, status);
        return status;
    }

    BOOL bFound = FALSE;
    DWORD dwSize = 0;
    {
        // Locals are destroyed in reverse order, so the lock ends before the object that holds the
        // list's handle. Swapping these two lines would turn that order round.
        CVH_UT_NotesMemory list(hList);
        CVH_UT_MemLock<const BYTE> lock(hList);
        // If the block can't be locked or its size can't be read, bFound stays FALSE and the
        // result is VHERR_NOT_A_SERVER, the same as for a name that isn't in the list.
        if (lock.Get() != nullptr && OSMemGetSize(hList, &dwSize) == NOERROR)
            bFound = ServerListHolds(lock.Get(), dwSize, strUsername);
    }

    if (!bFound) {
        TraceFailure("CVH_UT_Session::GetServerName() the ID in use is not a known server");
        return VHERR_NOT_A_SERVER;
    }
    *pstrServerName = strUsername;
    return NOERROR;
}

CVH_UT_String CVH_UT_Session::GetNotesDataDirectory() {
    TraceScope scope("CVH_UT_Session::GetNotesDataDirectory");
    CVH_UT_String strDirectory;
    STATUS status =
        FillFromNotes(&strDirectory, MAXPATH, "CVH_UT_Session::GetNotesDataDirectory() NULL pointer",
                      [](char* pBuffer, WORD) {
                          // This call takes no buffer size, so the buffer has to be MAXPATH bytes
                          // from the start. The lambda reports success whatever the call returns,
                          // which leaves a missing buffer as the one failure seen below.
                          OSGetDataDirectory(pBuffer);
                          return static_cast<STATUS>(NOERROR);
                      });
    if (status != NOERROR)
        strDirectory.Empty();
    return strDirectory;
}

BOOL CVH_UT_Session::GetEnvironmentString(const CVH_UT_String& strVariable, CVH_UT_String* pstrValue) {
    TraceScope scope("CVH_UT_Session::GetEnvironmentString");
    if (pstrValue == nullptr) {
        TraceFailure("CVH_UT_Session::GetEnvironmentString() NULL pointer passed into parameter "
                     "CVH_UT_String* pstrValue");
        throw CVH_UT_Exception(VHERR_NULL_POINTER);
    }
    // The value passes through a 256 byte buffer, so at most 255 bytes of it are returned.
    LMBCSText variable(strVariable);
    BOOL bSet = FALSE;
    STATUS status = FillFromNotes(pstrValue, 256, "CVH_UT_Session::GetEnvironmentString() NULL pointer",
                                  [&](char* pBuffer, WORD wSize) {
                                      // Whether the variable is set travels out through bSet and
                                      // not through the status, so an absent variable isn't
                                      // treated as an error. A variable that is set but empty
                                      // still gives TRUE with an empty text.
                                      bSet = OSGetEnvironmentString(variable.c_str(), pBuffer, wSize);
                                      if (!bSet)
                                          pBuffer[0] = 0;
                                      return static_cast<STATUS>(NOERROR);
                                  });
    // The lambda never fails, so a status other than NOERROR means that the output gave no buffer.
    if (status != NOERROR)
        throw CVH_UT_Exception(VHERR_NULL_POINTER);
    return bSet;
}

int CVH_UT_Session::GetEnvironmentInt(const CVH_UT_String& strVariable) {
    TraceScope scope("CVH_UT_Session::GetEnvironmentInt");
    LMBCSText variable(strVariable);
    // A result of 0 can also be a stored 0; a caller that must tell the two apart has to use
    // GetEnvironmentString.
    return OSGetEnvironmentInt(variable.c_str());
}

LONG CVH_UT_Session::GetEnvironmentLong(const CVH_UT_String& strVariable) {
    TraceScope scope("CVH_UT_Session::GetEnvironmentLong");
    LMBCSText variable(strVariable);
    return static_cast<LONG>(OSGetEnvironmentLong(variable.c_str()));
}

void CVH_UT_Session::SetEnvironmentValue(const CVH_UT_String& strVariable, const CVH_UT_String& strValue) {
    TraceScope scope("CVH_UT_Session::SetEnvironmentValue");
    LMBCSText variable(strVariable);
    LMBCSText value(strValue);
    OSSetEnvironmentVariable(variable.c_str(), value.c_str());
}

// Takes the number directly, without a detour through a string; GetEnvironmentLong reads it back.
void CVH_UT_Session::SetEnvironmentValue(const CVH_UT_String& strVariable, LONG lValue) {
    TraceScope scope("CVH_UT_Session::SetEnvironmentValue");
    LMBCSText variable(strVariable);
    OSSetEnvironmentInt(variable.c_str(), lValue);
}
