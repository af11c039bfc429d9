// LogDesk: the log viewer.  The first argument that is no switch names the database (the Outbreak
// service passes its log with "/QUERY=..."); without one the registry's default database opens.
#include "viewers/langchooser/langchooser.h"
#include "viewers/log/app/log_window.h"
#include "viewers/log/log_strings.h"
#include "ui/resource_windows.h"
#include "ui/session.h"
#include <QApplication>
#include <QTimer>
#include <clocale>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    HMODULE language = nullptr;
    langchooser::LoadLanguageResourceDll(&language, nullptr, "LOGV");
    logdesk::SetLogResourceModule(language);
    talvexui::InstallMessageBoxes();

    logdesk::LogWindow window(language);
    char help[260] = {};
    langchooser::FindLanguageHelpFile(help, sizeof help, nullptr, "LOGV");
    window.helpPath = help;
    std::string path;
    for (int i = 1; i < argc && path.empty(); ++i) {
        const std::string arg = argv[i];
        // A switch is a slash word without a further slash ("/QUERY=x"); "/srv/log.mdb" is a path.
        const bool isSwitch = arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos);
        if (!isSwitch) {
            path = arg;
        }
    }
    const bool opened =
        path.empty() ? window.Document().OnNewDocument() : window.Document().OnOpenDocument(path);
    if (!opened) {
        return 1;
    }
    window.show();
    // The splash closes itself; a scripted session's commands go to the main window instead.
    if (!talvexui::HasScriptedCommands()) {
        auto splash = talvexui::LoadDialog(nullptr, 133, &window);
        if (splash) {
            QTimer::singleShot(1500, splash.get(), [dialog = splash.get()] { dialog->done(0); });
            splash->exec();
        }
    }
    talvexui::StartSession([&window](int id) { window.OnCommand(id); });
    const int result = app.exec();
    if (language != nullptr) {
        FreeLibrary(language);
    }
    return result;
}
