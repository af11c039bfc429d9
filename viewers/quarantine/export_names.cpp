// Export file names and types.
#include "viewers/quarantine/export_names.h"

namespace quardesk {

// Only the last extension is cut: "C:\data\log.old.mdb" becomes "log.old", and with the folder
// "D:/docs" the result is "D:/docs/log.old". The extension is left off.
std::string ProposedExportName(const std::string& pathName, const std::string& personalFolder) {
    size_t cut = pathName.find_last_of("\\/");
    std::string name = cut == std::string::npos ? pathName : pathName.substr(cut + 1);
    if (name.empty()) {
        name = "QTINE";
    }
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    return personalFolder.empty() ? name : personalFolder + "/" + name;
}

std::vector<FileType> FileTypeList(const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats) {
    std::vector<FileType> types;
    for (size_t i = 0; i < formats.size(); ++i) {
        std::string text, extension;
        formats[i]->GetFilterText(text);
        formats[i]->GetExtension(extension);
        if (!text.empty() && !extension.empty()) {
            // The index i is stored because skipped formats shift the positions: if the second of
            // three has no filter text, the two entries carry 0 and 2.
            types.push_back({text, "*" + extension, i});
        }
    }
    return types;
}

std::string DefaultExtension(const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats) {
    std::string extension;
    if (!formats.empty()) {
        formats.front()->GetExtension(extension);
    }
    // ".MDB" becomes "MDB"; a text without a leading dot is returned as it is, and an empty format
    // list gives an empty string.
    return extension.empty() || extension[0] != '.' ? extension : extension.substr(1);
}

} // namespace quardesk
