// Printers as the registry of a computer lists them, and the handles and records of the print
// spooler calls over them.
#include "computers.h"
#include "file_text.h"
#include "winrt/registry.h"
#include "winrt/winspool.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Answers the spooler calls from the registry: PrintersOf reads the keys below this path, here or
// on another computer, into Printer records. OpenPrinterW copies the match to the heap and hands
// out its address as the handle, valid while it is in the Open() set, which Lock() guards.
// GetPrinterW reports that copy, so later registry changes do not show until the printer is opened
// again. GetPrinterW and EnumPrintersW both use Layout, which fills the buffer or only measures,
// so a caller can ask for the size first.
const char16_t kPrinters[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

struct Printer {
    std::u16string server; // "\\NAME", empty for this computer
    std::u16string name, share, port, driver, comment, location;
    DWORD attributes = 0;
};

LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// Asks for the size in bytes, then for the text. "LPT1:" with its terminator has 12 bytes: room
// for 12 / 2 + 1 = 7 units, resized to 6 and cut at the null to 5. The spare unit also covers an
// odd size. A missing value, another type or one that grew between the calls gives an empty text.
std::u16string Text(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, W(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return {};
    std::u16string text(size / 2 + 1, u'\0');
    if (RegQueryValueExW(key, W(name), nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    text.resize(size / 2);
    return text.substr(0, text.find(u'\0'));
}

DWORD Number(HKEY key, const char16_t* name) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, W(name), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

// The printers of the computer ("" or a name with or without leading backslashes); false when the
// computer is unknown.
bool PrintersOf(const std::u16string& computer, std::vector<Printer>* printers) {
    std::string bare = winrt::text::ToUtf8(computer);
    while (!bare.empty() && bare[0] == '\\')
        bare.erase(0, 1);
    bool local = winrt::IsThisComputer(bare);
    HKEY root = nullptr;
    std::u16string machine = winrt::text::ToUtf16(bare);
    if (RegConnectRegistryW(local ? nullptr : W(machine.c_str()), HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS)
        return false;
    HKEY list = nullptr;
    // A computer without this key has no printers, which is still a success.
    if (RegOpenKeyExW(root, W(kPrinters), 0, KEY_READ, &list) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char16_t keyName[256] = {};
            // Set anew each turn, since the call replaces the room it is given with the length of
            // the name it found.
            DWORD length = 256;
            if (RegEnumKeyExW(list, i, reinterpret_cast<LPWSTR>(keyName), &length, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS)
                break;
            HKEY key = nullptr;
            if (RegOpenKeyExW(list, W(keyName), 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            Printer p;
            p.server = local ? u"" : u"\\\\" + machine;
            p.name = Text(key, u"Name");
            if (p.name.empty())
                p.name = keyName;
            p.share = Text(key, u"Share Name");
            p.port = Text(key, u"Port");
            p.driver = Text(key, u"Printer Driver");
            p.comment = Text(key, u"Description");
            p.location = Text(key, u"Location");
            p.attributes = Number(key, u"Attributes");
            printers->push_back(p);
            RegCloseKey(key);
        }
        RegCloseKey(list);
    }
    RegCloseKey(root);
    return true;
}

bool Same(const std::u16string& a, const std::u16string& b) {
    return winrt::text::EqualNoCase(winrt::text::ToUtf8(a), winrt::text::ToUtf8(b));
}

// Open printers: the handle is the address of the record.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}
std::set<Printer*>& Open() {
    static std::set<Printer*>* open = new std::set<Printer*>;
    return *open;
}

Printer* Handle(HANDLE printer) {
    std::lock_guard<std::mutex> guard(Lock());
    auto* p = static_cast<Printer*>(printer);
    // Only compares the address, without reading through it, so a closed or made-up handle gives
    // null.
    return Open().count(p) ? p : nullptr;
}

// Lays the records and their texts out in the buffer; the bytes needed.
DWORD Layout(const std::vector<Printer>& printers, LPBYTE buffer, DWORD size) {
    // The records come first as an array, then the texts. Each printer counts seven texts with
    // terminators, empty ones too: a local one named "A" with nothing else needs 4 + 6 * 2 = 16
    // bytes beyond its record.
    size_t needed = printers.size() * sizeof(PRINTER_INFO_2W);
    for (const Printer& p : printers) {
        std::u16string shown = p.server.empty() ? p.name : p.server + u"\\" + p.name;
        for (const std::u16string* t : std::initializer_list<const std::u16string*>{
                 &p.server, &shown, &p.share, &p.port, &p.driver, &p.comment, &p.location})
            needed += (t->size() + 1) * sizeof(char16_t);
    }
    // Nothing is written unless all of it fits; the callers repeat this test to tell a filled
    // buffer from a measured one.
    if (buffer == nullptr || needed > size)
        return static_cast<DWORD>(needed);
    auto* records = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    LPBYTE text = buffer + printers.size() * sizeof(PRINTER_INFO_2W);
    // Copies a text behind the last and returns its place in the caller's buffer, so the records
    // point into that same block and hold only while it stays put.
    auto put = [&text](const std::u16string& t) {
        size_t bytes = (t.size() + 1) * sizeof(char16_t);
        std::memcpy(text, t.c_str(), bytes);
        auto* at = reinterpret_cast<LPWSTR>(text);
        text += bytes;
        return at;
    };
    for (size_t i = 0; i < printers.size(); ++i) {
        const Printer& p = printers[i];
        PRINTER_INFO_2W r{};
        // Written even when empty and unused, to match the sizes counted above.
        LPWSTR server = put(p.server);
        r.pServerName = p.server.empty() ? nullptr : server;
        r.pPrinterName = put(p.server.empty() ? p.name : p.server + u"\\" + p.name);
        r.pShareName = put(p.share);
        r.pPortName = put(p.port);
        r.pDriverName = put(p.driver);
        r.pComment = put(p.comment);
        r.pLocation = put(p.location);
        r.Attributes = p.attributes;
        records[i] = r;
    }
    return static_cast<DWORD>(needed);
}

} // namespace

BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, void*) {
    if (name == nullptr || printer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string text(reinterpret_cast<const char16_t*>(name));
    std::u16string server, wanted = text;
    // For "\\SRV\Laser" the third backslash is at 5: the server is the 3 characters from 2, "SRV",
    // and the printer is "Laser". A server without a printer behind it is refused.
    if (text.size() > 2 && text[0] == u'\\' && text[1] == u'\\') {
        size_t slash = text.find(u'\\', 2);
        if (slash == std::u16string::npos || slash + 1 >= text.size()) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
        server = text.substr(2, slash - 2);
        wanted = text.substr(slash + 1);
    }
    std::vector<Printer> printers;
    if (wanted.empty() || !PrintersOf(server, &printers)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    for (const Printer& p : printers) {
        // Through a server name, a share name matches only when the printer is shared; the
        // printer's own name matches either way. The first match in registry order wins.
        bool byShare = !p.share.empty() && Same(p.share, wanted) &&
                       (server.empty() || (p.attributes & PRINTER_ATTRIBUTE_SHARED));
        if (!byShare && !Same(p.name, wanted))
            continue;
        auto* open = new Printer(p);
        // The server is shown as the caller wrote it, also when it names this computer, for which
        // PrintersOf leaves the field empty.
        if (!server.empty())
            open->server = u"\\\\" + server;
        std::lock_guard<std::mutex> guard(Lock());
        Open().insert(open);
        *printer = open;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
}

BOOL ClosePrinter(HANDLE printer) {
    std::lock_guard<std::mutex> guard(Lock());
    auto* p = static_cast<Printer*>(printer);
    // The erase is both the check and the withdrawal, so a second close finds nothing and the
    // record is deleted once.
    if (Open().erase(p) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete p;
    return TRUE;
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    Printer* p = Handle(printer);
    if (p == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (level != 2 || needed == nullptr) {
        SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = Layout({*p}, buffer, size);
    if (buffer == nullptr || *needed > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned) {
    if (level != 2 || needed == nullptr || returned == nullptr) {
        SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *returned = 0;
    std::u16string computer;
    // PRINTER_ENUM_NAME without a name means this computer, as PRINTER_ENUM_LOCAL does;
    // PRINTER_ENUM_SHARED is a filter and does not suffice alone.
    if ((flags & PRINTER_ENUM_NAME) && name != nullptr)
        computer = reinterpret_cast<const char16_t*>(name);
    else if (!(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Printer> printers;
    if (!PrintersOf(computer, &printers)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (flags & PRINTER_ENUM_SHARED)
        std::erase_if(printers, [](const Printer& p) { return !(p.attributes & PRINTER_ATTRIBUTE_SHARED); });
    *needed = Layout(printers, buffer, size);
    // With no printers the size is 0 and even a null buffer succeeds; otherwise the caller gets
    // the size it needs and a count of 0.
    if (*needed > size || (buffer == nullptr && !printers.empty())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *returned = static_cast<DWORD>(printers.size());
    return TRUE;
}
