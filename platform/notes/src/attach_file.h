// Files of attachments on disk: reading the file to attach, and writing an extracted one without
// following a link at the target.
#pragma once
#include "notesrt/nsfdata.h"
#include <string>
#include <string_view>

namespace notesrt::attach {

struct SourceFile {
    std::string bytes;
    std::string name; // the last path component
    bool readOnly = false;
    TIMEDATE created{};
    TIMEDATE modified{};
};

// Either separator is taken.
std::string NativePath(std::string_view path);
STATUS ReadSourceFile(const std::string& path, SourceFile* file);
// Writes the bytes to a new file beside path and renames it over path.
STATUS WriteTargetFile(const std::string& path, std::string_view bytes);

} // namespace notesrt::attach
