// AlvCnfg: the alert configuration of this computer or another, as one modal sheet, or a transfer
// of the whole configuration to and from another registry key without a window.
#include <QApplication>
#include <QString>
#include <clocale>
#include <cstdio>
#include "alerting/alertconfig/src/recipient_test.h"
#include "alerting/alertconfig/src/startup.h"
#include "alerting/common/include/alvresload.h"
#include "program_host.h"
#include "sheet_context.h"
#include "ui/resource_windows.h"
#include "ui/session.h"
#include "winrt/sysinfo.h"
#include "winrt/winuser.h"

namespace {

// The command line as the utility library's switch functions read it: items that hold blanks are
// quoted again.
std::u16string CommandLine(int argc, char** argv) {
    QString line = "AlvCnfg";
    for (int i = 1; i < argc; ++i) {
        QString item = QString::fromLocal8Bit(argv[i]);
        line += " " + (item.contains(' ') ? "\"" + item + "\"" : item);
    }
    return alvcnfg::U(line);
}

std::u16string LocalComputerName() {
    char16_t name[260] = {};
    DWORD size = 260;
    if (!GetComputerNameW(reinterpret_cast<LPWSTR>(name), &size))
        return {};
    return std::u16string(name, size);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    talvexui::InstallMessageBoxes();
    talvexui::WatchWindows();
    std::u16string directory = alvcnfg::ProgramDirectory();
    HMODULE resources = LoadLocalizedResourceDll(reinterpret_cast<LPCWSTR>(directory.c_str()),
                                                 reinterpret_cast<LPCWSTR>(u"AlvCfgRes.dll"));
    if (!resources) {
        ShowResourceLoadError(
            reinterpret_cast<LPCWSTR>(u"AlvCnfg.exe : Error loading resource DLL (AlvCfgRes.dll)"));
        return 0;
    }
    int exitCode = 0;
    {
        alvcnfg::PlatformLibraries libraries;
        int bound = libraries.Bind(u"ALV4.7");
        std::u16string debug = alvcnfg::U(QString::asprintf("\nError Code is: 0x%x", bound));
        OutputDebugStringW(reinterpret_cast<LPCWSTR>(debug.c_str()));
        if (bound != 0) {
            std::u16string text = alvcnfg::U(talvexui::LoadText(resources, 1050));
            MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                        reinterpret_cast<LPCWSTR>(u"AlvCnfg.exe"), MB_OK);
        } else {
            libraries.Events().SetAppID(alvcnfg::kAlertingApp);
            alvcnfg::ProgramHost host(resources, libraries);
            exitCode =
                alvcnfg::RunConfiguration(libraries, host, CommandLine(argc, argv), LocalComputerName());
        }
    }
    FreeLibrary(resources);
    return exitCode;
}
