// Entries of a module's version resource ("ProductVersion", "FileDescription", ...) read through
// the first language and code page of its translation table.
#pragma once
#include "winrt/libloader.h"
#include <cstddef>

namespace aboutbox {

// Copies the entry, cut to capacity - 1 characters, and returns true.  A null buffer or capacity 0
// gives false; a missing file name, version resource, translation or entry gives false and an empty
// buffer.  A null module is the calling program.
bool ReadVersionEntry(HMODULE module, const char* entry, char* buffer, size_t capacity);
// The same, converted from the system code page into a wide buffer of capacity characters.
bool ReadVersionEntryW(HMODULE module, const char* entry, WCHAR* buffer, size_t capacity);

} // namespace aboutbox
