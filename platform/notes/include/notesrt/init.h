// Process and thread sessions of the runtime.
//
// A process finds its instance from an argument "=<path>/notes.ini", else from the environment
// variable NOTES_INI (the path of notes.ini), else from notes.ini in the current directory.  The
// data directory is notes.ini's "Directory", else the directory that holds notes.ini.
#pragma once
#include "global.h"

STATUS NotesInitExtended(int argc, char** argv);
void NotesTerm(void);
STATUS NotesInitThread(void);
void NotesTermThread(void);
