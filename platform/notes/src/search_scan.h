// The notes of a database that a selection picks, with the texts of some items of each (the sorted
// columns of a view), read in one transaction.
#pragma once
#include "db_sqlite.h"
#include "notesrt/nsfsearch.h"
#include "search_formula.h"
#include <string>
#include <vector>

namespace notesrt::store {

struct Selected {
    SEARCH_MATCH match;
    std::vector<std::string> columns; // the first text of each column item; "" when missing or no text
};

// Live notes of the classes modified at or after since, in note-id order; until receives the earliest
// time of any later change.
STATUS SelectNotes(Connection& db, const Selection& selection, WORD classMask, int64_t since,
                   const std::vector<std::string>& columnItems, std::vector<Selected>* selected,
                   int64_t* until);

class Database;
// One match per database file of the directory (search_directory.cpp).
STATUS SearchDirectory(Database& dir, const Selection& selection, WORD searchFlags, WORD fileTypes,
                       NSFSEARCHPROC routine, void* parameter);

} // namespace notesrt::store
