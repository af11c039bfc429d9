// Where this process keeps the Windows side's files.
#pragma once
#include <string>

namespace winrt {

// The root (created when missing); empty when it cannot be made.
std::string Root();
// Whether the root belongs to an instance: set by the process, by TALVEX_WINROOT or by NOTES_INI
// (not the fallback ./.win of a process outside any instance).
bool HasInstanceRoot();
// The root an environment names (TALVEX_WINROOT, else beside NOTES_INI), without a trailing slash;
// relative paths are taken from base (the current directory when empty).  Empty when it names none.
std::string RootOfEnvironment(const char* winRoot, const char* notesIni, const std::string& base);
// The directory of named kernel objects under the root.
std::string ObjectDirectory();

} // namespace winrt
