// Alert recipients and settings to the console and back.
#include "consoleplugins/alvplugin/AlvPlugin.h"

#include "consoleplugins/alvplugin/AlvKinds.h"
#include "winrt/registry.h"
#include "winrt/version.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Carries alert recipients and settings between the registry and the console through the caller's
// callbacks. Reading walks Recipient0 upward, splits each text by its kind's keys and reports one
// section per recipient, then adds the kinds that live in settings or are switched off. Enforcing
// goes the other way: ReadSection collects the whole policy into a NewSet, and only then are the
// recipients replaced and the settings written. Both directions follow the kind table, so a change
// to its keys or their order affects both.
constexpr size_t kRecipientBuffer = 1024;
// Bounds a policy value, a registry value read by AllValues and a finished recipient text, each
// including the terminator where it has one.
constexpr size_t kPolicyBuffer = 2048;

class Key {
  public:
    // Opening for writing creates a key that is missing; opening for reading does not. On failure
    // Get returns null, which callers have to check.
    Key(const char* path, bool write) {
        LSTATUS status = write ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key_, nullptr)
                               : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key_);
        if (status != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~Key() {
        if (key_)
            RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY Get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// A settings value as text: a text as it is, a 32-bit number in decimal.
std::optional<std::string> Setting(const char* name, size_t limit) {
    Key key(kAlvSettingsKey, false);
    if (!key.Get())
        return std::nullopt;
    // One zero byte more than the query may fill, so that a value stored without a terminator
    // still ends.
    std::vector<char> data(limit + 1, 0);
    DWORD size = static_cast<DWORD>(limit);
    DWORD type = 0;
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The number is shown as signed, so 0xFFFFFFFF becomes "-1"; WriteSetting reads it back the
    // same way.
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), sizeof(number));
        return std::to_string(static_cast<int>(number));
    }
    if (type != REG_SZ)
        return std::nullopt;
    return std::string(data.data());
}

// The recipient texts in value order, "Recipient0" upward.
std::vector<std::pair<std::string, std::string>> AllValues(HKEY key) {
    std::vector<std::pair<std::string, std::string>> values;
    for (DWORD index = 0;; ++index) {
        char name[256] = {0};
        // Set again on each pass, because the call overwrites it with the length of the name it
        // found.
        DWORD nameLength = sizeof(name);
        DWORD type = 0;
        std::vector<char> data(kPolicyBuffer + 1, 0);
        DWORD size = kPolicyBuffer;
        LSTATUS status = RegEnumValueA(key, index, name, &nameLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_SUCCESS && type == REG_SZ)
            values.emplace_back(name, std::string(data.data()));
    }
    return values;
}

std::string VersionOf(const std::string& dir) {
    // The service program the build put in the product's directory.
    std::string program = dir;
    // A path containing a slash is joined with a slash, others with a backslash: "/opt/x" gives
    // "/opt/x/alvsrvc".
    const char separator = dir.find('/') == std::string::npos ? '\\' : '/';
    if (!program.empty() && program.back() != '\\' && program.back() != '/')
        program += separator;
    program += "alvsrvc";
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(program.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<char> block(size);
    void* text = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoA(program.c_str(), 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &text, &length) || !text)
        return {};
    // text points into block, so it has to be copied into the returned string before block goes
    // away.
    return static_cast<const char*>(text);
}

} // namespace

