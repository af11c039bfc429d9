// The process's user, account lookup and same-user tokens.
#include <cstring>
#include <functional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include "computer_name.h"
#include "file_text.h"
#include "handle_table.h"
#include "winrt/securitybase.h"
#include "winrt/winerror.h"

namespace {

// Holds no user: a token is just a handle whose object has this type, which is what FindHandleOf
// checks.
class TokenObject : public winrt::KernelObject {};

// Impersonation is this flag alone, one for each thread; the effective user id of the process does
// not change with it.
thread_local bool impersonating = false;

// The password entry of the effective user comes first, and USER counts only when that gives no
// name. The result is empty when both fail.
std::string UserName() {
    std::string name;
    if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        name = pw->pw_name;
    if (name.empty())
        if (const char* user = std::getenv("USER"))
            name = user;
    return name;
}

// Sizes count characters with the terminator, on success as well as on failure: "ann" needs and
// reports 4. Char must be the character type of Text, as the copy takes needed * sizeof(Char)
// bytes from it.
template <typename Text, typename Char>
BOOL CopyWithTerminator(const Text& text, Char* buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    // A null buffer is a question for the size: the caller gets it with ERROR_INSUFFICIENT_BUFFER
    // and calls again.
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
    *size = needed;
    return TRUE;
}

BOOL NewToken(PHANDLE token) {
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = winrt::AddHandle(std::make_shared<TokenObject>());
    return TRUE;
}

// The SID bytes of a user id: revision 1, five sub-authorities under authority 5.
std::string SidOf(uid_t uid) {
    // 8 header bytes and five 4-byte sub-authorities make 28 bytes.
    std::string sid(8 + 5 * 4, '\0');
    sid[0] = 1;
    sid[1] = 5;
    sid[7] = 5;
    // Accounts of one computer share the first four values, the fourth being the hash of its name
    // cut to 32 bits, and differ in the last, the user id.
    DWORD subs[5] = {21, 0, 0, static_cast<DWORD>(std::hash<std::string>{}(winrt::ComputerName())),
                     static_cast<DWORD>(uid)};
    std::memcpy(&sid[8], subs, sizeof subs);
    return sid;
}

} // namespace

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
    return CopyWithTerminator(winrt::text::ToUtf16(UserName()), buffer, size);
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    return CopyWithTerminator(UserName(), buffer, size);
}

// Only this computer's accounts are known. The account may be plain or carry the computer's name,
// so on a computer PC both "ann" and "PC\ann" find the same user.
BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, SID_NAME_USE* use) {
    std::string computer = winrt::ComputerName();
    std::string systemName = winrt::text::ToUtf8(system);
    if (systemName.rfind("\\\\", 0) == 0)
        systemName.erase(0, 2);
    if (!systemName.empty() && !winrt::text::EqualNoCase(systemName, computer)) {
        SetLastError(ERROR_BAD_NETPATH);
        return FALSE;
    }
    if (!account || !sidSize || !domainSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = winrt::text::ToUtf8(account);
    if (size_t slash = name.find('\\'); slash != std::string::npos) {
        if (!winrt::text::EqualNoCase(name.substr(0, slash), computer)) {
            SetLastError(ERROR_NONE_MAPPED);
            return FALSE;
        }
        name.erase(0, slash + 1);
    }
    passwd* pw = name.empty() ? nullptr : getpwnam(name.c_str());
    // The process's own user may be missing from the lookup by name, so it is tried by id as well.
    // Without a password entry this fails too, and the account stays unmapped.
    if (!pw && name == UserName() && !name.empty())
        pw = getpwuid(geteuid());
    if (!pw) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    std::string sidBytes = SidOf(pw->pw_uid);
    std::u16string domainText = winrt::text::ToUtf16(computer);
    // Both buffers are judged before either is written. If one is too small, both sizes are set,
    // so a single further call can succeed.
    bool sidFits = sid && *sidSize >= sidBytes.size();
    // Strictly greater, to leave room for the terminator. For the domain "PC" the caller must
    // offer 3, is told 3 on failure, but gets 2 back on success.
    bool domainFits = domain && *domainSize > domainText.size();
    if (!sidFits || !domainFits) {
        *sidSize = static_cast<DWORD>(sidBytes.size());
        *domainSize = static_cast<DWORD>(domainText.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(sid, sidBytes.data(), sidBytes.size());
    std::memcpy(domain, domainText.c_str(), (domainText.size() + 1) * sizeof(WCHAR));
    *sidSize = static_cast<DWORD>(sidBytes.size());
    *domainSize = static_cast<DWORD>(domainText.size());
    if (use)
        *use = SidTypeUser;
    return TRUE;
}

// The process handle and the access mask are ignored: the token is a new one for any process.
BOOL OpenProcessToken(HANDLE, DWORD, PHANDLE token) {
    return NewToken(token);
}

// Succeeds only between an impersonating call and RevertToSelf on the calling thread. The thread
// handle is not looked at, so asking about another thread still answers for this one.
BOOL OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE token) {
    if (!impersonating) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    return NewToken(token);
}

// The source is only checked to be a token; the duplicate is a fresh object that shares nothing
// with it.
BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL, PHANDLE duplicate) {
    if (!winrt::FindHandleOf<TokenObject>(token))
        return FALSE;
    return NewToken(duplicate);
}

// The token is not kept, so closing it later does not end the impersonation.
BOOL ImpersonateLoggedOnUser(HANDLE token) {
    if (!winrt::FindHandleOf<TokenObject>(token))
        return FALSE;
    impersonating = true;
    return TRUE;
}

BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL) {
    impersonating = true;
    return TRUE;
}

// The flag does not count: one call undoes any number of impersonating calls on this thread.
BOOL RevertToSelf() {
    impersonating = false;
    return TRUE;
}

BOOL TalvexThreadImpersonates() {
    return impersonating ? TRUE : FALSE;
}
