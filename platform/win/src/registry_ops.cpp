// The registry calls on UTF-8 names, shared by the wide and the narrow entry points.
#include "registry_ops.h"

#include <cstring>
#include "file_text.h"

namespace winrt::registry {
namespace {

// These bits make 0x26, so taking them away from all rights, 0x3F, leaves the read rights 0x19.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

bool WantsWrite(REGSAM rights) {
    return (rights & kWriteRights) != 0;
}

// The rights a handle gets on a key that is read-only for this process's user: a request for
// write rights is refused, one for the most allowed gets the read rights.
LONG GrantOnReadOnly(REGSAM access, REGSAM* rights) {
    // Looks at the mask as the caller gave it, because SpecificRights has already turned the
    // maximum-allowed bit into plain rights.
    if (!(access & kMaximumAllowed))
        return ERROR_ACCESS_DENIED;
    *rights &= ~kWriteRights;
    return ERROR_SUCCESS;
}

} // namespace

LONG OpenKey(HKEY key, const std::string& subKey, REGSAM access, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    KeyRef parent;
    LONG error = Lookup(key, &parent);
    if (error != ERROR_SUCCESS)
        return error;
    // The new handle's rights come from the request, not from the parent handle, and it shares the
    // parent's store.
    KeyRef opened{parent.store, 0, SpecificRights(access)};
    bool readOnly = false;
    // The read-only check climbs the key's ancestors, so it is asked for only when write rights
    // are at stake; a null pointer skips it.
    error = parent.store->OpenKey(parent.id, SplitPath(subKey), &opened.id,
                                  WantsWrite(opened.access) ? &readOnly : nullptr);
    if (error == ERROR_SUCCESS && readOnly)
        error = GrantOnReadOnly(access, &opened.access);
    if (error != ERROR_SUCCESS)
        return error;
    *result = AddHandle(std::move(opened));
    return ERROR_SUCCESS;
}

LONG CreateKey(HKEY key, const std::string& subKey, REGSAM access, PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    KeyRef parent;
    LONG error = Lookup(key, &parent);
    if (error != ERROR_SUCCESS)
        return error;
    KeyRef opened{parent.store, 0, SpecificRights(access)};
    bool created = false, readOnly = false;
    // The parent's right to create is passed on instead of checked here, because it matters only
    // if some part of the path is missing.
    error = parent.store->CreateKey(parent.id, SplitPath(subKey), (parent.access & KEY_CREATE_SUB_KEY) != 0,
                                    &opened.id, &created, WantsWrite(opened.access) ? &readOnly : nullptr);
    // A key made by this call is reported as not read-only, so a refusal here concerns a key that
    // already existed and leaves no new one behind.
    if (error == ERROR_SUCCESS && readOnly)
        error = GrantOnReadOnly(access, &opened.access);
    if (error != ERROR_SUCCESS)
        return error;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = AddHandle(std::move(opened));
    return ERROR_SUCCESS;
}

LONG SetReadOnly(HKEY key, const std::string& user, bool readOnly) {
    KeyRef ref;
    LONG error = Lookup(key, &ref);
    if (error != ERROR_SUCCESS)
        return error;
    // An empty user means the store's own user, the one its read-only checks are made for.
    return ref.store->SetReadOnly(ref.id, user.empty() ? ref.store->User() : user, readOnly);
}

namespace {

// The key of a handle that permits `access`.
LONG LookupFor(HKEY key, REGSAM access, KeyRef* ref) {
    LONG error = Lookup(key, ref);
    if (error != ERROR_SUCCESS)
        return error;
    // One common bit is enough, so callers pass a single right.
    return (ref->access & access) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace

LONG QueryValue(HKEY key, const std::string& name, Value* value) {
    KeyRef ref;
    if (LONG error = LookupFor(key, KEY_QUERY_VALUE, &ref); error != ERROR_SUCCESS)
        return error;
    return ref.store->QueryValue(ref.id, name, value);
}

LONG SetValue(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG error = LookupFor(key, KEY_SET_VALUE, &ref); error != ERROR_SUCCESS)
        return error;
    return ref.store->SetValue(ref.id, name, type, data, size);
}

LONG EnumValue(HKEY key, DWORD index, Value* value) {
    KeyRef ref;
    if (LONG error = LookupFor(key, KEY_QUERY_VALUE, &ref); error != ERROR_SUCCESS)
        return error;
    return ref.store->EnumValue(ref.id, index, value);
}

LONG DeleteValue(HKEY key, const std::string& name) {
    KeyRef ref;
    if (LONG error = LookupFor(key, KEY_SET_VALUE, &ref); error != ERROR_SUCCESS)
        return error;
    return ref.store->DeleteValue(ref.id, name);
}

// For 6 bytes of data and a buffer of 4, size becomes 6, nothing is copied and the result is
// ERROR_MORE_DATA. A null buffer with a size is a question for the size and succeeds.
LONG CopyData(const std::vector<uint8_t>& data, LPBYTE out, LPDWORD size) {
    if (!size)
        return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    // The capacity has to be read before the same variable is overwritten with the full size.
    DWORD capacity = *size;
    *size = static_cast<DWORD>(data.size());
    if (!out)
        return ERROR_SUCCESS;
    if (capacity < data.size())
        return ERROR_MORE_DATA;
    // An empty vector may have a null data pointer, which memcpy must not get.
    if (!data.empty())
        std::memcpy(out, data.data(), data.size());
    return ERROR_SUCCESS;
}

bool IsTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::vector<uint8_t> WideBytesToUtf8(const std::vector<uint8_t>& wide) {
    // An odd last byte is dropped: 5 bytes give 2 units. Units are put together low byte first, so
    // the stored form does not depend on the machine's byte order.
    std::u16string units(wide.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(wide[2 * i] | (wide[2 * i + 1] << 8));
    std::string narrow = text::ToUtf8(units);
    return std::vector<uint8_t>(narrow.begin(), narrow.end());
}

std::vector<uint8_t> Utf8BytesToWide(const BYTE* data, size_t size) {
    std::u16string units = text::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> wide(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        // Low byte first again: U+20AC is stored as AC 20.
        wide[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        wide[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    return wide;
}

} // namespace winrt::registry
