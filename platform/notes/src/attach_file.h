// Files of attachments on disk: reading the file to attach, and writing an extracted one without
// following a link at the target.
#pragma once
#include "notesrt/nsfdata.h"
#include "object_source.h"
#include <string>
#include <string_view>

namespace notesrt::attach {

struct SourceFile {
    size_t size = 0;
    std::string name; // the last path component
    bool readOnly = false;
    TIMEDATE created{};
    TIMEDATE modified{};
};

// Either separator is taken.
std::string NativePath(std::string_view path);
// Opens the regular file at path for reading and describes it; *fd is then the caller's to close.
STATUS OpenSourceFile(const std::string& path, SourceFile* file, int* fd);
// Writes the bytes to a new file beside path and renames it over path.
STATUS WriteTargetFile(const std::string& path, const store::ObjectSource& bytes);

} // namespace notesrt::attach
