// The event log store and its calls.  One SQLite file for all logs of the root; each call opens it
// (WAL, a busy wait) so that every process of the instance writes and reads at once.
#include "computer_name.h"
#include "file_text.h"
#include "handle_table.h"
#include "registry_ops.h"
#include "root.h"
#include "winrt/eventlog.h"
#include "winrt/registry.h"
#include "winrt/winerror.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sqlite3.h>
#include <vector>

namespace {

// Keeps events as rows of one SQLite table and serves the Windows event log calls from it.
// Registering a source or opening a log yields a handle object with its log name already settled;
// reporting inserts a row under that name, and reading selects rows by it and lays each out as an
// EVENTLOGRECORD. The A and W entry points differ only in text conversion and meet in shared
// helpers that work on UTF-8. Each report, read or count opens its own Database, so the state kept
// between calls is the table itself and the read positions in an EventLogReader.
constexpr const char* kLogsKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";

// Folds byte by byte with tolower; the cast to unsigned char is needed because tolower is
// undefined for negative char values, which UTF-8 bytes above 0x7F would give.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The log a source belongs to: the log key under which the registry has it, else "Application".
std::string LogOf(const std::string& source) {
    // The order decides ties: a source registered under both logs goes to Application. Any other
    // log name that has no key under these two also ends up there.
    for (const char* log : {"Application", "System"}) {
        // A log's own name, in any case, stands for that log, which is how OpenLog can be given
        // "system" and get "System" without a registry lookup.
        if (Lower(source) == Lower(log))
            return log;
        HKEY key = nullptr;
        std::string path = std::string(kLogsKey) + "\\" + log + "\\" + source;
        if (winrt::registry::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return log;
        }
    }
    return "Application";
}

// Leading backslashes are dropped, so "\\HOST", "HOST", "." and an empty name can all mean this
// computer. A null server pointer given to the A calls arrives here as the empty name.
bool LocalServer(const std::string& server) {
    std::string s = server;
    while (!s.empty() && s[0] == '\\')
        s.erase(0, 1);
    return s.empty() || s == "." || Lower(s) == Lower(winrt::ComputerName());
}

// Owns one connection for the length of a call. After a failed open or table creation get() is
// null, and callers test that before they use it.
class Database {
  public:
    Database() {
        std::string root = winrt::Root();
        if (root.empty() ||
            sqlite3_open_v2((root + "/eventlog.db").c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening fails, and it must still be
            // closed; closing null, as with an empty root, does nothing.
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        // Set before the statements below, since switching to WAL and creating the table can
        // themselves meet another process's lock. A locked database is retried for up to 10
        // seconds.
        sqlite3_busy_timeout(db_, 10000);
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // AUTOINCREMENT keeps record numbers rising and never reuses one, which the read positions
        // rely on. The numbers run across all logs, so one log may hold 1, 2 and 5. NOCASE on the
        // log column makes every "log = ?" test ignore ASCII case.
        if (sqlite3_exec(
                db_,
                "CREATE TABLE IF NOT EXISTS events(record INTEGER PRIMARY KEY AUTOINCREMENT, log TEXT "
                "NOT NULL COLLATE NOCASE, source TEXT NOT NULL, type INTEGER NOT NULL, category INTEGER "
                "NOT NULL, event_id INTEGER NOT NULL, generated INTEGER NOT NULL, written INTEGER NOT "
                "NULL, computer TEXT NOT NULL, strings BLOB NOT NULL, data BLOB NOT NULL)",
                nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    sqlite3* get() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// Must be declared after the Database it uses: destruction runs in reverse, so the statement is
// finalized before sqlite3_close, which refuses to close a connection with live statements. A
// failed prepare leaves it null, which operator bool reports.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// One table row in memory, between FromRow and Layout. Text is UTF-8; the times are Unix seconds.
struct Event {
    DWORD record = 0, generated = 0, written = 0, id = 0;
    WORD type = 0, category = 0;
    std::string source, computer;
    std::vector<std::string> strings;
    std::string data;
};

// What a RegisterEventSource handle refers to. The log is looked up once at registration, so a
// later registry change does not move the events of an open handle.
class EventSource : public winrt::KernelObject {
  public:
    EventSource(std::string source, std::string log) : source_(std::move(source)), log_(std::move(log)) {}
    const std::string& source() const { return source_; }
    const std::string& log() const { return log_; }

  private:
    std::string source_, log_;
};

// What an OpenEventLog handle refers to. The two read positions are independent, so a forwards
// read does not disturb a backwards one; both are guarded by lock.
class EventLogReader : public winrt::KernelObject {
  public:
    explicit EventLogReader(std::string log) : log_(std::move(log)) {}
    const std::string& log() const { return log_; }
    std::mutex lock;
    DWORD forwardNext = 0;            // the next record of a forwards read (0: the oldest)
    DWORD backwardNext = 0xFFFFFFFFu; // of a backwards read

  private:
    std::string log_;
};

// Stores one event. The strings are joined into a single blob, each followed by a NUL: "a" and
// "bc" become the 5 bytes a, NUL, b, c, NUL. An empty string still leaves its NUL, so FromRow gets
// back the same number of strings.
BOOL Report(HANDLE handle, WORD type, WORD category, DWORD id, WORD count,
            const std::vector<std::string>& strings, const void* data, DWORD dataSize) {
    auto source = winrt::FindHandleOf<EventSource>(handle);
    if (!source)
        return FALSE;
    // Strings() returns an empty list for a null array, so a non-zero count with no array is
    // refused here, as is a data size without data.
    if ((count && strings.size() < count) || (dataSize && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string joined;
    for (const auto& s : strings)
        joined.append(s).push_back('\0');
    Database db;
    Statement insert(db.get(),
                     "INSERT INTO events(log, source, type, category, event_id, generated, written, "
                     "computer, strings, data) VALUES(?,?,?,?,?,?,?,?,?,?)");
    if (!db.get() || !insert) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    sqlite3_int64 now = static_cast<sqlite3_int64>(std::time(nullptr));
    sqlite3_stmt* s = insert.get();
    sqlite3_bind_text(s, 1, source->log().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, source->source().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 3, type);
    sqlite3_bind_int(s, 4, category);
    // Bound as 64 bits because an id with its top bit set, such as 0xC0000001, would turn negative
    // as a 32-bit int.
    sqlite3_bind_int64(s, 5, id);
    sqlite3_bind_int64(s, 6, now);
    sqlite3_bind_int64(s, 7, now);
    sqlite3_bind_text(s, 8, winrt::ComputerName().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 9, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
    // A null pointer would bind SQL NULL and break the column's NOT NULL rule, so an event without
    // data binds an empty blob instead.
    sqlite3_bind_blob(s, 10, dataSize ? data : "", static_cast<int>(dataSize), SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    return TRUE;
}

// Reads columns by position, so both SELECT lists in Read must keep this order: record, source,
// type, category, event_id, generated, written, computer, strings, data.
Event FromRow(sqlite3_stmt* s) {
    Event e;
    e.record = static_cast<DWORD>(sqlite3_column_int64(s, 0));
    e.source = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    e.type = static_cast<WORD>(sqlite3_column_int(s, 2));
    e.category = static_cast<WORD>(sqlite3_column_int(s, 3));
    e.id = static_cast<DWORD>(sqlite3_column_int64(s, 4));
    e.generated = static_cast<DWORD>(sqlite3_column_int64(s, 5));
    e.written = static_cast<DWORD>(sqlite3_column_int64(s, 6));
    e.computer = reinterpret_cast<const char*>(sqlite3_column_text(s, 7));
    const char* strings = static_cast<const char*>(sqlite3_column_blob(s, 8));
    int length = sqlite3_column_bytes(s, 8);
    // Each step takes the text up to a NUL and moves past it. With the 5 bytes a, NUL, b, c, NUL,
    // at goes 0, 2, 5 and yields "a" and "bc". An empty blob gives no strings.
    for (int at = 0; at < length;) {
        std::string one(strings + at);
        at += static_cast<int>(one.size()) + 1;
        e.strings.push_back(std::move(one));
    }
    // SQLite returns a null pointer for a zero-length blob, which assign must not be given.
    const char* data = static_cast<const char*>(sqlite3_column_blob(s, 9));
    e.data.assign(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(s, 9)));
    return e;
}

// Appends the text and its terminator: the UTF-8 bytes as they are for a one-byte Char, otherwise
// UTF-16 with the low byte first.
template <class Char> void PutText(std::vector<uint8_t>& out, const std::string& text) {
    if constexpr (sizeof(Char) == 1) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    } else {
        std::u16string wide = winrt::text::ToUtf16(text);
        for (char16_t c : wide) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
}

// Builds one record: fixed header, source, computer, strings, data, padding, then the length
// again. Space for the header is reserved first and filled last, because its offsets, counted from
// the record's start, are known only once the parts are in place.
template <class Char> std::vector<uint8_t> Layout(const Event& e) {
    std::vector<uint8_t> out(sizeof(EVENTLOGRECORD));
    EVENTLOGRECORD header{};
    PutText<Char>(out, e.source);
    PutText<Char>(out, e.computer);
    // No user SID is stored: its length stays zero from the header's initialisation, and its
    // offset is simply where the strings begin.
    header.UserSidOffset = static_cast<DWORD>(out.size());
    header.StringOffset = static_cast<DWORD>(out.size());
    for (const auto& s : e.strings)
        PutText<Char>(out, s);
    header.DataOffset = static_cast<DWORD>(out.size());
    header.DataLength = static_cast<DWORD>(e.data.size());
    out.insert(out.end(), e.data.begin(), e.data.end());
    // Pads to a multiple of 4 so that the closing length, and the next record in the buffer, start
    // aligned.
    while (out.size() % 4)
        out.push_back(0);
    // The 4 added are the closing copy of the length. If header, texts and data take 63 bytes,
    // padding makes 64 and Length is 68. The copy at the end lets a caller step backwards through
    // a buffer.
    header.Length = static_cast<DWORD>(out.size() + 4);
    header.Reserved = 0x654C664C;
    header.RecordNumber = e.record;
    header.TimeGenerated = e.generated;
    header.TimeWritten = e.written;
    header.EventID = e.id;
    header.EventType = e.type;
    header.NumStrings = static_cast<WORD>(e.strings.size());
    header.EventCategory = e.category;
    std::memcpy(out.data(), &header, sizeof header);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((header.Length >> (8 * i)) & 0xFF));
    return out;
}

// Fills the buffer with as many whole records as fit, beginning at the seek offset or at the
// position kept for this direction, and then moves that position past the last one delivered.
template <class Char>
BOOL Read(HANDLE handle, DWORD flags, DWORD offset, LPVOID buffer, DWORD bytes, DWORD* read, DWORD* needed) {
    if (read)
        *read = 0;
    if (needed)
        *needed = 0;
    auto reader = winrt::FindHandleOf<EventLogReader>(handle);
    if (!reader)
        return FALSE;
    bool backwards = flags & EVENTLOG_BACKWARDS_READ;
    bool seek = flags & EVENTLOG_SEEK_READ;
    // Exactly one direction and exactly one of seek and sequential must be given; both or neither
    // is refused. A null buffer is accepted with zero bytes, which serves to ask for the size
    // needed.
    if (backwards == bool(flags & EVENTLOG_FORWARDS_READ) || seek == bool(flags & EVENTLOG_SEQUENTIAL_READ) ||
        (!buffer && bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Held to the end of the call, so two threads reading through one handle get successive
    // records and not the same ones.
    std::lock_guard guard(reader->lock);
    // A seek offset need not name an existing record: the query begins at the nearest one at or
    // after it, or at or before it when reading backwards.
    DWORD from = seek ? offset : backwards ? reader->backwardNext : reader->forwardNext;
    Database db;
    Statement query(db.get(), backwards
                                  ? "SELECT record, source, type, category, event_id, generated, written, "
                                    "computer, strings, data FROM events WHERE log = ? AND record <= ? "
                                    "ORDER BY record DESC"
                                  : "SELECT record, source, type, category, event_id, generated, written, "
                                    "computer, strings, data FROM events WHERE log = ? AND record >= ? "
                                    "ORDER BY record");
    if (!db.get() || !query) {
        SetLastError(ERROR_CANTREAD);
        return FALSE;
    }
    sqlite3_bind_text(query.get(), 1, reader->log().c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(query.get(), 2, from);
    DWORD used = 0;
    DWORD last = 0;
    bool any = false;
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        Event e = FromRow(query.get());
        std::vector<uint8_t> record = Layout<Char>(e);
        // used never exceeds bytes, so the unsigned subtraction cannot wrap. With 200 bytes and
        // records of 120, the first fits, the second does not fit in the remaining 80, and the
        // call returns 120.
        if (record.size() > bytes - used) {
            // Not even one record fits: the caller learns the size of this record and the position
            // stays put, so a retry with a larger buffer gets the same record.
            if (!any) {
                if (needed)
                    *needed = static_cast<DWORD>(record.size());
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            break;
        }
        std::memcpy(static_cast<uint8_t*>(buffer) + used, record.data(), record.size());
        used += static_cast<DWORD>(record.size());
        last = e.record;
        any = true;
    }
    // The position is left alone at the end of the log, so a later forwards read picks up events
    // written since.
    if (!any) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    // Seek reads move the position too, so a sequential read can carry on from them. After record
    // 1 is read backwards the position is 0, which matches no row and ends the log.
    if (backwards)
        reader->backwardNext = last - 1;
    else
        reader->forwardNext = last + 1;
    if (read)
        *read = used;
    return TRUE;
}

// The source need not be registered: LogOf places an unknown one in Application. Only an empty
// name is refused.
HANDLE RegisterSource(const std::string& server, const std::string& source) {
    if (!LocalServer(server)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (source.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return winrt::AddHandle(std::make_shared<EventSource>(source, LogOf(source)));
}

HANDLE OpenLog(const std::string& server, const std::string& source) {
    if (!LocalServer(server)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    return winrt::AddHandle(std::make_shared<EventLogReader>(LogOf(source)));
}

std::string Narrow(LPCSTR text) {
    return text ? text : "";
}
std::string Narrow(LPCWSTR text) {
    return winrt::text::ToUtf8(text);
}

// Copies the caller's array to UTF-8 before Report sees it. A null array gives an empty list
// whatever the count.
template <class Char> std::vector<std::string> Strings(WORD count, const Char* const* strings) {
    std::vector<std::string> out;
    for (WORD i = 0; strings && i < count; ++i)
        out.push_back(Narrow(strings[i]));
    return out;
}

// Runs a query that takes the log's name as its one parameter and yields one number. When the
// handle lookup fails, the last error is left as the lookup left it.
bool Count(HANDLE handle, const char* sql, DWORD* value) {
    auto reader = winrt::FindHandleOf<EventLogReader>(handle);
    if (!reader || !value) {
        if (reader)
            SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Database db;
    Statement query(db.get(), sql);
    if (!db.get() || !query) {
        SetLastError(ERROR_CANTREAD);
        return false;
    }
    sqlite3_bind_text(query.get(), 1, reader->log().c_str(), -1, SQLITE_TRANSIENT);
    *value = sqlite3_step(query.get()) == SQLITE_ROW
                 ? static_cast<DWORD>(sqlite3_column_int64(query.get(), 0))
                 : 0;
    return true;
}

} // namespace

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
    return RegisterSource(Narrow(server), Narrow(source));
}
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
    return RegisterSource(Narrow(server), Narrow(source));
}
// The type check comes first, so a handle from OpenEventLog is refused here and stays open;
// CloseEventLog does the same the other way round.
BOOL DeregisterEventSource(HANDLE eventLog) {
    return winrt::FindHandleOf<EventSource>(eventLog) && CloseHandle(eventLog);
}
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID data) {
    return Report(eventLog, type, category, eventId, numStrings, Strings(numStrings, strings), data,
                  dataSize);
}
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID data) {
    return Report(eventLog, type, category, eventId, numStrings, Strings(numStrings, strings), data,
                  dataSize);
}
HANDLE OpenEventLogA(LPCSTR server, LPCSTR source) {
    return OpenLog(Narrow(server), Narrow(source));
}
HANDLE OpenEventLogW(LPCWSTR server, LPCWSTR source) {
    return OpenLog(Narrow(server), Narrow(source));
}
BOOL CloseEventLog(HANDLE eventLog) {
    return winrt::FindHandleOf<EventLogReader>(eventLog) && CloseHandle(eventLog);
}
BOOL ReadEventLogA(HANDLE eventLog, DWORD flags, DWORD offset, LPVOID buffer, DWORD bytes, DWORD* read,
                   DWORD* needed) {
    return Read<char>(eventLog, flags, offset, buffer, bytes, read, needed);
}
BOOL ReadEventLogW(HANDLE eventLog, DWORD flags, DWORD offset, LPVOID buffer, DWORD bytes, DWORD* read,
                   DWORD* needed) {
    return Read<WCHAR>(eventLog, flags, offset, buffer, bytes, read, needed);
}
BOOL GetNumberOfEventLogRecords(HANDLE eventLog, DWORD* count) {
    return Count(eventLog, "SELECT COUNT(*) FROM events WHERE log = ?", count);
}
// MIN over no rows is NULL, which COALESCE turns into 0, a number AUTOINCREMENT does not hand out
// here.
BOOL GetOldestEventLogRecord(HANDLE eventLog, DWORD* oldest) {
    return Count(eventLog, "SELECT COALESCE(MIN(record), 0) FROM events WHERE log = ?", oldest);
}
