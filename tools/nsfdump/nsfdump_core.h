// What nsfdump prints of a database: one line per document, its note id, its universal id and the
// chosen items, each as name=text (the entries of a text list joined by ";"); and the attachments of
// one document written out, so that their bytes can be compared with what was sent.
#pragma once
#include <string>
#include <vector>
#include "notesrt/nsfdata.h"

namespace nsfdump {

// The lines of the database's documents in note-id order; the status of the first failure.
STATUS DumpDocuments(DBHANDLE hDb, const std::vector<std::string>& items, std::vector<std::string>* pLines);

// Writes the attachments of the document of this UNID (as the lines show it) into the directory, each
// under its file name; pNames gets the names in item order.  A file name that is no plain name (a
// directory part, "." or "..") is refused; pError says what failed.
STATUS ExtractAttachments(DBHANDLE hDb, const std::string& unid, const std::string& directory,
                          std::vector<std::string>* pNames, std::string* pError);

} // namespace nsfdump
