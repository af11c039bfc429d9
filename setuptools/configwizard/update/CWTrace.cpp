// The wizard's one trace log and its status texts.
#include "CWTrace.h"

#include "notesrt/nstatus.h"

#include <cstdio>
#include <map>

// Keeps the single trace log that CW_TRACE and CWTraceScope write to, and turns statuses into
// readable text. The log is created by the first call, and C++ lets just one thread do so when
// several arrive together. A status text is sought in the wizard's own table, then in the Notes
// runtime, and as a last resort is built from the number.
CTraceLog& CW_TraceLog() {
    // Never destroyed: the update thread may still write while the program ends.
    static CTraceLog* log = new CTraceLog(kWizardTraceLevels);
    return *log;
}

std::string CW_StatusText(STATUS status) {
    static const std::map<STATUS, const char*> texts = {
        {CW_ERR_PARAMETERS, "Invalid parameters passed to function"},
        {CW_ERR_NOT_INITIALISED, "Invalid class object(s). Class has not been initialised correctly."},
        {CW_ERR_MEMORY, "Unable to allocate memory! Out of memory."},
        {CW_ERR_DOCUMENT_SET, "Unable to open/read the configuration file."},
        {CW_ERR_NO_VIEW, "Failed to find view in database."},
        {CW_ERR_UPDATE_ENGINE, "Failed to initialise update engine."},
        {CW_ERR_NO_DOCUMENTS, "No documents found while searching."},
        {CW_ERR_TWO_MAIL, "More than one mail.box configuration document was found for current server!"},
        {CW_ERR_TWO_SERVER, "More than one server document was found for current server!"},
        {CW_ERR_TWO_DAT, "More than one AutoUpdate DAT document was found for current server!"},
        {CW_ERR_TWO_ENGINE, "More than one AutoUpdate Engine and DAT document was found for current server!"},
        {CW_ERR_NO_DAT, "No AutoUpdate DAT only document found to update!"},
        {CW_ERR_NO_ENGINE, "No AutoUpdate Engine and DAT document found to update!"},
    };
    if (auto it = texts.find(status); it != texts.end())
        return it->second;
    char buffer[256] = {};
    // No module is given, so the runtime searches its own strings; a length of 0 means it has none
    // for this status.
    if (OSLoadString(NULLHANDLE, status, buffer, sizeof buffer) > 0)
        return buffer;
    // Padded to four hex digits, so 0x204 reads as 0x0204.
    std::snprintf(buffer, sizeof buffer, "Notes error 0x%04X", static_cast<unsigned>(status));
    return buffer;
}
