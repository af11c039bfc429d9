// setup: shows the launcher dialog, or runs its sequence at once when it starts hidden.
#include "CLauncherDialog.h"
#include "launcher_machine.h"
#include "ui/session.h"
#include "winrt/processthreads.h"

#include <QApplication>
#include <QTimer>

namespace {

int Run(int argc, char** argv) {
    QApplication app(argc, argv);
    talvexui::InstallMessageBoxes();
    launcher::Text systemDirectory;
    launcher::LauncherEnvironment env = launcher::PlatformEnvironment(argc, argv, &systemDirectory);
    launcher::MsiLibrary installer(systemDirectory);
    launcher::PlatformRunner runner;
    launcher::PlatformMachine machine;
    launcher::CLauncherDialog dialog(env, installer, runner, machine);
    launcher::LauncherFlow::Outcome outcome = dialog.Initialise();
    using Next = launcher::LauncherFlow::Next;
    if (outcome.next == Next::End)
        return outcome.endCode;
    if (dialog.Flow().hidden)
        return outcome.next == Next::Resume ? dialog.Flow().ResumeInstallation()
                                            : dialog.Flow().StartInstallation();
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
    ExitProcess(static_cast<UINT>(Run(argc, argv)));
}
