// The reporter's loop and its console commands.
#include <cstdio>
#include "notesrt/addin.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nstatus.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_RP_JobTurn.h"
#include "CVH_RP_LogBatch.h"
#include "CVH_RP_Reporting.h"
#include "CVH_RP_Task.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Results of the queue pass that are told and do not end the loop.
constexpr STATUS kCommandFailures[] = {0x3767, 0x3768};

// The text goes in as an argument and not as the format, so a percent sign in it is printed as it
// is.
void Line(const std::string& strLine) {
    AddInLogMessageText("%s", NOERROR, strLine.c_str());
}

} // namespace

// Registers a job for each reporting object that Start made and runs the task's loop. With neither
// object the loop still serves the console commands.
BOOL CVH_RP_Task::MainLoop() {
    CVH_RP_JobTurn jobs;
    if (m_pReporting)
        jobs.Add(m_pReporting->ProbeInterval(), [this] { m_pReporting->CheckForWorkToDo(); });
    // The job is given the address of the interval, the same field that the probe-interval command
    // changes, not a copy of its value.
    if (m_pBatch)
        jobs.Add(&m_Settings.wProbeInterval, [this] { m_pBatch->ProcessLogBatch(); });
    // AfterTurn reaches the job list through this pointer, so it is set before the loop. It is
    // cleared afterwards because the list is a local that ends with this method.
    m_pJobs = &jobs;
    m_bReadySeen = FALSE;
    m_bEndedByTask = FALSE;
    m_Task.Loop();
    m_pJobs = nullptr;
    return m_bEndedByTask;
}

// TRUE keeps the loop going after the two command failures; another status is traced and ends it.
BOOL CVH_RP_Task::OnQueueFailure(STATUS status) {
    if (status == kCommandFailures[0] || status == kCommandFailures[1])
        return TRUE;
    vhTraceStatus(VHXREPORTER, status);
    return FALSE;
}

// The jobs wait for the manager; once it was ready, its going ends the loop.
BOOL CVH_RP_Task::AfterTurn() {
    // The turn that first sees the manager ready runs no job; the jobs start with the next turn.
    if (!m_bReadySeen) {
        m_bReadySeen = IsManagerReady();
    } else {
        m_pJobs->Run();
        if (!IsManagerReady()) {
            m_bEndedByTask = TRUE;
            return FALSE;
        }
    }
    // Records why the loop ends: with no stop request it is FALSE, so a quit from the server later
    // makes MainLoop return FALSE.
    m_bEndedByTask = m_bStopRequested;
    return !m_bStopRequested;
}

STATUS CVH_RP_Task::OnCommand(WORD wCommand, CVH_UT_String* pWords) {
    std::string strWord;
    if (pWords) {
        // The native text belongs to the local copy, so it is moved into strWord before that copy
        // goes. A null pWords leaves strWord empty.
        CVH_UT_String strCopy(pWords[0]);
        const char* psz = strCopy.GetNative();
        strWord = psz ? psz : "";
    }
    switch (wCommand) {
    case RP_CMD_INFORMATION:
        ShowReporterInformation();
        break;
    case RP_CMD_HELP:
    case RP_CMD_ABOUT:
        ShowAbout();
        break;
    case RP_CMD_PROBE_INTERVAL:
        // Unlike the other two setters, this one may return no line, and then nothing is printed.
        if (auto line = SetProbeInterval(&m_Settings, strWord.c_str()))
            Line(*line);
        break;
    case RP_CMD_BATCH_SIZE:
        Line(SetBatchSize(&m_Settings, strWord.c_str()));
        break;
    case RP_CMD_CONSOLE_MESSAGES:
        Line(SetConsoleMessages(&m_Settings, strWord.c_str()));
        break;
    default:
        break;
    }
    return NOERROR;
}

STATUS CVH_RP_Task::OnInvalidCommand(CVH_UT_String*) {
    PlainLine(VHMSG_RP_UNKNOWN_COMMAND);
    ShowAbout();
    return NOERROR;
}

void CVH_RP_Task::ShowAbout() {
    for (const std::string& strLine : ReporterAboutLines(IsProductInstalled(VH_PRODUCT_ANTIVIRUS)))
        Line(strLine);
}

void CVH_RP_Task::ShowReporterInformation() {
    CVH_UT_String strServer;
    std::string strMailBox;
    const BOOL bMailServer =
        CVH_UT_Session::GetEnvironmentString(CVH_UT_String("MailServer"), &strServer) && !strServer.IsEmpty();
    if (bMailServer) {
        WORD wCount = 0;
        // If the count cannot be read it stays 0, and the path below falls back to "mail.box", as
        // it does for a count of 1; from 2 on it is "mail1.box".
        try {
            wCount = CVH_UT_MailBox::GetMailBoxCount(strServer);
        } catch (...) {
        }
        char szPath[MAXPATH + 1] = {};
        const char* pszServer = strServer.GetLMBCS();
        OSPathNetConstruct(nullptr, pszServer ? pszServer : "", wCount <= 1 ? "mail.box" : "mail1.box",
                           szPath);
        strMailBox = szPath;
    }
    const DWORD dwSeconds = static_cast<DWORD>(std::difftime(std::time(nullptr), m_tStart));
    std::printf("\n");
    // The blank line is flushed at once so that it does not linger in the stdout buffer behind the
    // lines that go through the add-in log call.
    std::fflush(stdout);
    for (const std::string& strLine : ReporterInformationLines(
             m_Settings, m_Statistics, bMailServer ? strMailBox.c_str() : nullptr, dwSeconds))
        Line(strLine);
    std::printf("\n");
    std::fflush(stdout);
}
