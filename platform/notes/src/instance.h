// The instance this process runs on: found once by NotesInitExtended and kept for the process.
#pragma once
#include <string>

namespace notesrt {

bool IsInitialised();
const std::string& IniPath();       // absolute path of notes.ini
const std::string& DataDirectory(); // absolute, without a trailing slash
// <data>/.rt: the instance's named objects (queues, memory blocks, status lines); created on demand.
std::string RuntimeDirectory();
// Makes a directory of the instance once (an existing one is fine); forgotten when the instance is
// set or cleared.
void MakeInstanceDirectory(const std::string& dir);

// Set by NotesInitExtended and cleared by NotesTerm.  Re-targeting a process (tests) must not race
// with other runtime calls: the paths above are handed out by reference.
void SetInstance(std::string iniPath, std::string dataDirectory);
void ClearInstance();

} // namespace notesrt
