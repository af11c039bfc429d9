// Services of a server add-in task: console lines, status lines, the idle and termination checks,
// and the remote console.  Console lines go to the instance's server, which writes them to its
// standard output and to its console log; without a running server they go to standard output and
// the console log directly.
#pragma once
#include "global.h"

// printf-style; a non-zero status appends ": " and its text (nothing for a status without a runtime
// text, such as the suite's own).  One call is one console line.  The status is declared DWORD: the
// argument before "..." must be of a type that does not promote, and every STATUS converts to it.
void AddInLogMessageText(const char* format, DWORD status, ...);
// The same, with the status text appended for any status (the error form).
void AddInLogErrorText(const char* format, DWORD status, ...);

// Status lines shown by the server's "show tasks".
MEMHANDLE AddInCreateStatusLine(const char* taskName);
void AddInDeleteStatusLine(MEMHANDLE statusLine);
void AddInSetStatusLine(MEMHANDLE statusLine, const char* text);
void AddInSetDefaultStatusLine(MEMHANDLE statusLine); // lines without a handle use this one
void AddInSetStatusText(const char* text);
// The task's module (always NULLHANDLE here) and its default status line, which is made on first use
// under the program's task name (its file name without a leading "n" before a capital).
void AddInQueryDefaults(DHANDLE* retModule, MEMHANDLE* retDefaultStatusLine);

// TRUE once the server asks its tasks to end.  AddInIdle also yields (up to 2 ms, less when a queue
// of the process has messages); AddInShouldTerminate only checks.
BOOL AddInIdle(void);
BOOL AddInShouldTerminate(void);

// One timer per distinct interval, on the runtime's clock: the first ask for an interval starts its
// timer; afterwards TRUE once that many seconds have passed since the timer last answered TRUE (or
// started), which restarts it.  Intervals asked for in the same turn never disturb one another.
BOOL AddInSecondsHaveElapsed(DWORD seconds);

// Runs a console command on a server (NULL or the local server's name) and returns its reply text as
// a memory block (terminated text) that the caller frees.  ERR_SERVER_NOT_LOCAL for any other server
// name; ERR_NO_SERVER when no server runs on the instance or it does not answer within 30 s.
STATUS NSFRemoteConsole(const char* serverName, const char* command, MEMHANDLE* retResponse);

// Whether a server (NULL or the local server's name) answers: NOERROR while it runs and takes
// requests; ERR_SERVER_NOT_LOCAL for any other server name; ERR_NO_SERVER otherwise.  There are no
// clusters here: *retIndex and *retList, when given, become 0 and NULLHANDLE.
STATUS NSPingServer(const char* serverName, DWORD* retIndex, DHANDLE* retList);
