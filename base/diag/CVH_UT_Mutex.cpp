// A named system mutex with a wait limit, and the server-specific names of the named objects.
#include "CVH_UT_Mutex.h"

#include <string>
#include "CVH_UT_Session.h"
#include "CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

std::u16string ToU16(const CVH_String& str) {
    return std::u16string(str.GetWide(), str.GetLength());
}

// The last `count` characters (all of them when there are fewer).
std::u16string Tail(const std::u16string& str, size_t count) {
    return count >= str.size() ? str : str.substr(str.size() - count);
}

} // namespace

CVH_UT_Mutex::CVH_UT_Mutex(const CVH_UT_String& strName, DWORD dwWaitLimit)
    : m_dwWaitLimit(dwWaitLimit == 0 ? INFINITE : dwWaitLimit) {
    CVH_UT_String strFullName;
    if (strName == VH_AUCOMM_MUTEX_NAME)
        strFullName = strName;
    else
        BuildName(strName, &strFullName);
    // The instance keeps its named objects private to its own account; no descriptor is needed.
    m_hMutex = CreateMutexW(nullptr, FALSE, strFullName.GetWide());
    if (m_hMutex == nullptr)
        throw static_cast<DWORD>(VHERR_MUTEX_CREATE);
}

CVH_UT_Mutex::~CVH_UT_Mutex() {
    if (m_hMutex != nullptr)
        CloseHandle(m_hMutex);
}

STATUS CVH_UT_Mutex::Lock() {
    if (m_hMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    switch (WaitForSingleObject(m_hMutex, m_dwWaitLimit)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // the last owner ended while holding it: ours now
        return NOERROR;
    case WAIT_TIMEOUT:
        throw static_cast<DWORD>(VHERR_MUTEX_TIMEOUT);
    default:
        throw static_cast<DWORD>(VHERR_MUTEX_WAIT);
    }
}

STATUS CVH_UT_Mutex::Unlock() {
    if (m_hMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    if (!ReleaseMutex(m_hMutex))
        throw static_cast<DWORD>(VHERR_MUTEX_RELEASE);
    return NOERROR;
}

void CVH_UT_Mutex::BuildName(const CVH_UT_String& strLogicalName, CVH_UT_String* pstrName) {
    BuildObjectName(VH_MUTEX_PREFIX, strLogicalName, pstrName);
}

CVH_UT_String CVH_UT_Mutex::ServerPart(const CVH_UT_String& strIdName) {
    CVH_UT_String strUpper(strIdName);
    strUpper.MakeUpper();
    std::u16string part = ToU16(strUpper);
    size_t equals = part.find(u'=');
    if (equals != std::u16string::npos)
        part = part.substr(equals + 1);
    size_t slash = part.find(u'/');
    if (slash != std::u16string::npos)
        part = part.substr(0, slash);
    for (char16_t& ch : part)
        if (ch == u'\\' || ch == u'/' || ch == u' ')
            ch = u'_';
    return CVH_UT_String(part.c_str());
}

void CVH_UT_Mutex::BuildObjectName(const char* pszPrefix, const CVH_UT_String& strLogicalName,
                                   CVH_UT_String* pstrName) {
    if (pstrName == nullptr)
        return;
    // Without an ID name the server part stays empty: the instance's named objects are its own anyway.
    CVH_UT_String strIdName;
    if (CVH_UT_Session::GetUsername(&strIdName) != NOERROR)
        strIdName.Empty();

    std::u16string prefix = ToU16(CVH_UT_String(pszPrefix ? pszPrefix : ""));
    std::u16string logical = ToU16(strLogicalName);
    std::u16string server = ToU16(ServerPart(strIdName));

    std::u16string name;
    if (prefix.size() + logical.size() + server.size() <= VH_OBJECT_NAME_MAX)
        name = prefix + logical + server;
    else if (logical.size() + server.size() < VH_OBJECT_NAME_MAX)
        name = Tail(prefix, VH_OBJECT_NAME_MAX - logical.size() - server.size()) + logical + server;
    else if (logical.size() < VH_OBJECT_NAME_MAX)
        name = logical + Tail(server, VH_OBJECT_NAME_MAX - logical.size());
    else
        // A logical name that alone fills the limit is cut, so the limit always holds.
        name = logical.substr(0, VH_OBJECT_NAME_MAX);
    *pstrName = name.c_str();
}
