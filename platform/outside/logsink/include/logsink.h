// The log client of the Windows programs: one log context per process (component and version),
// pipe loggers that name a machine and a log database, and the calls that write exchange log lines
// and trace lines.  Records go to the log pipe as version-2 records carrying the logger's database,
// so each database the loggers name is a log of its own.
#pragma once
#include "winrt/wintypes.h"

struct TraceDestination;

// Sets the process's component name and version, which every record carries.  False on a null name.
BOOL CreateLogContextW(LPCWSTR component, LPCWSTR version);
void DeleteLogContext();

// A logger for records of `machine` ("." is this computer) into the database `databasePath`; the
// newest logger is the one LogExchW and MTraceNoInfoW write through.  Null on a null path.
TraceDestination* CreateAPipeLoggerW(LPCWSTR machine, LPCWSTR databasePath);
// The current logger falls back to the one made before it.
void DeletePipeLogger(TraceDestination* destination);

// One exchange log line: level (1 error, 2 warning, 3 information), its title and its description.
// 0 when it was written; otherwise the Windows error (no context or logger, no pipe, a broken
// pipe: the record is lost, the next call connects anew).
DWORD LogExchW(DWORD level, LPCWSTR title, LPCWSTR description);
// One trace line formatted as printf does, with %s taking wide texts.
DWORD MTraceNoInfoW(LPCWSTR format, ...);

// The pipe the records go to; the log service's pipe unless a test names another.
void LogSinkSetPipeName(const char* name);
