// What Jet gives and SQLite lacks, registered on every connection: text compared without regard to
// case beyond ASCII (the NOCASE collation), LIKE with Jet's wildcards, CDate, powers.
#pragma once
#include <sqlite3.h>
#include <string_view>

namespace dao::detail {

void RegisterFunctions(sqlite3* db);
// Jet's LIKE: * any run, ? one character, # one digit, [abc] [!a-z] sets; without regard to case.
bool JetLike(std::string_view value, std::string_view pattern);

} // namespace dao::detail
