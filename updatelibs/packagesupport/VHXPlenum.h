// The exports of VHXPlenum, the library the outside signature-update package loads: where the engine
// and the product databases lie, which product version is installed, and the recording of the new
// versions by the configuration manager.  Texts are in the native code page.
#pragma once

extern "C" {

// The installed engine's version into pszOut (at least 256 bytes): in coordination mode the text
// of the update coordination block, else SS_CurrentEngineVersion of this server's document in the
// configuration database.  0 (pszOut left as it was when the document or item cannot be read); 1
// Notes could not start or the connections could not be opened; 2 the configuration database does
// not open; 3 nor its view "(ServerSpecific)"; 4 this server's name is unknown; 5 it has no document.
int GetEngineVersion(char* pszOut);
// The engine directory (TALVEX_VHX_ENGINE_PATH, else VHX_CORVANE_ENGINE_PATH): 0 found, 1 neither
// is set, -1 Notes could not start.  At most iSize bytes with the terminator.
int GetEngineDATLocation(char* pszOut, int iSize);
// The product database directory (TALVEX_DBDIRECTORY, else VHX_INSTALL_DIRECTORY), as above.
int GetProductInstallDirectory(char* pszOut, int iSize);
// The product version of the configuration manager's program: 0 found, 2 no program has one, 1 the
// program directory is unknown or Notes could not start.
int GetProductVersion(char* pszOut, int iSize);
// 0 from product version 5.2.900.0 on; before it 1 while the server's service process
// ("nservice") runs on the instance and 0 when it does not.  1 when the product version cannot be
// read or the process list cannot be.
int VHXUpdatePossible();
// The versions the configuration manager records (requests 0x134, 0x135, 0x136), each text may be
// null: 0 done, 7 the manager is not ready, -1 the connections could not be opened, 1, 2 or 3 the
// request for that text failed (the last failure wins).
int UpdateVersion(const char* pszEngine, const char* pszSignatures, const char* pszExtra);
// Before the package replaces files: the auto-update task quit and the scanners paused.  0 done; -1
// the Notes data directory is not registered; -2 a step failed (a refused pause in coordination mode
// is undone first); -3 the administrator check failed; -4 server partitions are registered.
int StopNotesServers();
// Afterwards: the scanners resumed and the auto-update task loaded again; results as above.
int StartNotesServers();

// Also exported: VHXReplicateServer, the shared foundation's replication entry point.

} // extern "C"
