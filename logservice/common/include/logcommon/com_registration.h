// Writing and removing the HKCR registration of the log service's COM servers and interfaces.
#pragma once
#include "winrt/objbase.h"

#include <string>

namespace logcommon {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidText(REFGUID guid);
// Creates HKCR\<key> and sets its default value; false when either failed.
bool SetClassesDefault(const std::string& key, const std::string& value);
// Removes HKCR\<key> with all its subkeys; a missing key is no failure.
void DeleteClassesTree(const std::string& key);

} // namespace logcommon
