// Fuzzes what the on-demand scanner reads from outside: the values of the manager's LastODScanDate
// ("noteid|date", one per line after a first line with the note id looked for), and the scan
// requests of its queue (the first byte 'R', then the message bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "scantasks/ondemand/CVH_OD_Request.h"
#include "scantasks/ondemand/CVH_OD_Scan.h"
#include "scantasks/ondemand/CVH_OD_Settings.h"

namespace {

void Request(const uint8_t* data, size_t size) {
    BYTE message[OD_REQUEST_BUFFER] = {};
    std::memcpy(message, data, size < sizeof message ? size : sizeof message);
    SCAN_INFORMATION info;
    const BOOL bScan = OD_ReadScanRequest(message, &info);
    if ((bScan != FALSE) != (info.dwScanType >= OD_SCAN_ONDEMAND && info.dwScanType <= OD_SCAN_QUARANTINE))
        abort();
    DWORD dwNoteId = 0;
    std::memcpy(&dwNoteId, message + 2, sizeof dwNoteId);
    if (info.dwScanType == OD_SCAN_ONDEMAND && info.dwNoteID != dwNoteId)
        abort();
}

void LastScanDates(const std::string& input) {
    std::vector<std::string> lines;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = std::min(input.find('\n', at), input.size());
        lines.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    const NOTEID noteId = static_cast<NOTEID>(std::strtoul(lines.front().c_str(), nullptr, 10));
    lines.erase(lines.begin());
    const std::string strKey = std::to_string(noteId) + "|";
    bool bOwn = false;
    for (const std::string& line : lines) {
        if (line.find('|') == std::string::npos)
            break;
        bOwn = bOwn || line.rfind(strKey, 0) == 0;
    }
    TIMEDATE td{};
    try {
        if (OD_FindLastScanDate(lines, noteId, &td) && !bOwn)
            abort(); // only a value of its own gives a date
    } catch (DWORD) {
        if (!bOwn)
            abort(); // and only its own date can be unreadable
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 'R')
        Request(data + 1, size - 1);
    else
        LastScanDates(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
