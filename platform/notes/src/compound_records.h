// The walk over the composite records of a value, shared by the enumeration and the text rendering.
#pragma once
#include "notesrt/ods.h"
#include <functional>
#include <string_view>

namespace notesrt::richtext {

using RecordVisitor = std::function<STATUS(const char* record, WORD signature, DWORD length)>;

// Visits the records of the bytes after a value's type word; ERR_ITEM_VALUE at the first record
// that does not fit, a visitor's non-zero status when it stops the walk.
STATUS WalkRecords(std::string_view records, const RecordVisitor& visit);

// The records of a value BLOCKID (type word first), locked for the time of the walk.
STATUS WalkValue(BLOCKID value, DWORD length, const RecordVisitor& visit);

} // namespace notesrt::richtext
