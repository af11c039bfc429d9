// The configuration wizard's start-up.
#include "CConfigurationWizardApp.h"
#include "CCWMasterDialog.h"
#include "CProgrammersPane.h"
#include "app/CWCommandLine.h"
#include "CWMessage.h"
#include "ui/resource_windows.h"
#include "update/CWTrace.h"
#include "winrt/winuser.h"
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <exception>

namespace configwizard {

// Starts the program: the command line sets the trace level, the log is opened, and then either
// the programmers' pane or the wizard runs. The wizard needs an installed product; the exit code
// is 0 after a run, 1 if nothing is installed and 2 after an exception.
void CConfigurationWizardApp::SetDebugLogging(bool on) {
    debugLogging_ = on;
    // 63 is binary 111111 and 60 is 111100, so switching off clears the two lowest bits.
    CW_TraceLog().m_dwLevelMask = on ? 63 : 60;
}

int CConfigurationWizardApp::RunWizard(QWidget* owner) {
    CCWMasterDialog wizard(module_, installation_, owner);
    return wizard.DoModal();
}

int CConfigurationWizardApp::InitInstance(int argc, const char* const* argv) {
    const CWCommandLine line = CW_ParseCommandLine(argc, argv);
    if (line.bHasArguments) {
        SetDebugLogging(line.bDebugLogging);
    }
    CTraceLog& log = CW_TraceLog();
    // The full path is fixed now, because the wizard may change the current directory later.
    log.m_strFilePath = QDir::currentPath().toStdString() + "/ConfigWizard.log";
    log.Open(false);
    CW_TRACE(function, "Vorholt for Lotus Domino Configuration Wizard is ready to go");
    int code = 0;
    if (line.bProgrammersPane) {
        CProgrammersPaneDialog pane(module_, installation_);
        pane.debugLogging = debugLogging_;
        pane.setDebugLogging = [this](bool on) { SetDebugLogging(on); };
        pane.runWizard = [this](QWidget* owner) { RunWizard(owner); };
        const std::string logPath = log.m_strFilePath;
        pane.openLog = [logPath] {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(logPath)));
        };
        pane.exec();
    } else {
        try {
            // An exception from the wizard itself also ends in the handler below, not just one
            // from this query.
            installation_.GetVorholtInstalledInformation();
            if (installation_.IsInstalled()) {
                RunWizard(nullptr);
            } else {
                CW_ShowMessage(module_, 129, MB_ICONERROR);
                code = 1;
            }
        } catch (const std::exception&) {
            CW_ShowMessage(module_, 138, MB_ICONERROR);
            code = 2;
        }
    }
    log.Close();
    return code;
}

} // namespace configwizard
