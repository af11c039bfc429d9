// VHXEIWiz: the settings export and import wizard.  Its texts, dialogs and bitmap come from the
// language library VHXW<language>; one wizard runs at a time, a second brings the first forward.
#include "CEIMasterDialog.h"
#include "ScriptedRun.h"
#include "SingleInstance.h"
#include "ui/session.h"
#include "viewers/langchooser/langchooser.h"
#include "winrt/winuser.h"
#include <QApplication>
#include <QMetaObject>
#include <clocale>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    talvexui::InstallMessageBoxes();
    HMODULE language = nullptr;
    const bool loaded = langchooser::LoadLanguageResourceDll(
        &language, nullptr, u"VHXW", [](const std::string& caption, const std::string& text) {
            MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
        });
    if (!loaded) {
        return 1;
    }
    eiwizard::SingleInstance instance(eiwizard::kInstanceName);
    if (!instance.First()) {
        FreeLibrary(language);
        return 0;
    }
    int result = 0;
    {
        // The inner block ends the wizard before FreeLibrary below, since its texts and dialogs
        // come from that module.
        eiwizard::CEIMasterDialog wizard(language);
        instance.Watch([&wizard] {
            // The signal arrives outside the wizard's thread, so the window is touched only in a
            // call queued to its event loop.
            QMetaObject::invokeMethod(
                &wizard,
                [&wizard] {
                    wizard.showNormal();
                    wizard.raise();
                    wizard.activateWindow();
                    // program_test reads this line through a pipe, where stdout is buffered, hence
                    // the flush.
                    std::printf("brought to the front\n");
                    std::fflush(stdout);
                },
                Qt::QueuedConnection);
        });
        talvexui::StartSession([&wizard](int id) { eiwizard::RunScriptedCommand(wizard, id); });
        wizard.show();
        app.exec();
        result = wizard.result();
    }
    FreeLibrary(language);
    // Finish gives 1 on the last page and kFinishResult on the run page, so a failed run closed
    // with Finish also exits with 0; other results exit with 2.
    return result == 1 || result == configwizard::kFinishResult ? 0 : 2;
}
