// Whole registry trees deleted and copied, for the alternate (per-user) configuration.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "winrt/registry.h"

namespace kveventu {

// The key and everything below it; true when nothing of it is left.
bool DeleteTree(HKEY root, const std::u16string& path);
// Copies the tree at from into to, replacing it only once the copy is complete: values of any size,
// every sub-key.  False, with to as it was, when anything could not be copied.
// rewrite, when given, may change each value's data on the way (type and data as read).
using ValueRewrite = std::function<void(DWORD type, std::vector<BYTE>& data)>;
bool ReplaceTree(HKEY fromRoot, const std::u16string& from, HKEY toRoot, const std::u16string& to,
                 const ValueRewrite& rewrite = nullptr);

} // namespace kveventu
