// FindResource, LoadResource and LoadString over the resource tables of modules.
#include <algorithm>
#include <cstring>
#include <string>
#include "file_text.h"
#include "resource_module.h"
#include "winrt/resources.h"
#include "winrt/stringapiset.h"

namespace {

using winrt::resources::Entry;
using winrt::resources::Key;

// Finds resources in a module's table and hands out their bytes. The Find calls turn type and name
// into keys, and one scan of the table picks the entry by language. A resource handle is the
// address of that table entry and a loaded resource the address of its bytes, so both last only as
// long as the table keeps them in place. The LoadString calls use the same scan to find a block of
// strings, then walk through it.
Key KeyOf(const std::u16string& text) {
    Key key;
    // "#123" means the number 123, while a lone "#" stays a name.
    if (text.size() > 1 && text[0] == u'#') {
        unsigned long value = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            // One non-digit makes the whole text a name, as in "#12a". Testing value before
            // multiplying keeps it at 655359 or less, so a long run of digits cannot overflow.
            if (text[i] < u'0' || text[i] > u'9' || value > 0xFFFF)
                return {false, 0, text};
            value = value * 10 + (text[i] - u'0');
        }
        // "#65535" becomes a number; "#65536" gets through the loop but stays a name.
        if (value <= 0xFFFF)
            return {true, static_cast<WORD>(value), {}};
    }
    return {false, 0, text};
}

Key KeyOf(LPCWSTR text) {
    // Must come before the text is read: a small integer passed as a pointer has no string behind
    // it.
    if (IS_INTRESOURCE(text))
        return {true, static_cast<WORD>(reinterpret_cast<uintptr_t>(text)), {}};
    return KeyOf(std::u16string(text));
}

Key KeyOf(LPCSTR text) {
    if (IS_INTRESOURCE(text))
        return {true, static_cast<WORD>(reinterpret_cast<uintptr_t>(text)), {}};
    return KeyOf(winrt::text::ToUtf16(text));
}

// The entry among `candidates` (one type and name) in the neutral language's order of preference.
const Entry* Preferred(const std::vector<const Entry*>& candidates) {
    // Each pass runs over all candidates before a looser one is tried. With a UI language of
    // 0x0C07 and entries 0x0409 and 0x0407, the exact pass fails and the primary language 7
    // selects 0x0407.
    LANGID ui = WinRtResourceLanguage();
    auto first = [&](auto match) -> const Entry* {
        for (const Entry* e : candidates)
            if (match(e->language))
                return e;
        return nullptr;
    };
    if (const Entry* e = first([&](WORD l) { return l == ui; }))
        return e;
    if (const Entry* e = first([&](WORD l) { return PRIMARYLANGID(l) == PRIMARYLANGID(ui); }))
        return e;
    if (const Entry* e = first([](WORD l) { return PRIMARYLANGID(l) == LANG_NEUTRAL; }))
        return e;
    if (const Entry* e = first([](WORD l) { return l == MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT); }))
        return e;
    // Needs a non-empty list, which Find ensures before calling.
    return candidates.front();
}

HRSRC Find(HMODULE module, const Key& type, const Key& name, WORD language) {
    const winrt::resources::Table* table = winrt::resources::TableOf(module);
    if (!table)
        return nullptr;
    if (!table->hasSection) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Kept apart from the candidates so that a missing type and a missing name give different
    // errors.
    bool typeFound = false;
    std::vector<const Entry*> candidates;
    for (const Entry& entry : table->entries) {
        if (!(entry.type == type))
            continue;
        typeFound = true;
        if (entry.name == name)
            candidates.push_back(&entry);
    }
    if (candidates.empty()) {
        SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const Entry* found = nullptr;
    // Only the neutral language uses the order of preference. Any other must match exactly, so
    // asking for 0x0407 when only 0x0409 exists fails.
    if (language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)) {
        found = Preferred(candidates);
    } else {
        for (const Entry* e : candidates)
            if (e->language == language && !found)
                found = e;
    }
    if (!found) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<Entry*>(found));
}

