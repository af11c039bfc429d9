// Loading and saving the recipient list.
#include "recipient_list.h"
#include "registry_text.h"
#include <unordered_set>
#include <vector>
#include "config_keys.h"
#include "recipient_text.h"

namespace alvcnfg {
namespace {

// Keeps the recipients of the registry key as a list of texts, one per value. Load reads the
// values and notes whether all of them could be read; Save refuses an incomplete list, because it
// rewrites the key to match the list and deletes the rest. Additions and removals set the changed
// flag, which a fully successful Save or a new Load clears. Iterators given out before a Load are
// no longer valid after it.
enum class Read { Text, Unreadable, End, KeyFailed };

// The value at index.  A value that is too large for its name buffer or not a text is unreadable;
// the enumeration goes on after it.  Any other error means the key itself failed.
Read ReadValue(HKEY key, DWORD index, std::u16string& text) {
    std::vector<BYTE> data(2048);
    // The value may grow between two calls, so the read is repeated, but at most four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        WCHAR name[16384];
        // Set again for each attempt, because RegEnumValueW overwrites both lengths.
        DWORD length = 16384, type = 0, size = static_cast<DWORD>(data.size());
        LSTATUS status = RegEnumValueW(key, index, name, &length, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The call has put the needed byte count in size: a value of 3000 bytes gets a buffer
            // of 3002.
            data.resize(size + 2);
            continue;
        }
        if (status == ERROR_NO_MORE_ITEMS)
            return Read::End;
        if (status != ERROR_SUCCESS)
            return Read::KeyFailed;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return Read::Unreadable;
        // The text may lack a terminator, so its length comes from the byte count and is then cut
        // at the first null.
        text.assign(reinterpret_cast<const char16_t*>(data.data()), size / 2);
        text = text.substr(0, text.find(u'\0'));
        return Read::Text;
    }
    return Read::Unreadable;
}

std::u16string Lowered(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

} // namespace

void RecipientList::Load(HKEY root) {
    items_.clear();
    changed_ = false;
    // A missing key counts as an empty list that was read whole, so Save may create it.
    complete_ = true;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, W(kRecipientsKey), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        std::u16string text;
        Read read = ReadValue(key, index, text);
        if (read == Read::End)
            break;
        if (read == Read::Text) {
            ApplyDefaultPriority(text);
            // Each value goes in front, so values enumerated as A, B, C give the list C, B, A.
            items_.push_front(std::move(text));
            continue;
        }
        // Reached for an unreadable value and for a failed key. The first lets the remaining
        // values load for display, the second ends the loop, and both block Save.
        complete_ = false;
        if (read == Read::KeyFailed)
            break;
    }
    RegCloseKey(key);
}

SaveResult RecipientList::Save(HKEY root) {
    // Tested before the key is opened, so a refusal changes nothing in the registry.
    if (!complete_)
        return SaveResult::Incomplete;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, W(kRecipientsKey), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return SaveResult::KeyFailed;
    SaveResult result = SaveResult::Saved;
    std::unordered_set<std::u16string> written; // lower case: value names match without regard to case
    int number = 0;
    for (const std::u16string& text : items_) {
        std::u16string name = u"Recipient";
        // Numbers follow the list order from 0: Recipient0, Recipient1 and so on. The digits are
        // ASCII, so widening each character is enough.
        for (char c : std::to_string(number++))
            name += static_cast<char16_t>(c);
        // The size is in bytes and includes the terminator: 10 characters are written as 22 bytes.
        if (RegSetValueExW(key, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)) != ERROR_SUCCESS) {
            // Leaves before any deletion, so the remaining old values survive and changed_ keeps
            // its state.
            RegCloseKey(key);
            return SaveResult::WriteFailed;
        }
        written.insert(Lowered(name));
    }
    // Every other value goes, as a save writes the whole list.
    std::vector<std::u16string> stale;
    // Names are collected first and deleted afterwards, because a deletion during the enumeration
    // would shift the indexes and skip values. Three recipients saved over Recipient0 to
    // Recipient4 leave Recipient3 and Recipient4 to delete.
    for (DWORD index = 0;; ++index) {
        WCHAR name[16384];
        DWORD length = 16384;
        LSTATUS status = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS) {
            // The names found so far are still deleted below, but the save is reported as failed.
            result = SaveResult::WriteFailed;
            break;
        }
        std::u16string found(reinterpret_cast<const char16_t*>(name), length);
        if (!written.count(Lowered(found)))
            stale.push_back(found);
    }
    // A failed deletion is recorded and the others are still tried.
    for (const std::u16string& name : stale)
        if (RegDeleteValueW(key, W(name)) != ERROR_SUCCESS)
            result = SaveResult::WriteFailed;
    RegCloseKey(key);
    // After a failure the list still counts as changed, so the save can be repeated.
    if (result == SaveResult::Saved)
        changed_ = false;
    return result;
}

Recipient RecipientList::Add(std::u16string text) {
    // The same default that Load applies, so new and loaded recipients are treated alike.
    ApplyDefaultPriority(text);
    items_.push_front(std::move(text));
    changed_ = true;
    return items_.begin();
}

void RecipientList::Remove(Recipient recipient) {
    // end() must not be passed to erase, so it is accepted here and removes nothing.
    if (recipient != items_.end())
        items_.erase(recipient);
    changed_ = true;
}

Recipient RecipientList::Last() {
    // An empty list has no entry before end(), so end() itself is returned.
    return items_.empty() ? items_.end() : std::prev(items_.end());
}

bool RecipientList::FindDuplicate(const std::u16string& name, const std::u16string& type, Recipient edited) {
    // Kinds that name a UNC target are compared with leading backslashes, the form
    // CheckRecipientFields also validates.
    std::u16string wanted = KindNamesUncTarget(type) ? WithLeadingBackslashes(name) : name;
    for (Recipient it = items_.begin(); it != items_.end(); ++it) {
        if (it == edited)
            return true;
        if (GetRecipientKey(*it, u"Type") == type && RecipientKeyEquals(*it, u"Recipient", wanted, false))
            return true;
    }
    return false;
}

} // namespace alvcnfg
