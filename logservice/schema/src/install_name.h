// The database path of the installer's custom action: DBINSTALLNAME with its <PROPERTY> references
// replaced by those properties' values.
#pragma once
#include "winrt/msiquery.h"

#include <optional>
#include <string>

namespace kvgdb {

// Replacements stop after this many, so a property that refers to itself cannot go on without end.
inline constexpr int kMaxExpansions = 16;

// nullopt when a property does not fit the 260-character buffer, or when references remain after
// kMaxExpansions replacements.
std::optional<std::u16string> ReadInstallProperty(MSIHANDLE session, const std::u16string& name);
std::optional<std::u16string> ExpandInstallName(MSIHANDLE session, std::u16string text);

} // namespace kvgdb
