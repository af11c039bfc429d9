// Creating and checking the log and quarantine database from the descriptor lists.
#pragma once
#include <string>

namespace kvgdb {

// Whether a new database becomes the registry's DefaultDatabase.
enum class DefaultDatabase {
    kWhenUnset, // a client's database never redirects a database already chosen
    kAlways,    // the installer's choice
    kLeave,     // the test database of registration
};

// The longest path handled is 259 characters.
inline constexpr size_t kMaxPath = 260;

// Makes the folders and the database at `path` (UTF-8); false when it was not made completely.
bool CreateLogDatabase(const std::string& path, DefaultDatabase registry);
// True when every table, field, index, stored query and relation of the lists is present.
bool CheckLogDatabase(const std::string& path);

} // namespace kvgdb
