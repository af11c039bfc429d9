// Replication of one database with a server.  The runtime has no replicator yet: this is the one place
// where its replicate-with-server call is reached, so that the runtime's call replaces the stand-in here.
#pragma once
#include "notesrt/global.h"

// Options of the replicate-with-server call.
#define VH_REPL_OPTION_RCV_NOTES 0x0001
#define VH_REPL_OPTION_SEND_NOTES 0x0002
#define VH_REPL_OPTION_ALL_NTFS 0x0040
#define VH_REPL_SERVER_OPTIONS 0x0043

// The statistics the replicator fills in; zeroed by the caller.
struct VH_REPL_STATS {
    BYTE bytes[78];
};
static_assert(sizeof(VH_REPL_STATS) == 78);

// Stands in for the runtime's replicate-with-server call (no port name, server, options, file count,
// file list, statistics).  Until the runtime replicates it answers ERR_NO_SERVER and replicates nothing.
STATUS VhReplicateWithServer(const char* pszPortName, const char* pszServerName, WORD wOptions,
                             WORD wNumFiles, const char* pszFileList, VH_REPL_STATS* pStats);
