/*
 * Opens a log database with the list record set over it and writes the listed rows through one of
 * three export formats. Opening closes the current database first, so a failed open has to reopen
 * the previous path. Reopening, failure and destruction share DeleteContents as their teardown.
 */
#include "viewers/log/log_document.h"
#include "viewers/log/log_exports.h"
#include "viewers/log/log_strings.h"
#include "viewers/quarantine/default_database.h"
#include "viewers/quarantine/export_names.h"
#include <filesystem>

namespace logdesk {

LogDocument::LogDocument(quardesk::DocumentUi& ui) : ui_(ui) {
    // The order here is the format index of DoSave: 0 CSV, 1 text, 2 database.
    formats_.push_back(std::make_unique<CSVSave>(LoadLogString(kIdsCsvFiles)));
    formats_.push_back(std::make_unique<TXTSave>(LoadLogString(kIdsTextFiles)));
    formats_.push_back(std::make_unique<DB_Save>(LoadLogString(kIdsDatabaseFiles)));
}

LogDocument::~LogDocument() {
    DeleteContents();
}

std::string LogDocument::FallbackPath() {
    char program[260] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    return (std::filesystem::path(program).parent_path() / "Log.mdb").string();
}

void LogDocument::DeleteContents() {
    // The record set was built on db_, so it goes before the database is closed.
    set_.reset();
    if (open_) {
        db_.Close();
        open_ = false;
    }
}

void LogDocument::OpenAt(const std::string& path) {
    DeleteContents();
    db_.Open(path, false, false, {});
    // Set before the query runs, so that DeleteContents still closes the database if the record
    // set throws.
    open_ = true;
    set_ = std::make_unique<CDaoLogDeskRecordSet>(&db_);
    set_->Open(dao::dbOpenDynaset, LoadLogString(kIdsListQuery), 0);
}

bool LogDocument::OnNewDocument() {
    return OnOpenDocument(quardesk::ReadDefaultDatabase());
}

bool LogDocument::OnOpenDocument(const std::string& requested) {
    const std::string path = requested.empty() ? FallbackPath() : requested;
    const std::string previous = open_ ? pathName_ : std::string();
    bool opened = false;
    try {
        OpenAt(path);
        pathName_ = path;
        opened = true;
    } catch (const dao::CDaoException&) {
        ui_.ShowStop(quardesk::FormatText(LoadLogString(kIdsOpenFailed), path));
        DeleteContents();
        if (!previous.empty()) {
            try {
                // pathName_ needs no change: it is assigned only after a successful open and still
                // names this path.
                OpenAt(previous);
            } catch (const dao::CDaoException&) {
                DeleteContents();
                pathName_.clear();
            }
        }
    }
    // Runs after a failure too, since the old record set is gone either way and may now be null.
    if (onRecordsetOpened) {
        onRecordsetOpened();
    }
    return opened;
}

bool LogDocument::DoSave(const std::string& requested, size_t format) {
    if (!set_) {
        return false;
    }
    std::string path = requested;
    if (path.empty()) {
        auto chosen = ui_.PromptSaveFile(
            quardesk::ProposedExportName(pathName_.empty() ? "LOGFILE" : pathName_, ""), formats_);
        if (!chosen) {
            return false;
        }
        path = chosen->first;
        format = chosen->second;
    }
    viewexport::SaveHelp& target = *formats_.at(format);
    bool saved = false;
    try {
        // A target that cannot be created is left as it is: nothing of it was written.
        if (!target.Open(path)) {
            return false;
        }
        saved = target.Save(*set_);
        // Close stands first so that it runs even when Save returned false; the file is then
        // closed before it is removed.
        saved = target.Close() && saved;
    } catch (const dao::CDaoException& e) {
        target.Close();
        ui_.ShowStop(e.what());
    }
    if (!saved) {
        // A half-written export is no export.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return saved;
}

} // namespace logdesk
