// From a Windows library name to the shared object that stands for it.
#pragma once
#include <string>

namespace winrt::loader {

// The file name with ".dll" replaced by ".so" (a name without an extension gets ".so", as Windows
// adds ".dll"); other extensions stay.  `name` uses forward slashes.
std::string SharedObjectName(const std::string& name);

// The program's own path.
std::string ProgramPath();

} // namespace winrt::loader
