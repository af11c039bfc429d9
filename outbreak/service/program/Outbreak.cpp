// The Outbreak service program: -v, -i and -u handle the service's installation; without them the
// program runs as the service "Pellix" under the root's service control manager.  With a display the
// dispatcher runs on a second thread and the main thread carries the operator's dialogs.
#include <cstdlib>
#include <string>
#include "outbreak/service/ObService.h"
#include "winrt/stringapiset.h"
#ifdef TALVEX_OUTBREAK_WINDOWS
#include <QApplication>
#include <thread>
#include <utility>
#include "outbreak/service/ObProgramStart.h"
#include "outbreak/service/ObServiceAbout.h"
#include "outbreak/service/windows/ObPromptDialogs.h"
#include "outbreak/service/windows/ObTrayWindow.h"
#include "ui/session.h"
#endif

namespace {

#ifdef TALVEX_OUTBREAK_WINDOWS
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

int RunWithDisplay(ObService& service, int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    talvexui::InstallMessageBoxes();
    talvexui::WatchWindows();
    service.SetDesk(std::make_shared<ObGuiDesk>(service.Language()));
    ObTrayServices services;
    services.language = service.Language();
    services.rules = &service.Rules();
    services.iconCheck = ObServiceTiming().iconCheck;
    services.directory = ServiceDirectory();
    services.stop = [&service] { service.RequestStop(); };
    services.start = [](const std::u16string& commandLine) { StartProgram(commandLine); };
    ObTrayWindow tray(services);
    // Set once the tray exists: the about box's owner is its window.
    tray.SetAbout(
        [&service, &tray] { ShowServiceAbout(reinterpret_cast<HWND>(tray.Window()), service.Language()); });
    // The rules reach the menu on the GUI thread; the dispatcher ends before the tray goes.
    // Scripted menu commands (TALVEX_UI_COMMANDS) run once the first rules are in the menu; the
    // service runs on after them.
    service.Rules().SetListener([&tray](const std::vector<std::u16string>& names) {
        QStringList list;
        for (const std::u16string& name : names)
            list << QString::fromStdU16String(name);
        QMetaObject::invokeMethod(
            tray.Window(),
            [&tray, list] {
                tray.SetRules(list);
                static QList<int> commands = talvexui::ScriptedCommands();
                if (!list.isEmpty())
                    for (int id : std::exchange(commands, {}))
                        tray.OnCommand(id);
            },
            Qt::QueuedConnection);
    });
    std::thread dispatcher([&] {
        service.StartDispatcher();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    dispatcher.join();
    return static_cast<int>(service.ExitCode());
}
#endif

} // namespace

int main(int argc, char** argv) {
    ObService service;
    std::u16string wide = ObProgramPath();
    std::string path;
    for (char16_t c : wide)
        path += static_cast<char>(c); // program paths of the tree are ASCII
    if (argc > 1 && service.HandleSwitch(argv[1], path))
        return static_cast<int>(service.ExitCode());
#ifdef TALVEX_OUTBREAK_WINDOWS
    if (HasDisplay())
        return RunWithDisplay(service, argc, argv);
#endif
    service.StartDispatcher();
    return static_cast<int>(service.ExitCode());
}
