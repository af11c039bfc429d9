// Opening the quarantine database and exporting its listed rows.
#include "viewers/quarantine/document.h"
#include "viewers/quarantine/default_database.h"
#include "viewers/quarantine/export_names.h"
#include "viewers/quarantine/quar_strings.h"
#include <filesystem>

#include <string_view>

namespace quardesk {

// The marks are tried in the listed order and only the first occurrence of the first one found is
// replaced: "Cannot open %s" with "a.mdb" gives "Cannot open a.mdb". The inserted value is not
// searched again, so a percent sign in a path survives. A text without a mark comes back
// unchanged.
std::string FormatText(const std::string& format, const std::string& value) {
    std::string out = format;
    for (std::string_view mark : {"%1!s!", "%s", "%d"}) {
        size_t at = out.find(mark);
        if (at != std::string::npos) {
            return out.replace(at, mark.size(), value);
        }
    }
    return out;
}

QuarDocument::QuarDocument(DocumentUi& ui) : ui_(ui) {
    formats_.push_back(std::make_unique<viewexport::DB_QSave>(LoadQuarString(kIdsDatabaseFiles)));
}

QuarDocument::~QuarDocument() {
    DeleteContents();
}

// The record set goes before the database it was built on is closed. The open_ flag makes a second
// call do nothing, which matters because OpenAt, the error paths and the destructor all come
// through here.
void QuarDocument::DeleteContents() {
    set_.reset();
    if (open_) {
        db_.Close();
        open_ = false;
    }
}

void QuarDocument::SetActionColumn(int column) {
    actionColumn_ = column;
    if (set_) {
        set_->SetActionColumn(column);
    }
}

void QuarDocument::OpenAt(const std::string& path) {
    DeleteContents();
    db_.Open(path, false, false, {});
    // Set before the record set is opened: if the list query throws, the caller still sees that
    // the database needs closing.
    open_ = true;
    set_ = std::make_unique<CDaoQuarDeskRecordSet>(&db_);
    set_->Open(dao::dbOpenDynaset, LoadQuarString(kIdsListQuery), 0);
}

bool QuarDocument::OnOpenDocument(const std::string& requested, bool byName) {
    const std::string path = requested.empty() ? ReadDefaultDatabase() : requested;
    // The name and titles must be taken before OpenAt, which closes the current database first.
    // With nothing open the fallback stays empty and no second attempt is made.
    const std::string fallback = open_ ? db_.GetName() : std::string();
    const std::string fallbackTitle = title_, fallbackPathName = pathName_;
    bool opened = false;
    try {
        OpenAt(path);
        // Opened by name, "C:/data/q.mdb" gives the title "q.mdb" and keeps the full path as path
        // name. Otherwise the title is the full path and the path name is empty, which makes the
        // export propose its standard name.
        title_ = byName ? std::filesystem::path(path).filename().string() : path;
        pathName_ = byName ? path : std::string();
        opened = true;
    } catch (const dao::CDaoException&) {
        ui_.ShowStop(FormatText(LoadQuarString(kIdsOpenFailed), requested.empty() ? path : requested));
        set_.reset();
        if (open_) {
            db_.Close();
            open_ = false;
        }
        if (!fallback.empty()) {
            try {
                OpenAt(fallback);
                title_ = fallbackTitle;
                pathName_ = fallbackPathName;
            } catch (const dao::CDaoException&) {
                DeleteContents();
            }
        }
    }
    if (onRecordsetOpened) {
        onRecordsetOpened();
    }
    // Still false when the previous database was reopened: the result speaks of the requested one,
    // while IsOpen tells whether any is open.
    return opened;
}

bool QuarDocument::DoSave(const std::string& requested, bool) {
    if (!set_) {
        return false;
    }
    std::string path = requested;
    // A path given by the caller is written in the first format; only the dialog can pick another
    // index.
    size_t format = 0;
    if (path.empty()) {
        auto chosen = ui_.PromptSaveFile(ProposedExportName(pathName_, ui_.PersonalFolder()), formats_);
        if (!chosen) {
            return false;
        }
        path = chosen->first;
        format = chosen->second;
    }
    if (!viewexport::RunSaveHelp(*formats_.at(format), path, *set_)) {
        // A failed export is removed only when its path came from the dialog; a file at a path the
        // caller gave is left in place.
        if (requested.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return false;
    }
    return true;
}

} // namespace quardesk
