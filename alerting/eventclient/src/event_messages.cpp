// Reading and writing the event messages of a language folder.
#include "event_messages.h"

#include <algorithm>
#include "config_program.h"
#include "definitions.h"
#include "registry_key.h"

namespace kveventu {
namespace {

// Moves event messages between the registry and a list in memory. EventsPathOn picks the language
// folder, ReadEventMessages fills and sorts the list and reports whether the key could be opened
// for writing, and WriteEventMessages stores the list under the same kind of path. The functions
// share no state; the caller carries the root, path and list from one to the next.
LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

std::u16string Folded(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return text;
}

bool SetText(HKEY key, const char16_t* name, const std::u16string& value) {
    // The size is in bytes and includes the terminator: "abc" is stored as 8 bytes.
    return RegSetValueExW(key, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

} // namespace

// Folding keeps the length, so a position found in the folded copy also fits the original. The
// last "Res" counts: "C:\Resources\Res0409" gives "0409".
std::u16string LanguageFolderOfResourceDir(const std::u16string& resourceDir) {
    size_t res = Folded(resourceDir).rfind(u"RES");
    if (res == std::u16string::npos)
        return {};
    std::u16string rest = resourceDir.substr(res + 3);
    size_t slash = rest.find(u'\\', 2);
    return slash == std::u16string::npos ? rest : rest.substr(0, slash);
}

std::u16string EventsPathOn(HKEY root, const std::u16string& languageCode) {
    std::u16string dir, folder;
    RegKey product(root, kAlertingProductKey, KEY_READ);
    if (product && product.Text(u"szResourceDir", 520, dir))
        folder = LanguageFolderOfResourceDir(dir);
    return std::u16string(kEventsRoot) + u"\\" + (folder.empty() ? languageCode : folder);
}

EventsAccess ReadEventMessages(HKEY root, const std::u16string& path, std::vector<EventMessage>* messages) {
    messages->clear();
    EventsAccess access = EventsAccess::Writable;
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(root, W(path), 0, KEY_READ | KEY_WRITE, &key);
    // Only a refusal of access leads to the second, read-only attempt; a key that does not exist
    // is reported as unavailable at once.
    if (status == ERROR_ACCESS_DENIED) {
        access = EventsAccess::ReadOnly;
        status = RegOpenKeyExW(root, W(path), 0, KEY_READ, &key);
    }
    if (status != ERROR_SUCCESS)
        return EventsAccess::Unavailable;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Reset on each round, because the call replaces it with the length of the name found.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        EventMessage m;
        m.subkey.assign(reinterpret_cast<const char16_t*>(name), length);
        if (Folded(m.subkey) == u"DEFAULTS")
            continue;
        RegKey sub(key, m.subkey, KEY_READ);
        // A subkey that cannot be opened is still listed, with empty texts, severity 1 and
        // enabled.
        if (sub) {
            sub.Text(u"SHORTDESCRIPT", 512, m.shortText);
            sub.Text(u"LONGDESCRIPT", 2048, m.longText);
            DWORD number = 0;
            if (sub.Number(u"Severity", number))
                m.severity = number;
            if (sub.Number(u"Enabled", number))
                m.enabled = number == 1;
        }
        messages->push_back(std::move(m));
    }
    RegCloseKey(key);
    std::sort(messages->begin(), messages->end(), [](const EventMessage& a, const EventMessage& b) {
        return Folded(a.subkey) < Folded(b.subkey);
    });
    return access;
}

bool WriteEventMessages(HKEY root, const std::u16string& path, const std::vector<EventMessage>& messages) {
    bool all = true;
    for (const EventMessage& m : messages) {
        RegKey sub(root, path + u"\\" + m.subkey, KEY_WRITE);
        // The earlier result stands last in the chain, so a failed message does not stop later
        // ones from being written. Within one message, the first value that fails skips the rest.
        all = sub && SetText(sub.get(), u"SHORTDESCRIPT", m.shortText) &&
              SetText(sub.get(), u"LONGDESCRIPT", m.longText) &&
              SetNumber(sub.get(), u"Severity", m.severity) &&
              SetNumber(sub.get(), u"Enabled", m.enabled ? 1 : 0) && all;
    }
    return all;
}

} // namespace kveventu