template <typename Char>
HRSRC FindChecked(HMODULE module, const Char* type, const Char* name, WORD language) {
    // Tested before KeyOf, which would take a null pointer for the number 0.
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Find(module, KeyOf(type), KeyOf(name), language);
}

// String `id` of the module's tables, or false with the last error set.
bool FindString(HMODULE module, UINT id, const char16_t** text, size_t* length) {
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    // Strings are stored in blocks of 16, numbered from 1: id 100 is in block 7 at index 4.
    HRSRC block = Find(module, Key{true, 6, {}}, Key{true, static_cast<WORD>((id >> 4) + 1), {}}, 0);
    if (!block)
        return false;
    const auto* entry = reinterpret_cast<const Entry*>(block);
    const uint8_t* data = entry->data.data();
    size_t size = entry->data.size(), at = 0;
    // A block has no offsets, so each earlier string must be stepped over by its 16-bit length
    // prefix.
    for (UINT index = 0; index <= (id & 15); ++index) {
        if (size - at < 2)
            break;
        size_t units = data[at] | (data[at + 1] << 8);
        at += 2;
        // Compares whole units left, so a length running past the block ends the walk as not
        // found. It also keeps `at` within size, so the subtractions cannot wrap.
        if ((size - at) / 2 < units)
            break;
        if (index == (id & 15)) {
            // A zero length marks an unused slot, reported as not found.
            if (units == 0)
                break;
            *text = reinterpret_cast<const char16_t*>(data + at);
            *length = units;
            return true;
        }
        at += units * 2;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
}

} // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    return FindChecked(module, type, name, 0);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    return FindChecked(module, type, name, language);
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    return FindChecked(module, type, name, 0);
}

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    return FindChecked(module, type, name, language);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Gives an empty resource a non-null address, so that null means only failure.
    static uint8_t empty = 0;
    const auto* entry = reinterpret_cast<const Entry*>(resource);
    return entry->data.empty() ? &empty : const_cast<uint8_t*>(entry->data.data());
}

// LoadResource already returned the address of the bytes.
LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<const Entry*>(resource)->data.size());
}

// Loading allocates nothing, so there is nothing to release; FALSE is this call's success value.
BOOL FreeResource(HGLOBAL) {
    return FALSE;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* text = nullptr;
    size_t length = 0;
    if (!FindString(module, id, &text, &length)) {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    // With size 0, buffer is really the address of a pointer, which receives the text in place.
    // That text has no terminator promised, so the returned length is its bound.
    if (size == 0) {
        *reinterpret_cast<const WCHAR**>(buffer) = text;
        return static_cast<int>(length);
    }
    // Leaves room for the terminator: ten units into a size of 4 copies and returns 3.
    size_t copied = std::min(length, static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, copied * sizeof(WCHAR));
    buffer[copied] = 0;
    return static_cast<int>(copied);
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    // Size 0 is refused here, unlike in the wide form, since the stored text is UTF-16 and cannot
    // be lent out as narrow text.
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = 0;
    const char16_t* text = nullptr;
    size_t length = 0;
    if (!FindString(module, id, &text, &length))
        return 0;
    // Whole characters in the ANSI code page, as many as fit.
    std::string narrow;
    for (size_t i = 0; i < length;) {
        // Both halves of a surrogate pair are converted together, as neither is a character alone.
        size_t units = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < length) ? 2 : 1;
        char bytes[16];
        int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text + i), static_cast<int>(units),
                                    bytes, sizeof bytes, nullptr, nullptr);
        // Stops before a character that would not fit whole. With size 4 and two-byte characters,
        // the second would make 4 bytes against a limit of 3, so only the first is kept.
        if (n <= 0 || narrow.size() + static_cast<size_t>(n) > static_cast<size_t>(size - 1))
            break;
        narrow.append(bytes, static_cast<size_t>(n));
        i += units;
    }
    // The result counts bytes, not characters.
    size_t copied = narrow.size();
    std::memcpy(buffer, narrow.data(), copied);
    buffer[copied] = 0;
    return static_cast<int>(copied);
}
