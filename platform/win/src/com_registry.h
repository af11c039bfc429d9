// What COM reads from HKCR.
#pragma once
#include "winrt/objbase.h"

#include <string>

namespace winrt::com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidText(REFGUID guid);
// The default text value of HKCR\<key>; false when the key or a non-empty text is missing.
bool ClassesDefault(const std::string& key, std::string* value);

} // namespace winrt::com
