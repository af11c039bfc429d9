// Tables of note ids, kept in ascending order; handles are valid in the process that made them.
#pragma once
#include "global.h"

// Non-zero stops IDEnumerate and is its result.
typedef STATUS (*IDENUMERATEPROC)(void* parameter, DWORD id);

// alignment is the id size: sizeof(NOTEID).
STATUS IDCreateTable(DWORD alignment, DHANDLE* retTable);
STATUS IDDestroyTable(DHANDLE table);
STATUS IDInsert(DHANDLE table, DWORD id, BOOL* retInserted);
STATUS IDDelete(DHANDLE table, DWORD id, BOOL* retDeleted);
STATUS IDDeleteAll(DHANDLE table);
// Removes from table every id of idsToDelete.
STATUS IDDeleteTable(DHANDLE table, DHANDLE idsToDelete);
BOOL IDIsPresent(DHANDLE table, DWORD id);
DWORD IDEntries(DHANDLE table);
// With first set the lowest id, else the next above the one returned last; FALSE past the end.
BOOL IDScan(DHANDLE table, BOOL first, DWORD* retID);
// Calls the routine for each id in ascending order; ids inserted or deleted meanwhile by the routine
// are seen or skipped as they lie ahead of the walk or not.
STATUS IDEnumerate(DHANDLE table, IDENUMERATEPROC routine, void* parameter);
