// Recipient texts from the registry and the device text of a message.
#include "recipients.h"

#include "service_keys.h"
#include "winrt/registry.h"

namespace alvsrvc {

// For the text ` Type:"E-Mail" ` and the key Type, the match is at 1, the value starts at 1 + 4 +
// 2 = 7, past the colon and the quote, and ends before the quote at 13.
std::string RecipientItem(const std::string& text, const std::string& key) {
    size_t at = text.find(key + ":\"");
    if (at == std::string::npos)
        return {};
    size_t start = at + key.size() + 2;
    size_t end = text.find('"', start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// Without the Recipients key the list is empty, and an alert for any device is then delivered to
// nobody.
std::vector<std::string> ConfiguredRecipients() {
    std::vector<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRecipientsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Both lengths are set anew in each pass because RegEnumValueA overwrites them with the
        // lengths it found.
        DWORD nameLength = sizeof name, type = 0;
        std::string data(4096, '\0');
        DWORD size = static_cast<DWORD>(data.size());
        LONG rc = RegEnumValueA(key, index, name, &nameLength, nullptr, &type,
                                reinterpret_cast<LPBYTE>(data.data()), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue; // too long or no text: no recipient text
        data.resize(size);
        // The stored size normally counts the terminating zero, so the text is cut at the first
        // one.
        out.push_back(data.substr(0, data.find('\0')));
    }
    RegCloseKey(key);
    return out;
}

std::vector<std::string> RecipientsOf(const std::string& device) {
    std::string type = RecipientItem(device, "Type");
    if (type.empty() || type == "AnyDevice")
        return ConfiguredRecipients();
    return {device};
}

} // namespace alvsrvc
