// Text-list items as the reactions read and rewrite them.
#pragma once
#include <string>
#include <vector>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

namespace obreact {

// The entries of a text or text list; none for a missing item.
std::vector<std::string> ReadTextList(NOTEHANDLE hNote, const char* pszItem);
// Replaces the item by a summary text list of the entries, also when there are none.
STATUS WriteTextList(NOTEHANDLE hNote, const char* pszItem, const std::vector<std::string>& entries);

} // namespace obreact
