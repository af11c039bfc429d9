// Process and thread sessions of the runtime.
//
// A process finds its instance from an argument "=<path>/notes.ini", else from the environment
// variable NOTES_INI (the path of notes.ini), else from notes.ini in the current directory.  The
// data directory is notes.ini's "Directory", else the directory that holds notes.ini.
#pragma once
#include "global.h"

// ERR_NO_INI_FILE when notes.ini cannot be read, ERR_NOT_FOUND_FILE when the data directory is not a
// directory.  Called again (tests), it moves the process to the instance now given.  It then loads the
// hook libraries that EXTMGR_ADDINS names (extmgr.h); NotesTerm ends and unloads them.
STATUS NotesInitExtended(int argc, char** argv);
void NotesTerm(void);
// A process that must first take its instance defers the hook libraries: the server clears a dead
// run's shared objects, which a hook loaded before would open and keep alive.  With deferral on,
// NotesInitExtended loads none; NotesLoadAddins then loads them once for the session.
void NotesDeferAddins(BOOL defer);
void NotesLoadAddins(void);
// As on a release without them: with hide TRUE the extended calls NAMELocateItem2, NSFNoteOpenExt
// and NSFNoteExtractWithCallback are not found by name (GetProcAddress); direct calls still work.
// NotesInitExtended sets it from notes.ini HideExtendedCalls ("1" hides) when the instance has it.
void NotesHideExtendedCalls(BOOL hide);
// A thread's session: no per-thread state is kept; ERR_NOINIT before NotesInitExtended.
STATUS NotesInitThread(void);
void NotesTermThread(void);
