// Searches of a database for tests.
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>
#include "notesrt/nsfdata.h"

namespace testsupport {

// The note id of the first document (in the search's order) that the formula selects in the open
// database, of the first document at all with an empty formula; 0 when none does.  pStatus, when
// given, gets the status of the formula's compilation or of the search.
NOTEID FirstSelected(DBHANDLE hDb, const std::string& strFormula, STATUS* pStatus = nullptr);
// The same in the database of this path, opened for the search; 0 when it does not open.
NOTEID FirstSelectedIn(const char* pszDb, const std::string& strFormula, STATUS* pStatus = nullptr);

// Visits the live documents of the open database in note id order, each opened for the visit and
// closed after it; deletion stubs and notes that do not open are passed over.  The visit returns
// false to stop.  Gives the status of reading the database's document table.
STATUS ForEachDocument(DBHANDLE hDb, const std::function<bool(NOTEHANDLE hNote, NOTEID id)>& visit);

// The documents of a view in its order, category entries left out; empty when it does not open.
std::vector<NOTEID> ViewDocuments(DBHANDLE hDb, const char* pszView);

// The text of an item of one note in the database of this path (empty when the item is absent);
// "gone" when the note does not open, "no database" when the database does not.
std::string NoteItemText(const std::string& strDb, NOTEID id, const char* pszItem);
// The entries of a text list item of one note of the open database; empty when either is missing.
std::vector<std::string> NoteItemList(DBHANDLE hDb, NOTEID id, const char* pszItem);

// The bytes of the first attachment of the note of this id in the open database, as its extraction
// gives them; "<no note>" or "<no attachment>" when there is none.
std::string FirstAttachment(DBHANDLE hDb, NOTEID id);

// The text values of items, one list per item name (texts and text lists alike).
using NoteTexts = std::map<std::string, std::vector<std::string>>;

// The values of the note's items of these names; an item the note lacks gives an empty list.
NoteTexts TextsOf(NOTEHANDLE hNote, std::initializer_list<const char*> items);

// The first document (in note id order) of the database of this path whose item holds exactly this one
// text, with that item and the items asked for; empty when none does.  pId, when given, gets its id.
NoteTexts DocumentWith(const char* pszDb, const char* pszItem, const std::string& text,
                       std::initializer_list<const char*> items, NOTEID* pId = nullptr);

// The Body of every document of the database of this path whose Subject is this text, read as the
// text it shows (rich text or plain), in native text.
std::vector<std::string> BodyTextsWithSubject(const char* pszDb, const std::string& subject);

// The status lines of the update task's log documents in the log database of this path, in note id
// order, without their times.
std::vector<std::string> UpdateLogLines(const char* pszLogDb);

} // namespace testsupport
