/*
 * Shows failures as error boxes titled KVGDB_INS; the two special reports only prepare the text
 * for Report.
 */
#include "reports.h"

#include "winrt/winuser.h"

namespace kvgdb {

void Report(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), "KVGDB_INS", MB_ICONERROR);
}

void ReportEngineFailure(const char* text, const dao::CDaoException& error) {
    Report(std::string(text) + error.what());
}

void ReportOutOfMemory(const char* text) {
    Report(text);
}

} // namespace kvgdb
