// Reading registry files in JSON and writing them into the registry.
#include "registry_json.h"
#include <nlohmann/json.hpp>
#include "winrt/registry.h"
#include "winrt/stringapiset.h"

namespace regimport {
namespace {

// Keys and values in the order the file gives them.
using json = nlohmann::ordered_json;

// Converts in two calls: the first gives the number of UTF-16 units, the second fills a string of
// that size. The length is passed explicitly, so no terminator is counted and zero bytes inside
// the text survive.
std::u16string Wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        reinterpret_cast<LPWSTR>(out.data()), n);
    return out;
}

// Two digits make one byte, so an odd length is refused at once. Empty text succeeds with no
// bytes. When a digit is bad, the bytes before it have already been appended.
bool ParseHex(const std::string& hex, std::vector<uint8_t>* bytes) {
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (char c : hex.substr(i, 2)) {
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return false;
            // The first digit is the high half: "fF" gives 15, then 15 * 16 + 15 = 255.
            value = value * 16 + digit;
        }
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// The JSON type alone decides the registry type. The object forms must have exactly one member, so
// {"hex": "00", "x": 1} is refused rather than partly used.
bool ParseValue(const std::string& name, const json& item, Value* value, std::string* error) {
    value->name = name;
    if (item.is_string()) {
        value->type = REG_SZ;
        value->text = item.get<std::string>();
    } else if (item.is_number_unsigned() && item.get<uint64_t>() <= 0xFFFFFFFFull) {
        // The parser holds negative integers as signed and fractions as floating point, so -1 and
        // 1.5 miss this branch and end in the error below, as does 4294967296, one above the
        // limit.
        value->type = REG_DWORD;
        value->number = static_cast<uint32_t>(item.get<uint64_t>());
    } else if (item.is_object() && item.size() == 1 && item.contains("expand") &&
               item["expand"].is_string()) {
        value->type = REG_EXPAND_SZ;
        value->text = item["expand"].get<std::string>();
    } else if (item.is_object() && item.size() == 1 && item.contains("hex") && item["hex"].is_string()) {
        value->type = REG_BINARY;
        if (!ParseHex(item["hex"].get<std::string>(), &value->bytes)) {
            *error = "value \"" + name + "\": not hexadecimal bytes";
            return false;
        }
    } else {
        *error = "value \"" + name + "\": neither a string, a 32-bit number, {\"expand\"} nor {\"hex\"}";
        return false;
    }
    return true;
}

} // namespace

bool ParseRegistryJson(const std::string& text, std::vector<Key>* keys, std::string* error) {
    // The last argument turns exceptions off: a syntax error comes back as a discarded value,
    // which the next check handles together with arrays and plain values.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    for (const auto& [name, members] : document.items()) {
        Key key;
        // Without a backslash the whole name becomes the root. The length check then refuses
        // "HKLM" and "HKLM\", while "HKLM\A" has 6 characters against 5 and passes.
        std::string root = name.substr(0, name.find('\\'));
        if ((root != "HKLM" && root != "HKCU") || name.size() <= root.size() + 1 || !members.is_object()) {
            *error = "key \"" + name + "\": not an object under HKLM\\ or HKCU\\";
            return false;
        }
        key.machine = root == "HKLM";
        key.path = name.substr(root.size() + 1);
        for (const auto& [valueName, item] : members.items()) {
            Value value;
            if (!ParseValue(valueName, item, &value, error))
                return false;
            key.values.push_back(std::move(value));
        }
        // Keys are appended as they are finished, so after a failure *keys still holds those
        // before the bad one; use it only when the result is true.
        keys->push_back(std::move(key));
    }
    return true;
}

bool ImportKeys(const std::vector<Key>& keys, std::string* error) {
    for (const Key& key : keys) {
        HKEY handle = nullptr;
        std::u16string path = Wide(key.path);
        // Opens the key if it exists already, so an import adds to it or replaces values of the
        // same name and leaves its other values alone.
        if (RegCreateKeyExW(key.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                            reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &handle, nullptr) != ERROR_SUCCESS) {
            *error = "cannot create " + key.path;
            return false;
        }
        for (const Value& value : key.values) {
            std::u16string name = Wide(value.name);
            std::u16string text = Wide(value.text);
            const BYTE* data = reinterpret_cast<const BYTE*>(text.c_str());
            // The size is in bytes and includes the terminator that c_str supplies: "abc" gives (3
            // + 1) * 2 = 8. It holds for both string types; the branches below replace it for the
            // others.
            DWORD size = static_cast<DWORD>((text.size() + 1) * 2);
            if (value.type == REG_DWORD) {
                // Points at the number inside the key list, which stays in place until the call
                // below has finished.
                data = reinterpret_cast<const BYTE*>(&value.number);
                size = 4;
            } else if (value.type == REG_BINARY) {
                data = value.bytes.data();
                size = static_cast<DWORD>(value.bytes.size());
            }
            if (RegSetValueExW(handle, reinterpret_cast<LPCWSTR>(name.c_str()), 0, value.type, data, size) !=
                ERROR_SUCCESS) {
                // The handle is closed on this way out too. Keys and values written before the
                // failure remain, as nothing is rolled back.
                RegCloseKey(handle);
                *error = "cannot set " + key.path + "\\" + value.name;
                return false;
            }
        }
        RegCloseKey(handle);
    }
    return true;
}

} // namespace regimport
