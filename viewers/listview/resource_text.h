// A numbered text of a viewer's resource module in UTF-8.
#pragma once
#include "winrt/libloader.h"
#include <string>

namespace listview {

// Empty for an unknown id; a null module is the program's own resources.
std::string LoadUtf8String(HMODULE module, unsigned id);

} // namespace listview
