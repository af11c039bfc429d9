// Damaged item values in a database file, as a failing disk or a foreign program leaves them: the
// runtime refuses a malformed value in every call that writes one, so tests put it into the file.
#pragma once
#include <filesystem>
#include <string>
#include "notesrt/global.h"

namespace testsupport {

// dbFile is the data directory joined with the database's path.
// Replaces the stored value of the note's first item of this name with a text list that claims more
// entries than it holds: the runtime reads that item with ERR_ITEM_VALUE, so the note opens but its
// items cannot all be read.  Gives the value replaced (type word first) for WriteStoredItemValue.
// Throws std::runtime_error when the file, the note or the item is not there.
std::string DamageItemValue(const std::filesystem::path& dbFile, NOTEID noteId, const std::string& item);

// Stores the value (type word first) as it is in place of the note's first item of this name.
void WriteStoredItemValue(const std::filesystem::path& dbFile, NOTEID noteId, const std::string& item,
                          const std::string& value);

} // namespace testsupport
