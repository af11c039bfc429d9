// Configuration transfer over whole registry trees.
#include "transfer.h"
#include "registry_text.h"
#include <vector>
#include "config_keys.h"
#include "recipient_text.h"
#include "alerting/eventclient/src/registry_tree.h"
#include "winrt/sysinfo.h"

namespace alvcnfg {
namespace {

// Copies whole configuration trees between registry keys and adapts them on the way. Out replaces
// the installation directory at the start of text values by a placeholder, and In puts this
// computer's directory back, so backup and export go Out while import and restore go In. After
// each In copy the recorded computer name is compared with the present one, and recipients that
// name the old computer are changed.
kveventu::ValueRewrite PrefixRewrite(const std::u16string& from, const std::u16string& to) {
    // Both texts are captured by value, because the function returned here runs after this call
    // and its parameters are gone.
    return [from, to](DWORD type, std::vector<BYTE>& data) {
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return;
        std::u16string text(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
        // Notes whether the stored data ended in a null, so that a rewritten value keeps that
        // form. A value without the prefix is left byte for byte as it was.
        bool terminated = !text.empty() && text.back() == u'\0';
        text = text.substr(0, text.find(u'\0'));
        if (!ReplacePathPrefix(text, from, to))
            return;
        if (terminated)
            text += u'\0';
        const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
        data.assign(bytes, bytes + text.size() * 2);
    };
}

enum class Direction { Out, In };

bool Copy(HKEY fromRoot, const std::u16string& from, HKEY toRoot, const std::u16string& to,
          Direction direction) {
    std::u16string dir = ReadInstallDirectory(HKEY_LOCAL_MACHINE);
    // Without an installation directory there is nothing to substitute either way.
    kveventu::ValueRewrite rewrite;
    // An empty rewrite is handed on when no directory is known, so the tree is copied without
    // substitution.
    if (!dir.empty())
        rewrite = direction == Direction::Out ? PrefixRewrite(dir, kInstallDirPlaceholder)
                                              : PrefixRewrite(kInstallDirPlaceholder, dir);
    return kveventu::ReplaceTree(fromRoot, from, toRoot, to, rewrite);
}

std::u16string LocalComputerName() {
    WCHAR name[260];
    DWORD size = 260;
    // On success size becomes the length without the terminator, which is the length the string
    // needs.
    if (!GetComputerNameW(name, &size))
        return {};
    return std::u16string(reinterpret_cast<const char16_t*>(name), size);
}

} // namespace

std::u16string ReadInstallDirectory(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, W(kCurrentVersionKey), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::u16string text;
    bool read = ReadText(key, u"szInstallDir", text);
    RegCloseKey(key);
    return read ? text : std::u16string();
}

// Replaces from only where it ends at a path boundary, comparing with regard to case. False leaves
// text unchanged.
bool ReplacePathPrefix(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    if (from.empty() || text.compare(0, from.size(), from) != 0)
        return false;
    // A directory's own trailing backslash is already the boundary.
    auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    // With C:\App as from, C:\App and C:\App\bin pass, while C:\Apps fails on the s. The size test
    // must come first: once it fails, the text is longer than from and the index is in range.
    bool boundary = text.size() == from.size() || separator(text[from.size()]) || separator(from.back());
    if (!boundary)
        return false;
    text = to + text.substr(from.size());
    return true;
}

bool BackupConfiguration() {
    return Copy(HKEY_LOCAL_MACHINE, kConfigKey, HKEY_LOCAL_MACHINE, kBackupKey, Direction::Out);
}

bool ImportConfiguration(bool user, const std::u16string& key) {
    // An empty key is refused before the copy, so a hive's root is not taken as the source.
    if (key.empty() || !Copy(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key, HKEY_LOCAL_MACHINE,
                             kConfigKey, Direction::In))
        return false;
    FixUpComputerName(LocalComputerName());
    return true;
}

bool ExportConfiguration(bool user, const std::u16string& key) {
    return !key.empty() && Copy(HKEY_LOCAL_MACHINE, kConfigKey, user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                                key, Direction::Out);
}

bool RestoreConfiguration() {
    // The backup is deleted only after it has been copied back, so a failed restore leaves it in
    // place.
    if (!Copy(HKEY_LOCAL_MACHINE, kBackupKey, HKEY_LOCAL_MACHINE, kConfigKey, Direction::In))
        return false;
    kveventu::DeleteTree(HKEY_LOCAL_MACHINE, kBackupKey);
    FixUpComputerName(LocalComputerName());
    return true;
}

// Changes the computer part of one recipient's address, with or without leading backslashes, and
// returns whether the text changed. The match is exact in case and must cover the whole name.
bool ReplaceRecipientComputer(std::u16string& text, const std::u16string& oldName,
                              const std::u16string& newName) {
    if (oldName.empty())
        return false;
    std::u16string address = GetRecipientKey(text, u"Recipient");
    // With the old name OLD, \\OLD\printer gives skip 2 and end 5, where a backslash follows, so
    // it becomes \\NEW\printer. \\OLDER has an E at 5 and is left alone.
    size_t skip = address.compare(0, 2, u"\\\\") == 0 ? 2 : 0;
    if (address.compare(skip, oldName.size(), oldName) != 0)
        return false;
    size_t end = skip + oldName.size();
    if (end != address.size() && address[end] != u'\\')
        return false;
    std::u16string renamed = address.substr(0, skip) + newName + address.substr(end);
    // Rewrite the value in its own place, so the item order another writer chose stays.
    size_t at = text.find(u"Recipient:\"") + 11;
    text.replace(at, address.size(), renamed);
    return true;
}

// Compares the name kept in the registry with the present one and, when they differ, renames the
// old computer in the stored recipients. The kept name is the only source of the old one.
void FixUpComputerName(const std::u16string& currentName) {
    HKEY record = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(kLocalComputerNameKey), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &record,
                        &disposition) != ERROR_SUCCESS)
        return;
    std::u16string oldName;
    // A key created just now holds no old name, so the present one is only recorded. An unreadable
    // name, or one that differs only in case, also leaves the recipients alone.
    bool stop = disposition == REG_CREATED_NEW_KEY || !ReadText(record, u"ComputerName", oldName) ||
                EqualsIgnoringCase(oldName, currentName);
    if (disposition == REG_CREATED_NEW_KEY)
        WriteText(record, u"ComputerName", currentName);
    else if (!stop)
        stop = WriteText(record, u"ComputerName", currentName) != ERROR_SUCCESS;
    RegCloseKey(record);
    if (stop)
        return;
    HKEY recipients = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(kRecipientsKey), 0, KEY_READ | KEY_WRITE, &recipients) !=
        ERROR_SUCCESS)
        return;
    // No count is stored, so the walk goes from Recipient0 upward and ends at the first number
    // that cannot be read.
    for (int n = 0;; ++n) {
        std::u16string name = u"Recipient";
        for (char c : std::to_string(n))
            name += static_cast<char16_t>(c);
        std::u16string text;
        if (!ReadText(recipients, name, text))
            break;
        // Only a changed text is written back, and a failed write ends the walk with the earlier
        // recipients already renamed.
        if (ReplaceRecipientComputer(text, oldName, currentName) &&
            WriteText(recipients, name, text) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(recipients);
}

} // namespace alvcnfg
