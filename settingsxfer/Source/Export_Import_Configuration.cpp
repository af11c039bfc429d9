// The entry points of the settings library: each call runs one export object from session to end
// and leaves the runtime's text of its status for GetErrorStr.
#include "Export_Import_Configuration.h"

#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "VH_EI_Export.h"
#include "VH_EI_Import.h"
#include "VH_EI_Trace.h"

#include "notesrt/nstatus.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Exposes export, import and error text as C functions. ExportSettings and ImportSettings each
// check their arguments, start the trace log, create one worker object, initialise its session,
// run Go, and then tear everything down in reverse. The outcome is returned as a status, and
// SetLastErrorText keeps its text in a buffer shared by the whole library, which GetErrorStr
// copies out. That text belongs to the latest run that got as far as storing it, so it should be
// fetched before the next call.
constexpr const char* kSource = ".\\Source\\Export_Import_Configuration";
#define TR(level, ...) EI_TRACE(kSource, level, __VA_ARGS__)

// Kept between calls. A call that returns early for bad arguments or lack of memory does not touch
// it, so the previous text remains.
char g_szLastError[512] = {};

CVH_UT_MiniDumpHandler g_CrashHandler("Vorholt Export / Import", "Export / Import", "1.4", "VHXEXPIMP",
                                      "1.4");

// The runtime's text for its own statuses; the library's own (and flagged ones) have none.
void SetLastErrorText(STATUS status) {
    // Clearing first means a status without text leaves an empty string, which GetErrorStr reports
    // as -2.
    g_szLastError[0] = 0;
    if (status < EI_ERR_INVALID) {
        WORD length = OSLoadString(NULLHANDLE, status, g_szLastError, sizeof g_szLastError);
        // Puts the terminator inside the buffer whatever length is returned: 20 ends the text at
        // index 20, 512 at index 511.
        g_szLastError[length < sizeof g_szLastError ? length : sizeof g_szLastError - 1] = 0;
    }
}

// Points the trace log at the caller's file and begins its run; the server name ("" for local).
std::string BeginRun(const char* logFile, int debug, const char* server, const char* entry) {
    CTraceLog& log = EI_TraceLog();
    // Path and level mask are set before Open so that they apply to this run. A non-zero debug
    // flag enables all 32 level bits.
    log.m_strFilePath = logFile;
    log.m_dwLevelMask = debug ? 0xFFFFFFFFu : 448u;
    log.Open(false);
    TR(EI_TRACE_FUNCTION, "%s", entry);
    // A std::string cannot be built from a null pointer, so a missing server becomes the empty
    // name here.
    if (server == nullptr) {
        return std::string();
    }
    TR(EI_TRACE_INFO, "ExportSettings Using database server %s", server);
    return server;
}

} // namespace

extern "C" int ExportSettings(const char* lpszDatabase, const char* lpszServer, const char* lpszSettingsFile,
                              const char* lpszProductName, const char* lpszProductVersion,
                              const char* lpszTargetServer, int bAllDocuments, const char* lpszLogFile,
                              int bDebug, int bThreadSession, int wMode) {
    CTraceLog& log = EI_TraceLog();
    // lpszServer and lpszTargetServer may be null; the other strings may not. The check comes
    // before BeginRun because the log path is itself one of the arguments.
    if (!lpszDatabase || !lpszSettingsFile || !lpszProductName || !lpszProductVersion || !lpszLogFile) {
        TR(EI_TRACE_ERROR, "ExportSettings Invalid parameters passed to function");
        TR(EI_TRACE_FUNCTION, "ExportSettings Out. Error code %x (%d)", EI_ERR_INVALID, EI_ERR_INVALID);
        return EI_ERR_INVALID;
    }
    std::string server = BeginRun(lpszLogFile, bDebug, lpszServer, "ExportSettings IN");
    CVH_EI_Export* exporter = new (std::nothrow) CVH_EI_Export(static_cast<WORD>(wMode));
    if (exporter == nullptr) {
        TR(EI_TRACE_ERROR, "ExportSettings Unable to allocate memory for export class");
        log.Close();
        return EI_ERR_NO_MEMORY;
    }
    TR(EI_TRACE_INFO, "ExportSettings Allocated memory for export class");
    // The first argument is the inverse of the flag: bAllDocuments 1 passes false, 0 passes true.
    STATUS status = exporter->InitialiseSession(bAllDocuments == 0, lpszDatabase, server, lpszSettingsFile,
                                                bThreadSession != 0);
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR, "ExportSettings failed to initialise export session");
    } else {
        exporter->WriteGeneralSection(lpszProductName, lpszProductVersion);
        // The table must be set before Go, since the exporter has no rules until then. The same
        // flag picks the table, so document scope and rules agree.
        exporter->SetSpeicalFields(bAllDocuments ? g_SpecialFieldsAllDocuments
                                                 : g_SpecialFieldsServerDocuments);
        if (lpszTargetServer != nullptr) {
            exporter->SetTargetServer(lpszTargetServer);
        }
        status = exporter->Go();
        // SaveAs is called only after a successful Go, so a failed export does not reach this
        // save.
        if (status == NOERROR) {
            exporter->SaveAs(exporter->m_strFileName);
        }
    }
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR, "ExportSettings failed to export configurations. Error code %x (%d)", status,
           status);
    }
    // Done before the session ends, because the text is loaded through the runtime. The status of
    // UninitialiseSession therefore never appears in it.
    SetLastErrorText(status);
    STATUS uninitialised = exporter->UninitialiseSession();
    // An export error takes precedence; the closing status shows only after an otherwise clean
    // run. With 0x3302 from Go and 0x3301 from closing, the caller gets 0x3302.
    int result = status != NOERROR ? status : uninitialised;
    TR(EI_TRACE_INFO, "ExportSettings about to deallocate memory for export class");
    delete exporter;
    log.Close();
    TR(EI_TRACE_FUNCTION, "ExportSettings Out. Error code %x (%d)", result, result);
    return result;
}

