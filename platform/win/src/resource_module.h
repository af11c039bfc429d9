// The resources of a module: of a library loaded only for its resources (a data module), of a
// loaded library or of the program, read once from its file and kept while the module is.
#pragma once
#include <string>
#include <vector>
#include "winrt/libloader.h"
#include "winrt/resourcetable.h"

namespace winrt::resources {

struct Table {
    std::string path;
    bool hasSection = false;
    std::vector<Entry> entries;
};

// Maps the file at `path` for its resources alone; NULL with the last error (ERROR_FILE_NOT_FOUND,
// ERROR_BAD_EXE_FORMAT) when it is no program or library or its resources are damaged.
HMODULE LoadDataModule(const std::string& path);
bool IsDataModule(HMODULE module);
// False when `module` is no data module of this process.
bool FreeDataModule(HMODULE module);
// The file of a data module, "" for any other handle.
std::string DataModulePath(HMODULE module);
// The resources of any module (NULL: the program), or nullptr with ERROR_INVALID_HANDLE.
const Table* TableOf(HMODULE module);

} // namespace winrt::resources
