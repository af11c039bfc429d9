// talvexconsole: the console of this machine's plug-ins.  "--register ID PATH" writes a plug-in's key
// and ends; otherwise the window shows the plug-ins' properties, and with TALVEX_UI_SNAPSHOT_DIR a
// picture of each node is saved (paths printed) and the program ends.  TALVEX_CONSOLE_ENFORCE
// ("ID|SECTION|NAME=VALUE|...") edits those values on the section's page, enforces the policy as
// the menu does, prints each value before and after and ends (1 when the policy was not taken).
#include "console_window.h"
#include "text_coder_dialog.h"
#include "ui/session.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The scripted policy of TALVEX_CONSOLE_ENFORCE on the window's page of its section.
int EnforceScripted(ConsoleWindow& window, const QString& script) {
    const QStringList parts = script.split('|');
    if (parts.size() < 3 || !window.SelectSection(parts[0].toStdString(), parts[1].toStdString())) {
        std::fprintf(stderr, "talvexconsole: no section \"%s\" of that plug-in\n",
                     script.toUtf8().constData());
        return 1;
    }
    auto print = [&](const char* when) {
        for (const QString& pair : parts.mid(2)) {
            const QString name = pair.section('=', 0, 0);
            QString text;
            if (window.ShownValue(name, &text))
                std::printf("%s: %s %s=%s\n", when, parts[1].toUtf8().constData(), name.toUtf8().constData(),
                            text.toUtf8().constData());
        }
    };
    print("before");
    for (const QString& pair : parts.mid(2))
        if (!window.EditShownValue(pair.section('=', 0, 0), pair.section('=', 1))) {
            std::fprintf(stderr, "talvexconsole: the page has no property %s\n", pair.toUtf8().constData());
            return 1;
        }
    const bool taken = window.EnforcePolicy();
    std::printf("enforced: %s\n", taken ? "TRUE" : "FALSE");
    print("after");
    std::fflush(stdout);
    return taken ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--register") == 0) {
        if (!consoleagent::Agent::Register(argv[2], argv[3])) {
            std::fprintf(stderr, "talvexconsole: cannot write the key of %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    QApplication app(argc, argv);
    talvexui::InstallMessageBoxes();
    const char* root = std::getenv("TALVEX_CONSOLE_ROOT");
    const char* server = std::getenv("TALVEX_CONSOLE_SERVER");
    // The templates are shipped in the program directory's console/.
    const std::string templates = QCoreApplication::applicationDirPath().toStdString() + "/console";
    consoleagent::Agent agent(root && *root ? root : ".", templates);
    ConsoleWindow window(agent, server && *server ? server : "This server");
    window.SetRuleLibrary(QString::fromStdString(templates + "/outbreak-rules.json"));
    window.show();
    window.RefreshProperties();
    if (const char* script = std::getenv("TALVEX_CONSOLE_ENFORCE"); script && *script)
        return EnforceScripted(window, QString::fromUtf8(script));
    const char* shots = std::getenv("TALVEX_UI_SNAPSHOT_DIR");
    if (shots && *shots) {
        for (const QString& path : window.SaveNodeSnapshots(QString::fromUtf8(shots)))
            std::printf("screenshot: %s\n", path.toUtf8().constData());
        // The text coder tool on a sample text, as the administrator would try it.
        TextCoderDialog* coder = window.OpenTextCoder();
        coder->show();
        coder->SetInput("Talvex");
        coder->Encode();
        std::printf("text coder: Talvex -> %s\n", coder->Output().toUtf8().constData());
        const QString path = talvexui::SaveSnapshot(coder, QString::fromUtf8(shots), "console-text-coder");
        if (!path.isEmpty())
            std::printf("screenshot: %s\n", path.toUtf8().constData());
        std::fflush(stdout);
        return 0;
    }
    return app.exec();
}
