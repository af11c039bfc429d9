// Included pages, status texts and the worker's library calls of the export and import wizard.
#include "ExportImportRun.h"

namespace eiwizard {

namespace {

// Text ids of the language library.
enum Text : unsigned {
    kTextGeneric = 30,
    kTextStopped = 27,
    kTextFailure = 42,
    kTextImportFailure = 44,
    kTextNoSettings = 45,
    kTextExporting = 46,
    kTextImporting = 47
};

} // namespace

// Null settings include no page at all; with settings, only the export and import pages depend on
// a choice.
bool IsPageIncluded(unsigned page, const EISettings* settings) {
    if (settings == nullptr) {
        return false;
    }
    if (page == kExportPage) {
        return settings->exportChosen;
    }
    if (page == kImportPage) {
        return settings->importChosen;
    }
    return true;
}

// The first eleven statuses map in a row, 0x3300 to text 31 and 0x330A to text 41. Text 42 is the
// failure heading, so 0x330B and 0x330C have ids of their own further on.
unsigned StatusTextId(int32_t status) {
    if (status >= 0x3300 && status <= 0x330A) {
        return 31 + static_cast<unsigned>(status - 0x3300);
    }
    if (status == 0x330B) {
        return 51;
    }
    if (status == 0x330C) {
        return 55;
    }
    return kTextGeneric;
}

std::string ExportImportRun::ErrorText(const ExpImpCalls& lib, int status, RunPorts& ports) const {
    char buffer[513] = {};
    // A positive result is taken as the text's length and cut to 512, so a reported 600 never
    // reads past the buffer. A missing function counts as -2 and leads to the status text.
    const int n = lib.getErrorStr ? lib.getErrorStr(buffer, 512) : -2;
    if (n > 0) {
        return std::string(buffer, static_cast<size_t>(n < 512 ? n : 512));
    }
    // Without a text of the library's the status still says what failed.
    std::string text = ports.text(StatusTextId(status));
    return text.empty() ? ports.text(kTextGeneric) : text;
}

bool ExportImportRun::StopBeforeCall(RunPorts& ports, const std::string& exportError) {
    if (!stop_) {
        return false;
    }
    // A failed export's text stays in front of the stop.
    ports.setStatus(exportError.empty()
                        ? ports.text(kTextStopped)
                        : ports.text(kTextFailure) + exportError + "\r\n\r\n" + ports.text(kTextStopped));
    state = kRunStopped;
    return true;
}

// Each path hands over its last status text before it stores the end state, so a thread that sees
// the end in state can rely on setStatus having been called.
int ExportImportRun::Work(const ExpImpCalls& lib, const EISettings* settings, RunPorts& ports) {
    if (settings == nullptr) {
        ports.setStatus(ports.text(kTextNoSettings));
        state = kRunFailed;
        return state;
    }
    std::string exportError;
    bool failed = false;
    bool exportRan = false;
    int exportResult = 0;
    if (settings->exportChosen) {
        if (StopBeforeCall(ports, {})) {
            return state;
        }
        ports.setStatus(ports.text(kTextExporting));
        exportRan = true;
        exportResult = lib.exportSettings(*settings);
        if (exportResult != 0) {
            failed = true;
            exportError = ErrorText(lib, exportResult, ports);
            ports.setStatus(ports.text(kTextFailure) + exportError);
        }
    }
    // The question comes up only when an export ran and failed; an import chosen alone starts
    // without it.
    if (settings->importChosen && (!exportRan || exportResult == 0 || ports.askImportAfterFailedExport())) {
        // The stop is looked at after the question, so one requested while the question was open
        // still prevents the import.
        if (StopBeforeCall(ports, exportError)) {
            return state;
        }
        ports.setStatus(ports.text(kTextImporting));
        const int result = lib.importSettings(*settings);
        if (result != 0) {
            failed = true;
            const std::string importError = ErrorText(lib, result, ports);
            // The export's error was kept aside because the importing text has been set since;
            // here both failures are joined into one status.
            ports.setStatus(exportError.empty() ? ports.text(kTextFailure) + importError
                                                : ports.text(kTextFailure) + exportError + "\r\n\r\n" +
                                                      ports.text(kTextImportFailure) + importError);
        }
    }
    // A failed export stays a failure even when the import after it succeeds.
    state = failed ? kRunFailed : kRunDone;
    return state;
}

} // namespace eiwizard
