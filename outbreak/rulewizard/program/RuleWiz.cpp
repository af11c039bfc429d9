// The rule wizard: the outbreak rules of the program directory's rule file, listed, changed and
// saved, after which the Outbreak service is restarted to take them up.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <string>
#include "outbreak/rulewizard/ObCatalog.h"
#include "outbreak/rulewizard/windows/RwMainDialog.h"
#include "outbreak/rulewizard/windows/RwRestart.h"
#include "outbreak/rulewizard/windows/RwSheet.h"
#include "ui/resource_windows.h"
#include "ui/session.h"
#include "ui/window_tracker.h"
#include "viewers/langchooser/langchooser.h"
#include "winrt/libloader.h"

namespace {

constexpr int kNewRule = 1003, kEditRule = 1005;

std::u16string ProgramDirectory() {
    WCHAR path[1024] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    std::u16string text(path, n);
    size_t cut = text.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : text.substr(0, cut + 1);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    talvexui::InstallMessageBoxes();
    HMODULE language = nullptr;
    if (!langchooser::LoadLanguageResourceDll(&language, static_cast<const char16_t*>(nullptr), u"RWIZ"))
        return 1;
    rulewiz::RwModuleTexts texts(language);
    // The help path is kept whether or not the file is there: the help viewer says it is missing.
    char16_t help[260] = {};
    langchooser::FindLanguageHelpFile(help, 260, static_cast<const char16_t*>(nullptr), u"RWIZ");
    const QString title = QString::fromStdU16String(texts.Text(103));
    // One wizard at a time: a second one brings the first one's foremost window to the front.
    if (talvexui::BringExistingToFront("#32770", title))
        return 0;

    rulewiz::ObCatalog catalog(texts);
    catalog.Tokens().Load(texts);
    catalog.SetLanguage(u"RuleWiz");
    std::unique_ptr<QDialog> startup = talvexui::LoadDialog(language, 154);
    if (startup)
        startup->show();
    QApplication::processEvents();
    if (catalog.Open() == 0)
        return 1;

    rulewiz::RwMainDialog dialog(language, catalog, ProgramDirectory(), nullptr,
                                 [&] { rulewiz::RunServiceRestart(&dialog, language, u"Pellix"); });
    dialog.SetHelpPath(help);
    talvexui::TrackWindow(&dialog, "#32770");
    startup.reset();
    // A scripted session ends after its commands (its snapshots close the dialog before they run),
    // which is taken as the window's close; otherwise the dialog's end ends the program.
    // Nor does a snapshot's close of the main dialog end a scripted run before its commands.
    app.setQuitOnLastWindowClosed(false);
    if (!talvexui::HasScriptedCommands())
        QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &dialog, [&] { dialog.SaveIfModified(); });
    // A scripted run opens the wizard on the event loop, so that the next commands reach the open
    // wizard; each one pictures the page it leaves when the run takes snapshots.
    const QString snapshots = talvexui::SnapshotDirectory();
    int step = 0;
    talvexui::StartSession([&](int id) {
        if (auto* sheet = dynamic_cast<rulewiz::RwSheet*>(QApplication::activeModalWidget())) {
            if (!snapshots.isEmpty())
                talvexui::SaveSnapshot(sheet, snapshots, QString("RuleWizard_page%1").arg(++step));
            sheet->Command(id);
        } else if (id == kNewRule || id == kEditRule) {
            QTimer::singleShot(0, &dialog, [&dialog, id] { dialog.Command(id); });
        } else {
            dialog.Command(id);
        }
    });
    dialog.show();
    return app.exec();
}