// FALSE does not mean that nothing was reported: when a recipient's kind is unknown, the sections
// before it have already gone to the callback.
BOOL AlvGetProperties(const char* softwareId, SetPropertyCallback callback) {
    if (!softwareId || !callback)
        return FALSE;
    auto report = [&](const std::string& section, const std::string& name, const std::string& value) {
        callback(softwareId, section.c_str(), name.c_str(), value.c_str(), 0,
                 static_cast<DWORD>(value.size() + 1));
    };
    Key recipients(kAlvRecipientsKey, false);
    if (!recipients.Get())
        return FALSE;
    if (std::optional<std::string> dir = Setting("szInstallDir", 1023)) {
        report("General", "szInstallDir", *dir);
        report("General", "szProductVer", VersionOf(*dir));
    }
    // Each kind is numbered on its own: an E-Mail, a Pager and another E-Mail become E-Mail1,
    // Pager1 and E-Mail2. seen is needed by the second pass.
    std::vector<unsigned> counters(AlvKinds().size(), 0);
    std::vector<bool> seen(AlvKinds().size(), false);
    // The first missing number ends the walk, so stored recipients have to be numbered without
    // gaps.
    for (DWORD index = 0;; ++index) {
        char name[64];
        std::snprintf(name, sizeof(name), "Recipient%lu", static_cast<unsigned long>(index));
        std::vector<char> data(kRecipientBuffer, 0);
        DWORD size = kRecipientBuffer - 1;
        DWORD type = 0;
        if (RegQueryValueExA(recipients.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                             &size) != ERROR_SUCCESS)
            break;
        const std::string text(data.data());
        std::string kindName;
        const AlvKind* kind =
            AlvTextKind(text, &kindName) && !kindName.empty() ? AlvFindKind(kindName) : nullptr;
        if (!kind)
            return FALSE;
        // kind points into the table itself, so its distance from the start is its index there.
        const size_t k = static_cast<size_t>(kind - AlvKinds().data());
        seen[k] = true;
        std::string section = kind->name;
        if (kind->multiInstance)
            section += std::to_string(++counters[k]);
        for (const AlvKey& key : kind->keys) {
            std::string value;
            // The recipient text comes first, then the settings value, then the default, where a
            // "<NULL>" default is shown as empty. An E-Mail without From or Subject thus reports
            // "" and "KVG Alvend Alert".
            if (!AlvTextValue(text, key.TextKey(), &value)) {
                std::optional<std::string> setting =
                    key.settingsValue ? Setting(key.settingsValue, kPolicyBuffer) : std::nullopt;
                value = setting                                     ? *setting
                        : std::string(key.defaultValue) == kAlvNull ? ""
                                                                    : key.defaultValue;
            }
            report(section, key.property, value);
        }
    }
    // Second pass, for what no recipient text shows. A missing setting is reported as "<NULL>" if
    // that is its default and otherwise as empty: without ModemBaudRate the console gets "", not
    // "1200". Single kinds that were not seen are reported as disabled.
    for (size_t k = 0; k < AlvKinds().size(); ++k) {
        const AlvKind& kind = AlvKinds()[k];
        if (kind.settingsOnly) {
            for (const AlvKey& key : kind.keys) {
                std::optional<std::string> setting = Setting(key.settingsValue, kRecipientBuffer);
                report(kind.name, key.property,
                       setting                                     ? *setting
                       : std::string(key.defaultValue) == kAlvNull ? kAlvNull
                                                                   : "");
            }
        } else if (!kind.multiInstance && !seen[k])
            report(kind.name, "Enable", "0");
    }
    return TRUE;
}

namespace {

struct SettingWrite {
    const char* name;
    unsigned long type;
    std::string value;
};

// Filled completely before the registry is touched; the order of recipients becomes their
// numbering.
struct NewSet {
    std::vector<std::string> recipients;
    std::vector<SettingWrite> settings;
};

class PolicyReader {
  public:
    PolicyReader(const char* softwareId, GetPolicyValueCallback callback)
        : id_(softwareId), callback_(callback) {}
    bool Fetch(const std::string& section, const char* name, std::string* value) {
        std::vector<char> buffer(kPolicyBuffer, 0);
        DWORD size = kPolicyBuffer;
        // Only an answer of exactly 1 counts as a value; anything else means that the policy does
        // not have the key.
        if (callback_(id_, section.c_str(), name, buffer.data(), 0, &size) != 1)
            return false;
        buffer.back() = 0;
        *value = buffer.data();
        return true;
    }

