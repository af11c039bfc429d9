// The entry points of the settings library: each call runs one export object from session to end
// and leaves the runtime's text of its status for GetErrorStr.
#include "Export_Import_Configuration.h"

#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "VH_EI_Export.h"
#include "VH_EI_Trace.h"

#include "notesrt/nstatus.h"

#include <cstring>
#include <new>

namespace {

constexpr const char* kSource = ".\\Source\\Export_Import_Configuration";
#define TR(level, ...) EI_TRACE(kSource, level, __VA_ARGS__)

char g_szLastError[512] = {};

CVH_UT_MiniDumpHandler g_CrashHandler("Vorholt Export / Import", "Export / Import", "1.4", "VHXEXPIMP",
                                      "1.4");

// The runtime's text for its own statuses; the library's own (and flagged ones) have none.
void SetLastErrorText(STATUS status) {
    g_szLastError[0] = 0;
    if (status < EI_ERR_INVALID) {
        WORD length = OSLoadString(NULLHANDLE, status, g_szLastError, sizeof g_szLastError);
        g_szLastError[length < sizeof g_szLastError ? length : sizeof g_szLastError - 1] = 0;
    }
}

} // namespace

extern "C" int ExportSettings(const char* lpszDatabase, const char* lpszServer, const char* lpszSettingsFile,
                              const char* lpszProductName, const char* lpszProductVersion,
                              const char* lpszTargetServer, int bAllDocuments, const char* lpszLogFile,
                              int bDebug, int bThreadSession, int wMode) {
    CTraceLog& log = EI_TraceLog();
    if (!lpszDatabase || !lpszSettingsFile || !lpszProductName || !lpszProductVersion || !lpszLogFile) {
        TR(EI_TRACE_ERROR, "ExportSettings Invalid parameters passed to function");
        TR(EI_TRACE_FUNCTION, "ExportSettings Out. Error code %x (%d)", EI_ERR_INVALID, EI_ERR_INVALID);
        return EI_ERR_INVALID;
    }
    log.m_strFilePath = lpszLogFile;
    log.m_dwLevelMask = bDebug ? 0xFFFFFFFFu : 448u;
    log.Open(false);
    TR(EI_TRACE_FUNCTION, "ExportSettings IN");
    std::string server;
    if (lpszServer != nullptr) {
        TR(EI_TRACE_INFO, "ExportSettings Using database server %s", lpszServer);
        server = lpszServer;
    }
    CVH_EI_Export* exporter = new (std::nothrow) CVH_EI_Export(static_cast<WORD>(wMode));
    if (exporter == nullptr) {
        TR(EI_TRACE_ERROR, "ExportSettings Unable to allocate memory for export class");
        log.Close();
        return EI_ERR_NO_MEMORY;
    }
    TR(EI_TRACE_INFO, "ExportSettings Allocated memory for export class");
    STATUS status = exporter->InitialiseSession(bAllDocuments == 0, lpszDatabase, server, lpszSettingsFile,
                                                bThreadSession != 0);
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR, "ExportSettings failed to initialise export session");
    } else {
        exporter->WriteGeneralSection(lpszProductName, lpszProductVersion);
        exporter->SetSpeicalFields(bAllDocuments ? g_SpecialFieldsAllDocuments
                                                 : g_SpecialFieldsServerDocuments);
        if (lpszTargetServer != nullptr) {
            exporter->SetTargetServer(lpszTargetServer);
        }
        status = exporter->Go();
        if (status == NOERROR) {
            exporter->SaveAs(exporter->m_strFileName);
        }
    }
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR, "ExportSettings failed to export configurations. Error code %x (%d)", status,
           status);
    }
    SetLastErrorText(status);
    STATUS uninitialised = exporter->UninitialiseSession();
    int result = status != NOERROR ? status : uninitialised;
    TR(EI_TRACE_INFO, "ExportSettings about to deallocate memory for export class");
    delete exporter;
    log.Close();
    TR(EI_TRACE_FUNCTION, "ExportSettings Out. Error code %x (%d)", result, result);
    return result;
}

extern "C" int GetErrorStr(char* lpszBuffer, int nSize) {
    int length = static_cast<int>(strlen(g_szLastError));
    if (length == 0) {
        return -2;
    }
    if (lpszBuffer == nullptr || nSize <= 0) {
        return 0;
    }
    int count = nSize < length ? nSize : length;
    memcpy(lpszBuffer, g_szLastError, static_cast<size_t>(count));
    return count;
}
