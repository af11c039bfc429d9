// Item writes that leave a note untouched when it already holds the value, so that only notes
// whose items changed are saved.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#include <string>
#include <vector>

namespace zbitems {

std::string Text(NOTEHANDLE note, const char* name);
std::vector<std::string> List(NOTEHANDLE note, const char* name);
// Each gives true when it changed the note.
bool SetText(NOTEHANDLE note, const std::string& name, const std::string& value, STATUS* status);
bool SetList(NOTEHANDLE note, const std::string& name, const std::vector<std::string>& entries,
             STATUS* status);
bool SetNumber(NOTEHANDLE note, const std::string& name, double value, STATUS* status);
bool Delete(NOTEHANDLE note, const std::string& name);

} // namespace zbitems
