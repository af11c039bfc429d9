// One trace record as a line of text.
#include "trace_format.h"

#include <cstring>
#include "base/diag/vhDebug.h"

namespace tracereader {
namespace {

std::string NameOf(const VHX_DEBUG_NAME* table, unsigned value) {
    for (; table->pszName != nullptr; ++table)
        if (table->wValue == value)
            return table->pszName;
    return std::to_string(value);
}

std::string ProgramName(DWORD value) {
    for (const VHX_DEBUG_PROGRAM* program = vhDebugPrograms; program->pszShortName != nullptr; ++program)
        if (program->wValue == value)
            return program->pszShortName;
    return std::to_string(value);
}

} // namespace

bool FormatTraceRecord(const void* data, size_t size, std::string& line) {
    if (data == nullptr || size != sizeof(VHX_DEBUG_RECORD))
        return false;
    VHX_DEBUG_RECORD record;
    std::memcpy(&record, data, sizeof record);

    // The text is terminated within its field; a sender that did not terminate it is cut at 1023.
    size_t length = strnlen(record.szText, sizeof record.szText - 1);
    std::string text(record.szText, length);
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            ch = ' ';

    line = ProgramName(record.dwProgram) + ' ' + NameOf(vhDebugCategories, record.wCategory) + ' ' +
           NameOf(vhDebugLevels, record.wLevel) + ' ' + text;
    return true;
}

} // namespace tracereader
