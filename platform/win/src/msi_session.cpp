// Installation sessions: properties by name (names compare exactly, as the installer's do).
#include "winrt/msiquery.h"
#include "winrt/winerror.h"

#include "file_text.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps installer sessions in memory, each a handle with its own map of property names to values.
// One mutex guards both the map of sessions and the handle counter. The W and A calls meet in Get
// and Set, which work in UTF-16; the A forms convert on the way in and out. A handle is valid from
// its creation until it is closed, and any other handle gives ERROR_INVALID_HANDLE.
struct Sessions {
    std::mutex lock;
    std::map<MSIHANDLE, std::map<std::u16string, std::u16string>> properties;
    MSIHANDLE next = 1;
};

// Allocated once and never deleted, so calls made during static destruction at exit still find a
// live mutex and map.
Sessions& TheSessions() {
    static Sessions* sessions = new Sessions;
    return *sessions;
}

// On entry *length is the buffer's capacity with the terminator; on return it is the value's
// length without it. For "abcde" a capacity of 6 fits, while 5 stores "abcd" and a terminator,
// sets *length to 5 and returns ERROR_MORE_DATA.
template <class Char> UINT CopyValue(const std::basic_string<Char>& value, Char* buffer, DWORD* length) {
    if (!length)
        return ERROR_INVALID_PARAMETER;
    // Read before *length is overwritten, as the fit is judged by the old number.
    DWORD capacity = *length;
    *length = static_cast<DWORD>(value.size());
    // A null buffer is a pure size query and succeeds whatever the capacity.
    if (!buffer)
        return ERROR_SUCCESS;
    if (value.size() >= capacity) {
        if (capacity > 0) {
            value.copy(buffer, capacity - 1);
            buffer[capacity - 1] = 0;
        }
        return ERROR_MORE_DATA;
    }
    value.copy(buffer, value.size());
    buffer[value.size()] = 0;
    return ERROR_SUCCESS;
}

// A property that was never set reads as empty with success.
UINT Get(MSIHANDLE session, const std::u16string& name, std::u16string* value) {
    Sessions& s = TheSessions();
    std::lock_guard guard(s.lock);
    auto it = s.properties.find(session);
    if (it == s.properties.end())
        return ERROR_INVALID_HANDLE;
    auto p = it->second.find(name);
    *value = p == it->second.end() ? std::u16string() : p->second;
    return ERROR_SUCCESS;
}

UINT Set(MSIHANDLE session, const std::u16string& name, const std::u16string& value) {
    if (name.empty())
        return ERROR_INVALID_PARAMETER;
    Sessions& s = TheSessions();
    std::lock_guard guard(s.lock);
    auto it = s.properties.find(session);
    if (it == s.properties.end())
        return ERROR_INVALID_HANDLE;
    // Storing nothing for an empty value loses no information, because Get answers the same for
    // absent and empty.
    if (value.empty())
        it->second.erase(name);
    else
        it->second[name] = value;
    return ERROR_SUCCESS;
}

} // namespace

MSIHANDLE WinRtMsiCreateSession(void) {
    Sessions& s = TheSessions();
    std::lock_guard guard(s.lock);
    MSIHANDLE handle = s.next++;
    // The index operator inserts an empty property map. That entry is what makes the handle valid
    // for Get and Set.
    s.properties[handle];
    return handle;
}

UINT MsiGetPropertyW(MSIHANDLE session, LPCWSTR name, LPWSTR value, DWORD* length) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    std::u16string v;
    UINT result = Get(session, name, &v);
    return result != ERROR_SUCCESS ? result : CopyValue(v, value, length);
}

UINT MsiGetPropertyA(MSIHANDLE session, LPCSTR name, LPSTR value, DWORD* length) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    std::u16string v;
    UINT result = Get(session, winrt::text::ToUtf16(name), &v);
    // The length counts UTF-8 bytes here, so "é" is 2, where the W form reports 1.
    return result != ERROR_SUCCESS ? result : CopyValue(winrt::text::ToUtf8(v), value, length);
}

UINT MsiSetPropertyW(MSIHANDLE session, LPCWSTR name, LPCWSTR value) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    // A null value becomes empty and so removes the property.
    return Set(session, name, value ? value : u"");
}

UINT MsiSetPropertyA(MSIHANDLE session, LPCSTR name, LPCSTR value) {
    if (!name)
        return ERROR_INVALID_PARAMETER;
    return Set(session, winrt::text::ToUtf16(name), winrt::text::ToUtf16(value ? value : ""));
}

UINT MsiCloseHandle(MSIHANDLE handle) {
    Sessions& s = TheSessions();
    std::lock_guard guard(s.lock);
    // Drops the session's properties with it; closing the same handle again finds nothing to erase
    // and fails.
    return s.properties.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
