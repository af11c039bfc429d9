// The exports of the settings export and import library (TalvexExpImp.so), bound by name.
#pragma once

extern "C" {
int ExportSettings(const char* lpszDatabase, const char* lpszServer, const char* lpszSettingsFile,
                   const char* lpszProductName, const char* lpszProductVersion, const char* lpszTargetServer,
                   int bAllDocuments, const char* lpszLogFile, int bDebug, int bThreadSession, int wMode);
int ImportSettings(const char* lpszDatabase, const char* lpszServer, const char* lpszSettingsFile,
                   int bAllServers, const char* lpszTargetServer, int bAllDocuments, const char* lpszLogFile,
                   int bDebug, int bThreadSession, int wMode);
// Copies the last error text without its terminator; -2 when there is none, 0 for no buffer.
int GetErrorStr(char* lpszBuffer, int nSize);
}

typedef int (*PFN_ExportSettings)(const char*, const char*, const char*, const char*, const char*,
                                  const char*, int, const char*, int, int, int);
typedef int (*PFN_ImportSettings)(const char*, const char*, const char*, int, const char*, int, const char*,
                                  int, int, int);
typedef int (*PFN_GetErrorStr)(char*, int);
