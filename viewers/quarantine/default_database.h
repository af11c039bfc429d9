// The default log and quarantine database that the viewers open when none is named.
#pragma once
#include <string>

namespace quardesk {

// The path under HKLM\...\LogDB "DefaultDatabase" (REG_SZ); empty when the key or value is missing or
// of another type.  The key is opened for reading only and never created.
std::string ReadDefaultDatabase();

} // namespace quardesk
