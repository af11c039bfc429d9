// eventlog: prints the records of an event log of a Windows-side root with their texts, oldest
// first.  Usage: eventlog [--root <dir>] [<log or source>]   (default: the Application log of the
// root that TALVEX_WINROOT or NOTES_INI gives).
#include "winrt/eventlog.h"
#include "winrt/formatmessage.h"
#include "winrt/messagetable.h"
#include "winrt/registry.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Reads the chosen log from the oldest record on, one buffer of variable-length records at a time,
// and prints an entry for each. The source name and the insert strings are taken out of the record
// itself. The source leads through the registry to a message file, whose text for the event is
// then filled with the strings; when that lookup fails, a stock sentence carries them instead. A
// type that matches none of the cases prints as "Success".
const char* TypeName(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "Error";
    case EVENTLOG_WARNING_TYPE:
        return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
        return "Audit Failure";
    default:
        return "Success";
    }
}

// The file with the source's texts, "" when the registry names none.
std::string MessageFile(const std::string& source) {
    // Application is asked first, so it wins for a source registered under both logs. A key that
    // lacks the value does not end the search.
    for (const char* log : {"Application", "System"}) {
        std::string path =
            std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + log + "\\" + source;
        char value[4096];
        // Goes in as the capacity and comes back as the number of bytes stored.
        DWORD size = sizeof value;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        LONG rc = RegQueryValueExA(key, "EventMessageFile", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                   &size);
        RegCloseKey(key);
        // Registry data need not end in a null, so the returned size bounds the search for one.
        if (rc == ERROR_SUCCESS)
            return std::string(value, strnlen(value, size));
    }
    return {};
}

std::string Describe(const std::string& source, DWORD id, const std::vector<std::string>& strings) {
    std::string text;
    std::string file = MessageFile(source);
    std::vector<const char*> inserts;
    // These pointers borrow from strings, which has to stay unchanged until the formatting is
    // done.
    for (const auto& s : strings)
        inserts.push_back(s.c_str());
    if (!file.empty() && WinRtMessageFromFile(file.c_str(), id, &text) == ERROR_SUCCESS) {
        char* formatted = nullptr;
        DWORD flags =
            FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY;
        // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, hence the cast
        // of the pointer's address and the LocalFree. If formatting fails, text keeps the message
        // with its placeholders unfilled.
        if (FormatMessageA(flags, text.c_str(), 0, 0, reinterpret_cast<LPSTR>(&formatted), 0,
                           reinterpret_cast<va_list*>(inserts.data()))) {
            text = formatted;
            LocalFree(formatted);
        }
        // Message texts usually end in a line break, and main adds its own.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // The low 16 bits are the event's code; severity and facility sit above them. 0xC0000007 is
    // shown as 7, while the lookup above needs the full id.
    text = "The description for Event ID ( " + std::to_string(id & 0xFFFF) + " ) in Source ( " + source +
           " ) cannot be found.";
    for (const auto& s : strings)
        text += " " + s;
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::string log = "Application";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc)
            WinRtSetRoot(argv[++i]);
        else if (!arg.empty() && arg[0] != '-')
            log = arg;
        else {
            std::cerr << "usage: eventlog [--root <dir>] [<log or source>]\n";
            return 2;
        }
    }
    HANDLE handle = OpenEventLogA(nullptr, log.c_str());
    if (!handle) {
        std::cerr << "eventlog: cannot open " << log << " (" << GetLastError() << ")\n";
        return 1;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0, needed = 0;
        if (!ReadEventLogA(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            // The next record is larger than the whole buffer. The read took nothing, so growing
            // to the needed size and retrying loses no record.
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                buffer.resize(needed);
                continue;
            }
            // The end of the log also arrives as a failed read, so this is the normal way out.
            break;
        }
        for (DWORD at = 0; at < read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            const char* source = reinterpret_cast<const char*>(record + 1);
            std::vector<std::string> strings;
            // StringOffset counts from the start of the record, not from the end of its header.
            const char* s = reinterpret_cast<const char*>(record) + record->StringOffset;
            for (WORD i = 0; i < record->NumStrings; ++i) {
                strings.emplace_back(s);
                // The strings lie back to back, each with its null: after "ab" the pointer moves 3
                // bytes, after an empty string 1.
                s += strings.back().size() + 1;
            }
            time_t when = record->TimeGenerated;
            char date[32];
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::gmtime(&when));
            std::cout << record->RecordNumber << " " << date << " " << TypeName(record->EventType) << " "
                      << source << " " << (record->EventID & 0xFFFF) << " " << record->EventCategory << ": "
                      << Describe(source, record->EventID, strings) << "\n";
            // Length spans the whole record with its strings and padding, so this lands on the
            // next header.
            at += record->Length;
        }
    }
    CloseEventLog(handle);
    return 0;
}
