// talvexconsole: the console of this machine's plug-ins.  "--register ID PATH" writes a plug-in's key
// and ends; otherwise the window shows the plug-ins' properties, and with TALVEX_UI_SNAPSHOT_DIR a
// picture of each node is saved (paths printed) and the program ends.
#include "console_window.h"
#include "text_coder_dialog.h"
#include "ui/session.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
