/*
 * Keeps one open connection per log database path and makes the database when it cannot be opened.
 * Find returns the connection already held, or checks the name and goes through OpenOrCreate,
 * which may move an unrecognised file aside and have the schema library build a new one. Retire
 * closes a database and renames its file, so the next Find for that path starts afresh. The
 * pointers that Find hands out stay owned here and end with Retire.
 */
#include "daowriter/log_databases.h"

#include "logcommon/log_name.h"
#include "logcommon/text.h"
#include "logcommon/trace.h"
#include "winrt/fileapi.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"
#include "winrt/winerror.h"

#include <cstdio>

namespace daowriter {

namespace {

const char kLogDbKey[] = "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";

std::string SchemaLibrary() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogDbKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    char value[1024] = {};
    // One byte is held back and the buffer starts zeroed, so the text is terminated even if the
    // registry value was stored without its null. A value of more than 1023 bytes fails the query
    // and gives an empty name.
    DWORD size = sizeof(value) - 1;
    DWORD type = 0;
    LSTATUS status =
        RegQueryValueExA(key, "SchemaDLL", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : std::string();
}

// Every folder above the file, from the top; false when one cannot be made.
bool MakeFolders(const std::string& path) {
    size_t last = path.find_last_of("\\/");
    if (last == std::string::npos || last == 0) {
        return false;
    }
    // Starts at 1 so that a leading separator is not taken for a folder: /a/b/x.mdb makes /a and
    // then /a/b.
    for (size_t i = 1; i <= last; ++i) {
        if (path[i] != '/' && path[i] != '\\') {
            continue;
        }
        if (!CreateDirectoryA(path.substr(0, i).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return true;
}

} // namespace

void LogDatabases::Trace(const std::string& line) const {
    if (trace_) {
        trace_(line);
    } else {
        LOG_TRACE("%s", line.c_str());
    }
}

bool LogDatabases::RenameFile(const std::string& path, const TraceSink& trace) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("\\/");
    std::string base = path;
    std::string extension = ".MDB";
    // A dot counts only after the last separator: dir.d/log has no extension and becomes
    // dir.d/log0.MDB, while dir/log.mdb becomes dir/log0.mdb.
    if (dot != std::string::npos && (slash == std::string::npos || slash < dot)) {
        base = path.substr(0, dot);
        extension = path.substr(dot);
    }
    for (int n = 0; n < 1000; ++n) {
        std::string target = base + std::to_string(n) + extension;
        if (trace) {
            trace("CLogInfo::RenameFile - moving " + path + " to " + target);
        }
        // MoveFileA refuses a target that exists, so numbers in use are passed over and no earlier
        // file is replaced.
        if (MoveFileA(path.c_str(), target.c_str())) {
            // Another connection (a viewer) keeps the engine from folding its journal into the
            // file at the close: the journal goes with the file, or the new database started under
            // the old name would take it, and the rows only it holds would be lost.
            const std::string journal = path + "-wal";
            if (GetFileAttributesA(journal.c_str()) != INVALID_FILE_ATTRIBUTES &&
                !MoveFileA(journal.c_str(), (target + "-wal").c_str()) && trace) {
                trace("CLogInfo::RenameFile - the journal " + journal + " cannot be moved");
            }
            return true;
        }
    }
    return false;
}

std::unique_ptr<CABDaoDatabase> LogDatabases::OpenOrCreate(const std::string& path) {
    std::unique_ptr<CABDaoDatabase> db(static_cast<CABDaoDatabase*>(workspace_.NewDatabase()));
    try {
        db->Open(path);
        return db;
    } catch (const dao::CDaoException& e) {
        char line[4200];
        std::snprintf(line, sizeof line, "DAO Exception caught %s (%ld)- trying to open a new DB (%s)",
                      e.what(), e.GetErrorCode(), path.c_str());
        Trace(line);
        // An unrecognised file is moved away to free the name, and a missing folder is made. Other
        // errors go on to the creation step without preparation.
        if (e.GetErrorCode() == dao::kErrUnrecognisedFormat) {
            RenameFile(path, [this](const std::string& line) { Trace(line); });
        } else if (e.GetErrorCode() == dao::kErrInvalidPath && !MakeFolders(path)) {
            return nullptr;
        }
    }
    HMODULE schema = LoadLibraryA(SchemaLibrary().c_str());
    if (schema == nullptr) {
        Trace("DaoWriter - the schema library \"" + SchemaLibrary() + "\" cannot be loaded");
        return nullptr;
    }
    auto create = reinterpret_cast<BOOL (*)(const WCHAR*)>(GetProcAddress(schema, "DoCreateDatabase"));
    try {
        if (create != nullptr) {
            create(logcommon::WideFromUtf8(path).c_str());
        }
        db->Open(path);
    } catch (const dao::CDaoException& e) {
        Trace(std::string("DAO 2nd Exception caught ") + e.what() + " - trying to create a new DB");
        db.reset();
    }
    FreeLibrary(schema);
    return db;
}

CABDaoDatabase* LogDatabases::Find(const std::string& path) {
    auto it = open_.find(path);
    if (it != open_.end()) {
        return it->second.get();
    }
    // Only names not yet open are checked. A refused or failed name is not remembered, so a later
    // call tries it again.
    if (!logcommon::IsAcceptableLogName(path)) {
        Trace("DaoWriter - refusing the log database name (" + path + ")");
        return nullptr;
    }
    std::unique_ptr<CABDaoDatabase> db = OpenOrCreate(path);
    if (!db) {
        return nullptr;
    }
    return open_.emplace(path, std::move(db)).first->second.get();
}

void LogDatabases::Retire(const std::string& path) {
    auto it = open_.find(path);
    if (it == open_.end()) {
        return;
    }
    try {
        // A failing close is ignored, since the file still has to be moved.
        it->second->Close();
    } catch (const dao::CDaoException&) {
    }
    // Destroys the connection before the rename, which an open file could block.
    open_.erase(it);
    RenameFile(path, [this](const std::string& line) { Trace(line); });
}

} // namespace daowriter