// One import run per target server: the named one, or every server of the database in its order.
// A failed run does not stop the later ones; the first failure is the result.
extern "C" int ImportSettings(const char* lpszDatabase, const char* lpszServer, const char* lpszSettingsFile,
                              int bAllServers, const char* lpszTargetServer, int bAllDocuments,
                              const char* lpszLogFile, int bDebug, int bThreadSession, int wMode) {
    CTraceLog& log = EI_TraceLog();
    // A target server is required only for a single-server import. With bAllServers set,
    // lpszTargetServer is not used and may be null.
    if (!lpszDatabase || !lpszSettingsFile || !lpszLogFile || (!bAllServers && !lpszTargetServer)) {
        TR(EI_TRACE_ERROR, "ImportSettings Invalid parameters passed to function");
        TR(EI_TRACE_FUNCTION, "ImportSettings Out. Error code %x (%d)", EI_ERR_INVALID, EI_ERR_INVALID);
        return EI_ERR_INVALID;
    }
    std::string server = BeginRun(lpszLogFile, bDebug, lpszServer, "ImportSettings IN");
    CVH_EI_Import* importer = new (std::nothrow) CVH_EI_Import(static_cast<WORD>(wMode));
    if (importer == nullptr) {
        TR(EI_TRACE_ERROR, "ImportSettings Unable to allocate memory for import class");
        log.Close();
        return EI_ERR_NO_MEMORY;
    }
    STATUS status = importer->InitialiseSession(bAllDocuments == 0, lpszDatabase, server, lpszSettingsFile,
                                                bThreadSession != 0);
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR, "ImportSettings failed to initialise import session. Error code %x (%d)", status,
           status);
    } else if (!bAllServers) {
        importer->SetTargetServer(lpszTargetServer);
        status = importer->Go();
    } else {
        std::string list;
        DWORD count = 0;
        // Fills one string with the names joined by "|", which the loop below takes apart again.
        status = importer->GetListOfServers(&list, &count, "|");
        // Every server is imported, also after a failed run; the first failure is the result.
        STATUS first = NOERROR;
        // The test on count matters for an empty list: start 0 is not beyond size 0, so the body
        // would otherwise run once with an empty name. status does not change inside the loop, so
        // it only blocks the loop after a failed listing.
        for (size_t start = 0; status == NOERROR && count > 0 && start <= list.size();) {
            // For "A|B" the first pass finds the bar at 1, takes "A" and moves start to 2. The
            // second finds none, so min turns npos into the size 3, takes "B" and sets start to 4,
            // which ends the loop.
            size_t bar = std::min(list.find('|', start), list.size());
            std::string name = list.substr(start, bar - start);
            start = bar + 1;
            // The same importer and session serve all servers, so the target has to be changed
            // before each Go.
            importer->SetTargetServer(name);
            STATUS run = importer->Go();
            if (run != NOERROR) {
                TR(EI_TRACE_ERROR, "ImportSettings import for server %s failed. Error code %x (%d)",
                   name.c_str(), run, run);
                // Later failures are only traced. With results 0, 0x3304 and 0x3302 for three
                // servers, 0x3304 is kept.
                first = first != NOERROR ? first : run;
            }
        }
        // If listing the servers failed, that status stands; no import has run in that case.
        status = status != NOERROR ? status : first;
    }
    SetLastErrorText(status);
    importer->UninitialiseSession();
    delete importer;
    log.Close();
    TR(EI_TRACE_FUNCTION, "ImportSettings Out. Error code %x (%d)", status, status);
    return status;
}

// Returns the number of characters copied, -2 if there is no text, or 0 if the buffer is null or
// has no room. The missing text is checked first, so -2 is returned even for a null buffer.
extern "C" int GetErrorStr(char* lpszBuffer, int nSize) {
    int length = static_cast<int>(strlen(g_szLastError));
    if (length == 0) {
        return -2;
    }
    if (lpszBuffer == nullptr || nSize <= 0) {
        return 0;
    }
    // Longer text is cut: 20 characters with nSize 8 copy 8 and return 8. The count leaves out the
    // terminator and none is written, so the caller must take the length from the return value.
    int count = nSize < length ? nSize : length;
    memcpy(lpszBuffer, g_szLastError, static_cast<size_t>(count));
    return count;
}
