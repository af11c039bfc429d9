// The box that tells the user why the last call failed.
#pragma once
#include <string>
#include "winrt/libloader.h"

namespace kveventu {

// The box's text and caption for an error: the system's text without caption; without one, string
// 143 of the resources formatted with string 144 and the number, under string 145.  False for
// ERROR_NOT_READY (21), which shows no box.
bool LastErrorBoxTexts(HMODULE resources, DWORD error, std::u16string* text, std::u16string* caption);

// Shows that box for the thread's last error.
void ShowLastErrorBox(HMODULE resources);

} // namespace kveventu
