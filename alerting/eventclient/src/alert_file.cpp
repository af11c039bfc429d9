// Writing central alert files.
#include "alert_file.h"
#include <cstdio>
#include "alert_message.h"
#include "alerting/common/include/alvsystem.h"
#include "plutf/utf.h"
#include "winrt/fileapi.h"
#include "winrt/securitybase.h"

namespace kveventu {
namespace {

// An alert record becomes a text of name=value lines, which is written under a temporary name and
// then renamed, so that the final .ALR name appears once the contents are complete. Text values
// are flattened to one line and converted to UTF-8; a null text leaves an empty value, which keeps
// the number of lines constant. WriteAlertFile wraps the whole file operation in impersonation and
// gives back one of the kFile codes.
std::string Line(const char* name, const char16_t* text) {
    std::string value = text ? plutf::Utf8FromUtf16(OneLine(text)) : "";
    return std::string(name) + "=" + value + "\r\n";
}

std::string Line(const char* name, uint32_t number) {
    return std::string(name) + "=" + std::to_string(number) + "\r\n";
}

// The number is padded to at least eight digits: 1234 with ".ALR" gives "00001234.ALR". Larger
// tick counts may take up to ten.
std::u16string Numbered(const std::u16string& base, DWORD n, const char16_t* extension) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(n));
    return base + std::u16string(digits, digits + std::char_traits<char>::length(digits)) + extension;
}

LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

int WriteFileAs(const AlertEventRecord& record, const std::u16string& folder, DWORD tick) {
    // Midnight is valid, so hour, minute and second may be 0, but a zero year, month or day counts
    // as missing. Optional texts such as the task name are not checked.
    if (!record.szVirusName || !record.szItemName || !record.szUserName || !record.szSoftware ||
        !record.szSoftwareVersion || !record.szComputerName || !record.szSourceIP || !record.szOS ||
        !record.szEngineVersion || !record.szDatVersion || !record.uYear || !record.uMonth || !record.uDay)
        return kFileMissingField;
    std::u16string base = folder;
    if (base.empty() || base.back() != '\\')
        base += u'\\';
    // 260 includes the terminator, so 259 characters is the longest path accepted. The .ALR name
    // has the same length and needs no check of its own.
    if (Numbered(base, tick, u".TMP").size() >= 260)
        return kFileNameTooLong;
    std::string text = AlertFileText(record);
    // Two alerts in one millisecond, or an uncollected file of an earlier run, take the next number.
    for (DWORD n = tick;; ++n) {
        std::u16string temporary = Numbered(base, n, u".TMP");
        // CREATE_NEW tests for the name and creates the file in one step, so two senders cannot
        // both get the same temporary file.
        HANDLE file =
            CreateFileW(W(temporary), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return kFileNotCreated;
        }
        DWORD written = 0;
        bool complete = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size();
        // The file was opened without sharing, so the handle must be closed before the file can be
        // deleted or renamed.
        CloseHandle(file);
        if (!complete) {
            DeleteFileW(W(temporary));
            return kFileShortWrite;
        }
        // The final number is searched separately from the temporary one: if 00001234.ALR exists,
        // 00001234.TMP becomes 00001235.ALR. Another kind of error ends the search and removes the
        // temporary file.
        for (DWORD m = n;; ++m) {
            if (MoveFileW(W(temporary), W(Numbered(base, m, u".ALR"))))
                return kFileWritten;
            if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
                DeleteFileW(W(temporary));
                return kFileNotCreated;
            }
        }
    }
}

} // namespace

std::string AlertFileText(const AlertEventRecord& r) {
    return "[CentralAlert]\r\n" + Line("uFileVersion", 1u) + Line("uStatus", r.uStatus) +
           Line("szVirusName", r.szVirusName) + Line("szItemName", r.szItemName) +
           Line("szUserName", r.szUserName) + Line("szSoftware", r.szSoftware) +
           Line("szSoftwareVersion", r.szSoftwareVersion) + Line("szComputerName", r.szComputerName) +
           Line("uYear", r.uYear) + Line("uMonth", r.uMonth) + Line("uDay", r.uDay) + Line("uHour", r.uHour) +
           Line("uMinute", r.uMinute) + Line("uSecond", r.uSecond) + Line("szAlertPath", r.szAlertPath) +
           Line("uSeverity", r.uSeverity) + Line("szSourceIP", r.szSourceIP) +
           Line("uMessageID", r.uMessageID) + Line("szTaskName", r.szTaskName) +
           Line("szGMTTime", r.szGMTTime) + Line("szOS", r.szOS) +
           Line("szEngineVersion", r.szEngineVersion) + Line("szDatVersion", r.szDatVersion) +
           Line("dwWinStaClientID", r.dwWinStaClientID) + Line("pszWinStaClientName", r.pszWinStaClientName) +
           Line("uSpecificTrap", r.uSpecificTrap) + Line("szActualMessage", r.szActualMessage);
}

int WriteAlertFile(const AlertEventRecord& record, const std::u16string& folder, DWORD tick) {
    static ShellUser* shell = new ShellUser; // the library's lifetime; used by every sending thread
    BOOL impersonating = shell->Impersonate();
    int result = WriteFileAs(record, folder, tick);
    // If impersonation failed, the file was written under the thread's existing identity, and
    // there is nothing to revert.
    if (impersonating)
        RevertToSelf();
    return result;
}

} // namespace kveventu
