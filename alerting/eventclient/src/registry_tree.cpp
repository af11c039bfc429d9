// Registry tree copies: into a fresh key beside the destination first, so that a failure midway
// leaves the destination as it was.
#include "registry_tree.h"
#include <vector>
#include "registry_key.h"

namespace kveventu {
namespace {

// Deletes registry trees and replaces one tree with a copy of another. ReplaceTree copies straight
// into a destination that is not there; otherwise it builds the copy under a neighbouring key,
// deletes the old tree and copies the new one into its place. CopyTree and DeleteTree walk down by
// path, listing the sub-keys of each key and calling themselves for every name until one fails.
LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// The names are gathered before the caller acts on them, because deleting sub-keys while
// enumerating by index would shift the rest and skip some.
std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[520];
        DWORD length = 520;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return names;
        names.emplace_back(reinterpret_cast<const char16_t*>(name), length);
    }
}

bool CopyValues(HKEY from, HKEY to, const ValueRewrite& rewrite) {
    std::vector<BYTE> data(1024);
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD length = 16384, type = 0, size = static_cast<DWORD>(data.size());
        LSTATUS status = RegEnumValueW(from, i, name, &length, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // size now holds the bytes needed. length must be set again, since the call uses it
            // for both input and output.
            data.resize(size);
            length = 16384;
            status = RegEnumValueW(from, i, name, &length, nullptr, &type, data.data(), &size);
        }
        if (status == ERROR_NO_MORE_ITEMS)
            return true;
        if (status != ERROR_SUCCESS)
            return false;
        if (rewrite) {
            // The buffer may be longer than the value, so rewrite gets just the size bytes read.
            // It can change their number but not the type, which is passed by value.
            std::vector<BYTE> value(data.begin(), data.begin() + size);
            rewrite(type, value);
            if (RegSetValueExW(to, name, 0, type, value.data(), static_cast<DWORD>(value.size())) !=
                ERROR_SUCCESS)
                return false;
        } else if (RegSetValueExW(to, name, 0, type, data.data(), size) != ERROR_SUCCESS) {
            return false;
        }
    }
}

bool CopyTree(HKEY fromRoot, const std::u16string& from, HKEY toRoot, const std::u16string& to,
              const ValueRewrite& rewrite) {
    RegKey source(fromRoot, from, KEY_READ);
    RegKey target(toRoot, to, KEY_ALL_ACCESS, true);
    if (!source.get() || !target.get() || !CopyValues(source.get(), target.get(), rewrite))
        return false;
    for (const std::u16string& name : SubKeys(source.get()))
        if (!CopyTree(fromRoot, from + u"\\" + name, toRoot, to + u"\\" + name, rewrite))
            return false;
    return true;
}

// True when every key of the tree opens for change, so that deleting it will not stop half-way.
bool Changeable(HKEY root, const std::u16string& path) {
    RegKey key(root, path, KEY_ALL_ACCESS);
    if (!key)
        return false;
    for (const std::u16string& name : SubKeys(key.get()))
        if (!Changeable(root, path + u"\\" + name))
            return false;
    return true;
}

} // namespace

// RegDeleteKeyW refuses a key that still has sub-keys, so the children go first. The inner block
// closes the key's own handle before the key is deleted.
bool DeleteTree(HKEY root, const std::u16string& path) {
    {
        RegKey key(root, path, KEY_ALL_ACCESS);
        if (key.Status() == ERROR_FILE_NOT_FOUND)
            return true;
        if (!key) // there, but not to be changed
            return false;
        for (const std::u16string& name : SubKeys(key.get()))
            if (!DeleteTree(root, path + u"\\" + name))
                return false;
    }
    return RegDeleteKeyW(root, W(path)) == ERROR_SUCCESS;
}

bool ReplaceTree(HKEY fromRoot, const std::u16string& from, HKEY toRoot, const std::u16string& to,
                 const ValueRewrite& rewrite) {
    // A destination that does not exist yet is copied into directly: a failure only has to remove it.
    if (!RegKey(toRoot, to, KEY_READ)) {
        if (CopyTree(fromRoot, from, toRoot, to, rewrite))
            return true;
        DeleteTree(toRoot, to);
        return false;
    }
    std::u16string fresh = to + u"~copy";
    // A remnant under the "~copy" name is deleted first, so that old values do not mix with the
    // new ones.
    bool copied = Changeable(toRoot, to) && DeleteTree(toRoot, fresh) &&
                  CopyTree(fromRoot, from, toRoot, fresh, rewrite);
    // The first copy already applied rewrite, so the second passes none and no value is rewritten
    // twice.
    bool swapped = copied && DeleteTree(toRoot, to) && CopyTree(toRoot, fresh, toRoot, to, nullptr);
    DeleteTree(toRoot, fresh);
    return swapped;
}

} // namespace kveventu
