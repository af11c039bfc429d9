// The service's about box through the suite's about library, loaded by name for the one call.
#pragma once
#include "winrt/libloader.h"
#include "winrt/winuser.h"

// Shows the box with the product name, the program's product version and the copyright text of the
// language library.  False, showing nothing, when a box is open already, the library or one of its
// three functions is missing, or the version cannot be read.
bool ShowServiceAbout(HWND parent, HMODULE language);
