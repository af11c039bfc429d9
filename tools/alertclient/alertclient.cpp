// alertclient: calls the event client's configuration exports as a product's settings page does,
// for the tests and the demo.  Prints "result N" (and what a selection returned) and exits 0 when the
// export could be called.
//
//   alertclient [--library KVEventU.dll] [--app N] client [COMPUTER]
//   alertclient ... messages [COMPUTER]
//   alertclient ... configure-server [COMPUTER]
//   alertclient ... select-destination [MODE]
#include <QAbstractButton>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <climits>
#include "ui/session.h"
#include "winrt/libloader.h"

namespace {

// Loads the event library at run time, looks up one export by the command word and calls it with
// the optional computer name or mode. The options and the command are read before Qt starts, then
// the message boxes, the script and the library are set up in that order, because the export may
// open dialogs. While a dialog runs its event loop, the script's timer fires inside it and stands
// in for a user. The outcome goes to standard output as one "result" line, and complaints go to
// standard error with exit code 1, or 2 for wrong usage.
std::u16string Wide(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

// Units from 0x80 up become "?", so a character outside the 16-bit range, being two units, prints
// as two of them.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; *p; ++p)
        out += *p < 0x80 ? static_cast<char>(*p) : '?';
    return out;
}

// KVEventU in the alerting directory beside this program.
std::string DefaultLibrary() {
    char self[PATH_MAX] = {};
    // readlink writes no terminating zero, so the length it returns decides how much of the buffer
    // is used.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(".");
    // When readlink failed, "." holds no slash; rfind then gives npos and substr keeps the whole
    // text, which leads to "./alerting/KVEventU.dll".
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/alerting/KVEventU.dll";
}

// Scripted runs: once a dialog is open, its picture is saved (TALVEX_UI_SNAPSHOT_DIR) and the
// controls that TALVEX_UI_COMMANDS lists ("1015,1") are pressed in turn.
class Script : public QObject {
  public:
    Script() {
        const char* commands = std::getenv("TALVEX_UI_COMMANDS");
        for (const QString& id : QString::fromUtf8(commands ? commands : "").split(',', Qt::SkipEmptyParts))
            ids_ << id.trimmed();
        const char* dir = std::getenv("TALVEX_UI_SNAPSHOT_DIR");
        dir_ = QString::fromUtf8(dir ? dir : "");
        // Without commands or a picture directory no timer runs, and the dialogs wait for a real
        // user.
        if (!ids_.isEmpty() || !dir_.isEmpty())
            startTimer(10);
    }

  protected:
    // Each tick presses at most one control, and ticks without a visible modal dialog use up
    // nothing, so the list waits until a dialog is there.
    void timerEvent(QTimerEvent*) override {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible())
            return;
        // The timer keeps firing on the same dialog; remembering it saves one picture, taken
        // before the first press and so showing the dialog as it opened.
        if (dialog != shot_ && !dir_.isEmpty()) {
            shot_ = dialog;
            talvexui::SaveSnapshot(dialog, dir_, "alertclient_" + dialog->objectName());
        }
        if (ids_.isEmpty())
            return;
        // Buttons are found by object name. The id leaves the list even when the dialog has no
        // such button, so an unknown id is passed over and not tried again.
        if (auto* button = dialog->findChild<QAbstractButton*>(ids_.takeFirst()))
            button->click();
    }

  private:
    QStringList ids_;
    QString dir_;
    QWidget* shot_ = nullptr;
};

int Usage() {
    std::fprintf(stderr, "usage: alertclient [--library PATH] [--app N] client|messages|configure-server "
                         "[COMPUTER] | select-destination [MODE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string library = DefaultLibrary();
    int app = 0;
    int i = 1;
    // Options come in pairs of name and value; the first argument without a dash ends them and is
    // the command.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--library") == 0)
            library = argv[i + 1];
        else if (std::strcmp(argv[i], "--app") == 0)
            app = std::atoi(argv[i + 1]);
        else
            return Usage();
    }
    if (i >= argc)
        return Usage();
    const std::string command = argv[i];
    const char* argument = i + 1 < argc ? argv[i + 1] : nullptr;
    // Qt may take its own options out of argc and argv, so the command and its argument were
    // picked up before this.
    QApplication qt(argc, argv);
    talvexui::InstallMessageBoxes();
    // Its timer needs the application's event dispatcher, so it is made after the QApplication.
    Script script;
    HMODULE module = LoadLibraryA(library.c_str());
    if (!module) {
        std::fprintf(stderr, "alertclient: cannot load %s\n", library.c_str());
        return 1;
    }
    // 0, also what atoi gives for a text that is no number, leaves the library's application as it
    // is.
    if (app != 0) {
        auto setApp = reinterpret_cast<int (*)(int)>(GetProcAddress(module, "EVENT_SetAppID"));
        if (!setApp || setApp(app) != 0) {
            std::fprintf(stderr, "alertclient: application %d cannot be selected\n", app);
            return 1;
        }
    }
    std::u16string computer = argument ? Wide(argument) : std::u16string();
    // Without an argument the export gets a null pointer and not an empty name; `computer` owns
    // the text for the length of the call.
    const char16_t* name = argument ? computer.c_str() : nullptr;
    // Stays -1 when the export is not found, which is how the check after the branches knows it.
    int result = -1;
    if (command == "client") {
        auto f = reinterpret_cast<int (*)(const char16_t*, void*)>(
            GetProcAddress(module, "EVENT_ConfigureEventMgrClientRemote"));
        if (f)
            result = f(name, nullptr);
    } else if (command == "messages") {
        auto f = reinterpret_cast<int (*)(const char16_t*, void*, int)>(
            GetProcAddress(module, "EVENT_ConfigureEventMessagesEx"));
        if (f)
            result = f(name, nullptr, 0);
    } else if (command == "configure-server") {
        auto f = reinterpret_cast<int (*)(const char16_t*, int, int)>(
            GetProcAddress(module, "EVENT_ConfigureEventMgrClientEx"));
        if (f)
            result = f(name, 0, 0);
    } else if (command == "select-destination") {
        auto f = reinterpret_cast<int (*)(char16_t*, int, int*)>(
            GetProcAddress(module, "EVENT_SelectAlvendDestination"));
        char16_t out[260] = {};
        // The mode goes in and comes back through the same variable, so the line printed shows
        // what the export left in it.
        int mode = argument ? std::atoi(argument) : 0;
        if (f) {
            result = f(out, 260, &mode);
            std::printf("result %d mode %d name %s\n", result, mode, Narrow(out).c_str());
            return 0;
        }
    } else {
        return Usage();
    }
    if (result == -1) {
        std::fprintf(stderr, "alertclient: the library has no export for %s\n", command.c_str());
        return 1;
    }
    std::printf("result %d\n", result);
    return 0;
}
