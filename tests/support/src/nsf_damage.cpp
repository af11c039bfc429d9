// Item values written straight into a database file, beside the runtime that has the file open.
#include "testsupport/nsf_damage.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include "notesrt/nsfdata.h"

namespace testsupport {

namespace {

// How long a statement waits for a lock held by the runtime, 10 seconds, before SQLite reports the
// database as busy.
constexpr int kBusyMs = 10000;

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Connection Open(const std::filesystem::path& dbFile) {
    sqlite3* db = nullptr;
    // Without the create flag a wrong path fails here instead of leaving a new empty database
    // behind.
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, and it must be closed then
        // too; closing a null one does nothing.
        sqlite3_close(db);
        throw std::runtime_error("no database file " + dbFile.string());
    }
    sqlite3_busy_timeout(db, kBusyMs);
    return Connection(db, &sqlite3_close);
}

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("bad statement: ") + sqlite3_errmsg(db));
    return Statement(statement, &sqlite3_finalize);
}

// The order number of the note's first item of the name.
sqlite3_int64 ItemOrder(sqlite3* db, NOTEID noteId, const std::string& item, std::string* value) {
    // A note can hold several items of one name; the one with the lowest ord is taken.
    Statement query =
        Prepare(db, "SELECT ord, value FROM items WHERE note_id = ? AND name = ? ORDER BY ord LIMIT 1");
    sqlite3_bind_int64(query.get(), 1, noteId);
    // SQLite never finds a blob equal to a text, so binding the name as a blob matches only names
    // stored as blobs.
    sqlite3_bind_blob(query.get(), 2, item.data(), static_cast<int>(item.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(query.get()) != SQLITE_ROW)
        throw std::runtime_error("note " + std::to_string(noteId) + " has no item " + item);
    // SQLite gives a null pointer for a blob of no bytes, hence the empty string below.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query.get(), 1));
    if (value != nullptr)
        value->assign(bytes != nullptr ? bytes : "",
                      static_cast<size_t>(sqlite3_column_bytes(query.get(), 1)));
    return sqlite3_column_int64(query.get(), 0);
}

void Store(sqlite3* db, NOTEID noteId, sqlite3_int64 order, const std::string& value) {
    Statement update = Prepare(db, "UPDATE items SET value = ? WHERE note_id = ? AND ord = ?");
    sqlite3_bind_blob(update.get(), 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update.get(), 2, noteId);
    sqlite3_bind_int64(update.get(), 3, order);
    // An UPDATE that matches no row also ends with SQLITE_DONE, so the count of changed rows has
    // to be checked as well.
    if (sqlite3_step(update.get()) != SQLITE_DONE || sqlite3_changes(db) != 1)
        throw std::runtime_error(std::string("the item value is not written: ") + sqlite3_errmsg(db));
}

} // namespace

// Returns the value as it was, which WriteStoredItemValue can put back later. The damaged value
// has five bytes: two for the type, two for the count (10 00, low byte first, is 16) and a single
// one where 16 lengths of two bytes each, 32 bytes, should begin.
std::string DamageItemValue(const std::filesystem::path& dbFile, NOTEID noteId, const std::string& item) {
    Connection db = Open(dbFile);
    std::string before;
    const sqlite3_int64 order = ItemOrder(db.get(), noteId, item, &before);
    // A text list of 16 entries whose lengths and texts are missing.
    const std::string damaged{static_cast<char>(TYPE_TEXT_LIST & 0xFF),
                              static_cast<char>(TYPE_TEXT_LIST >> 8), '\x10', '\x00', 'x'};
    Store(db.get(), noteId, order, damaged);
    return before;
}

// The value is the raw stored form with the type word in front, as DamageItemValue returns it.
void WriteStoredItemValue(const std::filesystem::path& dbFile, NOTEID noteId, const std::string& item,
                          const std::string& value) {
    Connection db = Open(dbFile);
    Store(db.get(), noteId, ItemOrder(db.get(), noteId, item, nullptr), value);
}

} // namespace testsupport
