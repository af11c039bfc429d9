// How the viewers show the suite's about box: KVGComn loaded by name for the one call, with the
// program's own product version.  False when the library, one of its three functions or the
// version is missing: the viewer then shows its own box.
#pragma once
#include "winrt/winuser.h"
#include <string>

namespace aboutbox {

bool ShowLibraryAbout(HWND parent, const std::string& title, const std::string& notice,
                      const std::string& address);

} // namespace aboutbox
