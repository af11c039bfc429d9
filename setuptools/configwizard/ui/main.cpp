// VHXConfigWizard: writes a server's first configuration documents into the anti-virus
// configuration database of the server or of every partition.  Its texts and dialogs come from the
// English resource library beside it.
#include "CConfigurationWizardApp.h"
#include "CWScriptedRun.h"
#include "ui/session.h"
#include "viewers/langchooser/langchooser.h"
#include "winrt/winuser.h"
#include <QApplication>
#include <clocale>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    talvexui::InstallMessageBoxes();
    HMODULE module = langchooser::LoadResourceLibrary(QCoreApplication::applicationDirPath().toStdString() +
                                                      "/VHXCW0409.so");
    if (module == nullptr) {
        MessageBoxA(nullptr, "The resource library VHXCW0409 cannot be loaded.",
                    "Talvex Configuration Wizard", MB_OK | MB_ICONERROR);
        return 1;
    }
    talvexui::StartSession(configwizard::RunScriptedCommand);
    int code = configwizard::CConfigurationWizardApp(module).InitInstance(argc, argv);
    FreeLibrary(module);
    return code;
}
