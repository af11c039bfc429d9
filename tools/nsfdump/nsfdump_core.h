// What nsfdump prints of a database: one line per document, its note id, its universal id and the
// chosen items, each as name=text (the entries of a text list joined by ";").
#pragma once
#include <string>
#include <vector>
#include "notesrt/nsfdata.h"

namespace nsfdump {

// The lines of the database's documents in note-id order; the status of the first failure.
STATUS DumpDocuments(DBHANDLE hDb, const std::vector<std::string>& items, std::vector<std::string>* pLines);

} // namespace nsfdump
