// Wide (UTF-16) texts of the exports and the UTF-8 the database layer takes.
#pragma once
#include "pltypes.h"

#include <string>

namespace kvgdb {

std::u16string WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const WCHAR* text);

} // namespace kvgdb
