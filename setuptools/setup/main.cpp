// setup: shows the launcher dialog, or runs its sequence at once when it starts hidden.  A hidden
// run makes no widget application: it shows nothing, and the toolkit's start would cost more than
// the rest of a silent install's own work.
#include "CLauncherDialog.h"
#include "launcher_machine.h"
#include "ui/session.h"
#include "winrt/processthreads.h"
#include "winrt/winuser.h"

#include <QApplication>
#include <QTimer>
#include <memory>

namespace {

int g_argc = 0;
char** g_argv = nullptr;
std::unique_ptr<QApplication> g_application;

// The widget toolkit, made the first time something is shown.
void EnsureApplication() {
    if (g_application)
        return;
    g_application = std::make_unique<QApplication>(g_argc, g_argv);
    talvexui::InstallMessageBoxes();
}

// The launcher's messages while no window is shown: only an error box needs the toolkit.
class WindowlessUi : public launcher::LauncherUi {
  public:
    const launcher::LauncherFlow* flow = nullptr;
    void ShowError(const launcher::Text& text) override {
        EnsureApplication();
        launcher::Text caption = flow ? flow->UiString(u"IDS_SETUP", u"Setup") : u"Setup";
        MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    }
    void SetStatus(const launcher::Text&) override {}
    void Hide() override {}
};

int Run(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    launcher::Text systemDirectory;
    launcher::LauncherEnvironment env = launcher::PlatformEnvironment(argc, argv, &systemDirectory);
    launcher::MsiLibrary installer(systemDirectory);
    launcher::PlatformRunner runner;
    launcher::PlatformMachine machine;
    using Next = launcher::LauncherFlow::Next;
    {
        WindowlessUi ui;
        launcher::LauncherFlow flow(env, installer, runner, ui, machine);
        ui.flow = &flow;
        launcher::LauncherFlow::Outcome outcome = flow.Initialise();
        if (outcome.next == Next::End)
            return outcome.endCode;
        if (flow.hidden)
            return outcome.next == Next::Resume ? flow.ResumeInstallation() : flow.StartInstallation();
    }
    // The dialog is shown: it decides again, over its own controls.
    EnsureApplication();
    launcher::CLauncherDialog dialog(env, installer, runner, machine);
    launcher::LauncherFlow::Outcome outcome = dialog.Initialise();
    if (outcome.next == Next::End)
        return outcome.endCode;
    if (outcome.next == Next::Start)
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.Start(); });
    talvexui::StartSession([&dialog](int id) {
        if (id == 1000)
            dialog.Start();
    });
    return dialog.exec();
}

} // namespace

// The whole code, so that a starter sees -1 and -2 as the dialog ended with them.
int main(int argc, char** argv) {
    const int code = Run(argc, argv);
    g_application.reset();
    ExitProcess(static_cast<UINT>(code));
}
