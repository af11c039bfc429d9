// Terminal-server detection.
#include "terminal_server.h"
#include "registry_text.h"
#include <string>
#include <vector>

namespace alvcnfg {
namespace {

// Decides on the page from one of two sources. With extended version information the caller's
// three facts must all hold and the registry is not read. Otherwise the target's product suite
// list is searched, and failing that the mere presence of a second key is enough; a key that
// cannot be opened counts as absent.
bool SuiteNamesTerminalServer(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, W(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions"), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool found = false;
    if (RegQueryValueExW(key, W(u"ProductSuite"), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        std::vector<BYTE> data(size + 4);
        if (RegQueryValueExW(key, W(u"ProductSuite"), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            std::u16string list(reinterpret_cast<const char16_t*>(data.data()), size / 2);
            // The value is a run of texts each ended by a null, and an entry must match whole and
            // in the same case. After a first entry A the next starts at 2, and Terminal Server
            // ends at 17.
            for (size_t start = 0; start < list.size() && !found;) {
                size_t end = list.find(u'\0', start);
                // A last entry without its null ends with the data; start then passes the size and
                // the loop stops.
                if (end == std::u16string::npos)
                    end = list.size();
                found = list.compare(start, end - start, u"Terminal Server") == 0;
                start = end + 1;
            }
        }
    }
    RegCloseKey(key);
    return found;
}

bool KeyExists(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, W(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace

bool TerminalServerPageWanted(const TerminalServerFacts& facts, HKEY targetRoot) {
    if (facts.extendedVersionInfo)
        return facts.terminalSuite && facts.sessionInterface && facts.processSessionIds;
    return SuiteNamesTerminalServer(targetRoot) ||
           KeyExists(targetRoot, u"SYSTEM\\CurrentControlSet\\Control\\Citrix");
}

} // namespace alvcnfg