  private:
    const char* id_;
    GetPolicyValueCallback callback_;
};

// One section's recipient; false when the policy is at fault.  *more tells whether a further
// section of the kind may follow.
bool ReadSection(PolicyReader& policy, const AlvKind& kind, const std::string& section, NewSet* set,
                 bool* more) {
    std::string text;
    std::string last;
    *more = false;
    for (size_t i = 0; i < kind.keys.size(); ++i) {
        const AlvKey& key = kind.keys[i];
        std::string value;
        if (!policy.Fetch(section, key.property, &value)) {
            // The first key decides whether the section exists. Without it the section is skipped
            // without error, and as more is still false, the numbering of this kind ends.
            if (i == 0)
                return true;
            // A later key with an empty default has no fallback, so its absence refuses the whole
            // policy.
            if (!*key.defaultValue)
                return false;
            // The default itself is not filled in: a Pager without Delay gets an empty value, not
            // "1".
            value = std::string(key.defaultValue) == kAlvNull ? kAlvNull : "";
        }
        if (i == 0)
            *more = kind.multiInstance;
        if (key.settingsValue) {
            set->settings.push_back({key.settingsValue, key.registryType, value});
        } else if (i == 0 && std::string(key.property) == "Enable") {
            // A switched-off kind ends here, before its settings are collected, so their stored
            // values stay as they are.
            if (value == "0")
                return true;
            if (value == "1")
                text = AlvStartText(kind.name);
        } else {
            if (text.empty())
                text = AlvStartText(kind.name);
            AlvAppendPair(&text, key.TextKey(), value);
        }
        last = value;
    }
    // The product reads a recipient from a buffer of this size with its terminator.
    if (text.size() + 1 > kPolicyBuffer)
        return false;
    // A recipient counts only if its last key has a value. Pager2 without Priority Level gets ""
    // there and is dropped, yet Pager3 is still asked for. Kinds held only in settings have no
    // text and add none.
    if (!text.empty() && !last.empty())
        set->recipients.push_back(text);
    return true;
}

bool WriteSetting(HKEY key, const SettingWrite& write) {
    if (write.type == 4) {
        // Text that does not start with a number, such as "<NULL>", leaves the 0 in place.
        int number = 0;
        std::sscanf(write.value.c_str(), "%d", &number);
        DWORD value = static_cast<DWORD>(number);
        return RegSetValueExA(key, write.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof(value)) == ERROR_SUCCESS;
    }
    return RegSetValueExA(key, write.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(write.value.c_str()),
                          static_cast<DWORD>(write.value.size() + 1)) == ERROR_SUCCESS;
}

// Every value of the key gone, then these written as they are named.
bool ReplaceValues(HKEY key, const std::vector<std::pair<std::string, std::string>>& values) {
    // AllValues returns a finished list, so deleting does not shift the indexes of a running
    // enumeration.
    for (const auto& old : AllValues(key))
        if (RegDeleteValueA(key, old.first.c_str()) != ERROR_SUCCESS)
            return false;
    for (const auto& [name, text] : values)
        if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS)
            return false;
    return true;
}

} // namespace

BOOL AlvEnforcePolicy(const char* softwareId, GetPolicyValueCallback callback) {
    if (!softwareId || !callback)
        return FALSE;
    PolicyReader policy(softwareId, callback);
    NewSet set;
    for (const AlvKind& kind : AlvKinds()) {
        bool more = true;
        for (unsigned n = 1; more; ++n) {
            const std::string section = kind.multiInstance ? kind.name + std::to_string(n) : kind.name;
            if (!ReadSection(policy, kind, section, &set, &more))
                return FALSE;
        }
    }
    Key recipients(kAlvRecipientsKey, true);
    if (!recipients.Get())
        return FALSE;
    const auto old = AllValues(recipients.Get());
    std::vector<std::pair<std::string, std::string>> values;
    // Numbered from 0 without gaps, as AlvGetProperties stops at the first missing number.
    for (size_t i = 0; i < set.recipients.size(); ++i)
        values.emplace_back("Recipient" + std::to_string(i), set.recipients[i]);
    if (!ReplaceValues(recipients.Get(), values)) {
        // The result is not needed, since the answer is FALSE either way.
        ReplaceValues(recipients.Get(), old);
        return FALSE;
    }
    Key settings(kAlvSettingsKey, true);
    bool written = settings.Get() != nullptr;
    // written stands last so that the remaining settings are still written after one has failed;
    // the key is tested first because it may be null.
    for (const SettingWrite& write : set.settings)
        written = settings.Get() && WriteSetting(settings.Get(), write) && written;
    return written ? TRUE : FALSE;
}
