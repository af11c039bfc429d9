// The registry's storage: one SQLite database of keys and values, used by every process of the
// instance at once (WAL, a busy time-out, every statement with bound parameters).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "pltypes.h"

struct sqlite3;

namespace winrt::registry {

typedef int64_t KeyId;

// Fixed ids of the root keys.
constexpr KeyId kLocalMachine = 1;
constexpr KeyId kCurrentUser = 2;
constexpr KeyId kUsers = 3;
constexpr KeyId kCurrentConfig = 4;

struct Value {
    std::string name; // UTF-8
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// How often a key has changed: its own sub-key list and values, and those of its whole tree.
struct ChangeCounts {
    int64_t names = 0;
    int64_t values = 0;
    int64_t treeNames = 0;
    int64_t treeValues = 0;
    bool operator==(const ChangeCounts&) const = default;
};

struct SubKey {
    std::string name;    // UTF-8
    int64_t written = 0; // FILETIME ticks
};

// Every operation returns a system error code.  Names are UTF-8; path components are not empty.
class Store {
  public:
    // Opens (creating when new) `<root>/registry.db`.
    static LONG Open(const std::string& root, std::unique_ptr<Store>* store);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The user whose read-only marks this connection keeps to (folded).
    const std::string& User() const { return user_; }
    // HKEY_CLASSES_ROOT's key.
    KeyId ClassesRoot() const { return classesRoot_; }

    // `readOnly`, when given, tells whether the key is read-only for this process's user.
    LONG OpenKey(KeyId parent, const std::vector<std::string>& path, KeyId* id, bool* readOnly = nullptr);
    // `canCreate` false: a missing key gives ERROR_ACCESS_DENIED instead of being created; so does
    // a missing key below a key that is read-only for this process's user.
    LONG CreateKey(KeyId parent, const std::vector<std::string>& path, bool canCreate, KeyId* id,
                   bool* created, bool* readOnly = nullptr);
    // A key that is read-only for this process's user is not deleted (ERROR_ACCESS_DENIED).
    LONG DeleteKey(KeyId parent, const std::vector<std::string>& path);
    // Marks the key read-only for `user` (or clears the mark): the mark covers every key below it
    // too, and stays with the key in the file, for every process of the instance.
    LONG SetReadOnly(KeyId key, const std::string& user, bool readOnly);
    LONG EnumKey(KeyId key, DWORD index, SubKey* out);

    LONG QueryValue(KeyId key, const std::string& name, Value* out);
    LONG SetValue(KeyId key, const std::string& name, DWORD type, const uint8_t* data, size_t size);
    LONG DeleteValue(KeyId key, const std::string& name);
    LONG EnumValue(KeyId key, DWORD index, Value* out);

    // The change counts of a key (all zero for one never changed); every write of any process
    // bumps them in its own transaction, so one read tells whether a key moved.
    LONG Changes(KeyId key, ChangeCounts* out);

  private:
    Store(sqlite3* db, std::string user);
    LONG Initialise();
    LONG Exec(const char* sql);
    LONG KeyExists(KeyId key);
    LONG FindChild(KeyId parent, const std::string& name, KeyId* child);
    LONG Walk(KeyId parent, const std::vector<std::string>& path, KeyId* id);
    LONG ReadOnly(KeyId key, bool* readOnly);
    enum ChangeKind { kNames = 1, kValues = 2 };
    // Bumps key's own counts of kinds and the tree counts of key and its ancestors.
    LONG NoteChange(KeyId key, int kinds);

    sqlite3* db_;
    std::unique_ptr<class StatementCache> statements_;
    KeyId classesRoot_ = 0;
    std::string user_; // this process's user, folded
    std::mutex mutex_; // one connection, one statement sequence at a time
    // Where the last value enumeration stopped, so that the next index continues from there
    // instead of counting past every value before it.  This connection's writes to the key (or any
    // key deletion) clear it; another connection's commit shows in data_version.
    struct ValueCursor {
        KeyId key = 0;
        DWORD index = 0;
        int64_t id = 0;
        int64_t dataVersion = -1;
    } valueCursor_;
};

} // namespace winrt::registry
