// QuarDesk: the quarantine viewer.  The first argument names the database; without one the
// registry's default database opens.
#include "viewers/langchooser/langchooser.h"
#include "viewers/quarantine/app/main_window.h"
#include "viewers/quarantine/mapi_mail.h"
#include "viewers/quarantine/quar_strings.h"
#include "ui/session.h"
#include <QApplication>
#include <QInputDialog>
#include <clocale>

// The language module is set before the window is built, because the window's constructor already
// loads texts, menus and the toolbar. The document is opened before the window is shown, so a
// failed open ends the program with code 1 and no window.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    HMODULE language = nullptr;
    langchooser::LoadLanguageResourceDll(&language, nullptr, "QDSK");
    quardesk::SetQuarResourceModule(language);
    talvexui::InstallMessageBoxes();

    quardesk::MainWindow window(language);
    // The address book asks here when a name fits several people.
    quardesk::MapiMailSystem mail([&window](const std::string& typed, const std::vector<std::string>& names) {
        QStringList items;
        for (const std::string& name : names)
            items << QString::fromStdString(name);
        bool ok = false;
        QString chosen = QInputDialog::getItem(&window, "Check Names", QString::fromStdString(typed), items,
                                               0, false, &ok);
        // The answer is an index into names, or -1 on cancel: picking the second of three gives 1.
        // Equal names all map to the first of them.
        return ok ? static_cast<int>(items.indexOf(chosen)) : -1;
    });
    window.mail = &mail;
    char help[260] = {};
    langchooser::FindLanguageHelpFile(help, sizeof help, nullptr, "QDSK");
    window.helpPath = help;
    std::string path;
    // The first argument that does not start with '-' is the path, so "-x /data/q.mdb" opens
    // /data/q.mdb. Later arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' && argv[i][0] != '/') {
            path = argv[i];
            break;
        }
        if (argv[i][0] == '/' && path.empty()) {
            path = argv[i]; // a Linux path, not a switch
            break;
        }
    }
    const bool opened =
        path.empty() ? window.Document().OnNewDocument() : window.Document().OnOpenDocument(path, true);
    if (!opened) {
        return 1;
    }
    window.show();
    // Commands from the session take the same way as menu commands, through OnCommand.
    talvexui::StartSession([&window](int id) { window.OnCommand(id); });
    const int result = app.exec();
    if (language != nullptr) {
        FreeLibrary(language);
    }
    return result;
}
