// What the export dialog proposes: the file name and the type list of the formats.
#pragma once
#include "viewers/export/save_help.h"
#include <memory>
#include <string>
#include <vector>

namespace quardesk {

// From the document's path name: its last component without its extension, "QTINE" when there is
// none, inside the personal documents folder when that is known.
std::string ProposedExportName(const std::string& pathName, const std::string& personalFolder);

struct FileType {
    std::string filterText; // "Database files (*.mdb)"
    std::string pattern;    // "*.MDB"
    size_t format;          // index into the format list
};

// One type per format with both an extension and a filter text, in list order.
std::vector<FileType> FileTypeList(const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats);
// The first format's extension without its dot: the dialog's default extension.
std::string DefaultExtension(const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats);

} // namespace quardesk
