// Network paths ("server!!file") and the address books of a server.
#include "db_path.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include <cstring>

using namespace notesrt::store;

// Joins and splits network paths for callers with C strings, and names the address book of a
// server. The path syntax itself is left to ConstructNetPath and ParseNetPath, while the code here
// deals with null arguments and copies into caller buffers, which must hold MAXPATH bytes. The
// address book path goes out in an allocated memory block that the caller then owns.
STATUS OSPathNetConstruct(const char* portName, const char* serverName, const char* fileName,
                          char* retPathName) {
    if (retPathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    return CopyOut(
        ConstructNetPath(portName ? portName : "", serverName ? serverName : "", fileName ? fileName : ""),
        retPathName, MAXPATH);
}

STATUS OSPathNetParse(const char* pathName, char* retPortName, char* retServerName, char* retFileName) {
    if (pathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    NetPath net = ParseNetPath(pathName);
    // Each output may be null, as CopyOut then does nothing. A part that does not fit ends the
    // call, leaving the earlier outputs filled.
    if (STATUS status = CopyOut(net.port, retPortName, MAXPATH); status != NOERROR) {
        return status;
    }
    if (STATUS status = CopyOut(net.server, retServerName, MAXPATH); status != NOERROR) {
        return status;
    }
    return CopyOut(net.file, retFileName, MAXPATH);
}

STATUS NAMEGetAddressBooks(const char* serverName, WORD /*options*/, WORD* retCount, WORD* retLength,
                           MEMHANDLE* retBuffer) {
    if (retBuffer == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retBuffer = NULLHANDLE;
    const std::string server = serverName != nullptr ? serverName : "";
    // A local server is dropped from the path: it gives names.nsf, while a remote Srv1 gives
    // Srv1!!names.nsf.
    const std::string path = ConstructNetPath("", IsLocalServer(server) ? "" : server, "names.nsf");
    MEMHANDLE block = NULLHANDLE;
    if (STATUS status = OSMemAlloc(0, static_cast<DWORD>(path.size() + 1), &block); status != NOERROR) {
        return status;
    }
    char* text = OSLock(char, block);
    if (text == nullptr) {
        // The handle has not reached the caller yet, so nobody else could free the block.
        OSMemFree(block);
        return ERR_MEMORY;
    }
    std::memcpy(text, path.c_str(), path.size() + 1);
    OSUnlock(block);
    *retBuffer = block;
    if (retCount != nullptr) {
        *retCount = 1;
    }
    // The length counts the terminating zero, so names.nsf gives 10.
    if (retLength != nullptr) {
        *retLength = static_cast<WORD>(path.size() + 1);
    }
    return NOERROR;
}
