// The alert configuration program's command line and its start.
#include "config_program.h"

#include "alerting/common/include/alvpaths.h"
#include "client_config.h"
#include "destination.h"
#include "registry_key.h"
#include "winrt/kernel.h"
#include "winrt/processthreads.h"

namespace kveventu {
namespace {

// Turns the spellings of a computer name into a plain server name and starts the alert
// configuration program for a server. ServerToConfigure falls back on the resolved alert
// destination when no computer is named; StartConfigProgram reads the install directory, lets
// ConfigProgramCommandLine build the line and launches it.
constexpr size_t kComputerChars = 15;

} // namespace

bool NormaliseComputer(const char16_t* computer, std::u16string* name) {
    std::u16string text = computer ? computer : u"";
    if (text.empty() || text == u"Local Computer" || (text.size() >= 2 && text[1] == u':')) {
        *name = ThisComputer().substr(0, kComputerChars);
        return true;
    }
    if (text.rfind(u"\\\\", 0) == 0) {
        WCHAR server[kComputerChars + 1] = {};
        if (!ServerOfUncPath(reinterpret_cast<LPCWSTR>(text.c_str()), kComputerChars + 1, server))
            return false;
        *name = reinterpret_cast<const char16_t*>(server);
        return true;
    }
    *name = text.substr(0, kComputerChars);
    return true;
}

bool ConfigProgramCommandLine(const std::u16string& installDir, const std::u16string& server,
                              bool editMessage, std::u16string* line) {
    std::u16string name = server.rfind(u"\\\\", 0) == 0 ? server.substr(2) : server;
    if (name.find(u'"') != std::u16string::npos)
        return false;
    std::u16string program = installDir;
    if (!program.empty() && program.back() != u'\\')
        program += u'\\';
    program += u"AlvCnfg.exe";
    *line = u"\"" + program + u"\"";
    if (!name.empty())
        *line += u" /SERVER \"" + name + u"\"";
    if (editMessage)
        *line += u" /EDITMESSAGE";
    return true;
}

std::u16string ServerToConfigure(const char16_t* computer) {
    if (computer && *computer && std::u16string(computer) != u"Local Computer")
        return computer;
    Destination destination;
    // Alerting switched off or a folder destination leaves usePipe false, and the result is empty.
    // With no application selected yet, CurrentApp gives -1 and ResolveDestination selects 21,
    // which then stays current.
    if (!ResolveDestination(computer, CurrentApp(), destination) || !destination.usePipe)
        return {};
    return destination.target;
}

bool StartConfigProgram(const std::u16string& server, bool editMessage) {
    std::u16string installDir;
    RegKey key(HKEY_LOCAL_MACHINE, kAlertingProductKey, KEY_READ);
    if (key)
        key.Text(u"szInstallDir", 520, installDir);
    std::u16string line;
    if (!ConfigProgramCommandLine(installDir, server, editMessage, &line)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process))
        return false;
    // Closing the handles does not end the program; it runs on by itself and nothing here waits
    // for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace kveventu
