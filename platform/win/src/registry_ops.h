// The registry calls on UTF-8 names, shared by the wide and the narrow entry points.
#pragma once
#include <string>
#include <vector>
#include "registry_keys.h"

namespace winrt::registry {

LONG OpenKey(HKEY key, const std::string& subKey, REGSAM access, PHKEY result);
LONG CreateKey(HKEY key, const std::string& subKey, REGSAM access, PHKEY result, LPDWORD disposition);
LONG QueryValue(HKEY key, const std::string& name, Value* value);
LONG SetValue(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size);
// The value at `index` in the order values were first set (ERROR_NO_MORE_ITEMS past the last).
LONG EnumValue(HKEY key, DWORD index, Value* value);
LONG DeleteValue(HKEY key, const std::string& name);
// `user` empty: this process's user.
LONG SetReadOnly(HKEY key, const std::string& user, bool readOnly);

// Hands `data` over the Windows way: the size always, the bytes when the buffer holds them.
LONG CopyData(const std::vector<uint8_t>& data, LPBYTE out, LPDWORD size);

bool IsTextType(DWORD type);
// UTF-16LE bytes to UTF-8 bytes and back; a terminator or inner zeros carry over.
std::vector<uint8_t> WideBytesToUtf8(const std::vector<uint8_t>& wide);
std::vector<uint8_t> Utf8BytesToWide(const BYTE* data, size_t size);

} // namespace winrt::registry
