// A named system mutex with a wait limit, shared by every process of one server; also forms the
// server-specific names of the named objects.
#pragma once
#include "notesrt/global.h"
#include "winrt/kernel.h"
#include "base/text/CVH_UT_String.h"

// The full name of a named object has at most this many characters.
inline constexpr UINT VH_OBJECT_NAME_MAX = 100;
inline constexpr const char VH_MUTEX_PREFIX[] = "KVG$";
// The update coordination block's mutex: used as it is, without prefix or server part.
inline constexpr const char VH_AUCOMM_MUTEX_NAME[] = "LBK$AUCommunication";

class CVH_UT_Mutex {
  public:
    // Creates or opens the mutex (not owned); a wait limit of 0 waits without limit.
    // Throws VHERR_MUTEX_CREATE as a bare DWORD when it cannot be had.
    CVH_UT_Mutex(const CVH_UT_String& strName, DWORD dwWaitLimit);
    ~CVH_UT_Mutex();
    CVH_UT_Mutex(const CVH_UT_Mutex&) = delete;
    CVH_UT_Mutex& operator=(const CVH_UT_Mutex&) = delete;

    // Returns 0 once owned (also when the last owner ended without releasing it).  Throws, as a bare
    // DWORD, VHERR_MUTEX_TIMEOUT when the wait runs out, VHERR_MUTEX_WAIT for any other failure.
    STATUS Lock();
    // Throws VHERR_MUTEX_RELEASE as a bare DWORD when the release fails.
    STATUS Unlock();

    // KVG$ + logical name + server part, within VH_OBJECT_NAME_MAX characters.
    static void BuildName(const CVH_UT_String& strLogicalName, CVH_UT_String* pstrName);
    // The same with any prefix; the shared memory names are formed here too.
    static void BuildObjectName(const char* pszPrefix, const CVH_UT_String& strLogicalName,
                                CVH_UT_String* pstrName);
    // The server's common name from the ID in use: upper case, the part after the first "=" and
    // before the first "/", with backslash, slash and blank as "_".
    static CVH_UT_String ServerPart(const CVH_UT_String& strIdName);

  private:
    HANDLE m_hMutex = nullptr;
    DWORD m_dwWaitLimit = INFINITE;
};
