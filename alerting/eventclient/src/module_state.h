// What the library keeps from its load: its directory and its language resources.
#pragma once
#include <string>
#include "winrt/libloader.h"

namespace kveventu {

struct LibraryState {
    HMODULE self = nullptr;
    std::u16string directory; // of the library's own file, with the final separator
    HMODULE resources = nullptr;
    std::u16string languageCode;
};
LibraryState& Library();

} // namespace kveventu
