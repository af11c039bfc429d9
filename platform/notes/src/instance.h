// The instance this process runs on: found once by NotesInitExtended and kept for the process.
#pragma once
#include <string>

namespace notesrt {

bool IsInitialised();
const std::string& IniPath();       // absolute path of notes.ini
const std::string& DataDirectory(); // absolute, without a trailing slash
// <data>/.rt: the instance's named objects (queues, memory blocks, status lines); created on demand.
std::string RuntimeDirectory();

} // namespace notesrt
