// The exported entry point that replicates one database with a server.
#include "CVH_UT_Replicate.h"

#include <cstring>
#include "notesrt/nstatus.h"
#include "CVH_UT_ProductSettings.h"

STATUS VhReplicateWithServer(const char* /*pszPortName*/, const char* pszServerName, WORD /*wOptions*/,
                             WORD wNumFiles, const char* pszFileList, VH_REPL_STATS* /*pStats*/) {
    if (pszServerName == nullptr || pszFileList == nullptr || wNumFiles == 0)
        return ERR_BAD_PARAM;
    // TODO(platform): the runtime's replicate-with-server call; a failure until then, never success.
    return ERR_NO_SERVER;
}

extern "C" STATUS VHXReplicateServer(const char* pszDbPath, const char* pszServer) {
    if (pszDbPath == nullptr || pszServer == nullptr)
        return NOERROR;
    VH_REPL_STATS stats;
    std::memset(&stats, 0, sizeof(stats));
    return VhReplicateWithServer(nullptr, pszServer, VH_REPL_SERVER_OPTIONS, 1, pszDbPath, &stats);
}
