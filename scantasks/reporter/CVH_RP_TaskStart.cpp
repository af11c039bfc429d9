// The reporter's start in its order and its clean-up.
#include <clocale>
#include <cstdio>
#include <new>
#include "notesrt/addin.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_RP_LogBatch.h"
#include "CVH_RP_Reporting.h"
#include "CVH_RP_Task.h"
#include "alerting/mailalert/CVH_UT_AlertConfigCM.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

constexpr WORD kProgIdDynamic = 7;
constexpr const char kStartFailed[] = "Unable to initialise reporter addin localised messages";

// The command ids here are those OnCommand switches on, so a new command needs both an entry in
// this table and a case there.
const ADDIN_TASK_DESCRIPTION kDescription{.program = {VH_MSG_PROG_RP, TRACE_PROG_RP, VH_PROGID_REPORT},
                                          .bLanguageMode = FALSE,
                                          .lines = {VHMSG_RP_PROGRAM, VHMSG_RP_TASK_NAME, 0, 0, 0, 0, 0},
                                          .failureLine = ADDIN_FAILURE_LINE::PLAIN,
                                          .commands = {{RP_CMD_INFORMATION, 0x376A, FALSE, 0, 0},
                                                       {RP_CMD_HELP, 0x3313, FALSE, 0, 0},
                                                       {RP_CMD_ABOUT, 0x3314, FALSE, 0, 0},
                                                       {RP_CMD_PROBE_INTERVAL, 0x376B, TRUE, 1, 1},
                                                       {RP_CMD_BATCH_SIZE, 0x376E, TRUE, 1, 1},
                                                       {RP_CMD_CONSOLE_MESSAGES, 0x3792, TRUE, 1, 1}}};

// Returns an owned string because the pointer from GetNative belongs to the local copy; a null
// text becomes "".
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String strCopy(str);
    const char* psz = strCopy.GetNative();
    return psz ? psz : "";
}

} // namespace

// The task object gets this object as its handlers while the members declared after it, such as
// the batch, are not yet constructed.
CVH_RP_Task::CVH_RP_Task() : m_Task(kDescription, *this) {}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// destroying them needs the full definitions.
CVH_RP_Task::~CVH_RP_Task() = default;

// Reads the flag in the shared view afresh on each call. It is FALSE until the slot file is open
// and has a view, so AfterTurn can call it on each turn.
BOOL CVH_RP_Task::IsManagerReady() const {
    return m_pSlotFile && m_pSlotFile->GetView() && m_pSlotFile->GetView()->header.bReady != 0;
}

// Only the presence of the directory setting is checked here. Its error line is fixed English
// because the message texts are not loaded yet.
BOOL CVH_RP_Task::InitialiseMessages() {
    CVH_UT_String strDirectory;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_INI_DBDIRECTORY), &strDirectory)) {
        AddInLogMessageText("%s", NOERROR, "Unable to find TALVEX_DBDIRECTORY in notes.ini");
        return FALSE;
    }
    return m_Task.LoadMessages();
}

// Builds the shared objects in the order they depend on each other: the slot file holds the mark
// and serves the client. A failure returns at once with its line written, and CleanUpMessages
// later frees what was made.
BOOL CVH_RP_Task::InitialiseSharedMemory() {
    m_pAUComms.reset(new (std::nothrow) CVH_UT_AUCommunication);
    if (!m_pAUComms) {
        PlainLine(VHMSG_RP_NO_MEMORY);
        return FALSE;
    }
    if (STATUS status = m_pAUComms->Create(); status != NOERROR) {
        PlainLine(status);
        return FALSE;
    }
    m_pSlotFile.reset(new (std::nothrow) CVH_CM_SlotFile);
    if (!m_pSlotFile) {
        PlainLine(VHMSG_RP_NO_MEMORY);
        return FALSE;
    }
    if (STATUS status = m_pSlotFile->Open(); status != NOERROR) {
        PlainLine(status);
        return FALSE;
    }
    CVH_UT_String strMapping;
    CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String(CM_SLOTFILE_NAME), &strMapping);
    vhTrace(VHXREPORTER, DBG_INFO, "SMFile for RP is %s", Native(strMapping).c_str());
    BOOL bTookOver = FALSE;
    // The mark is a field inside the slot file's view, so the view has to outlive the claim;
    // CleanUpMessages releases the mark before it drops the slot file.
    if (STATUS status = m_Mark.Claim(&m_pSlotFile->GetView()->header.dwReporterRunning, &bTookOver);
        status != NOERROR) {
        PlainLine(status); // 0x376d while another reporter lives: its mark stays as it is
        return FALSE;
    }
    // Taking over a mark left behind is told on the console but does not stop the start.
    if (bTookOver)
        NamedLine(VHMSG_RP_TAKEN_OVER);
    // A failed logon is not an error of the start. The client and the alert source then stay
    // empty, the batch gets a null pConfig, and the method still returns TRUE.
    if (!m_pClient) {
        try {
            auto pClient = std::make_unique<CVH_CM_Interface>(m_pSlotFile.get());
            // The client becomes a member only after its logon succeeded; otherwise it is
            // destroyed at the end of this block.
            if (pClient->Logon(kProgIdDynamic) == NOERROR)
                m_pClient = std::move(pClient);
        } catch (...) {
        }
        if (m_pClient)
            m_pAlertSource = std::make_unique<CVH_UT_AlertConfigCM>(m_pClient.get());
    }
    return TRUE;
}

BOOL CVH_RP_Task::InitialiseMessageQueues() {
    // A failure leaves as an exception. Handlers match the thrown type without integer
    // conversions, so the cast sends it to the DWORD handler in AddInMain, which prints the
    // status.
    if (STATUS status = m_Task.MakeQueues(); status != NOERROR)
        throw static_cast<DWORD>(status);
    return TRUE;
}

void CVH_RP_Task::WriteSettingLines() {
    // The call also fills m_Settings, which the batch and the console commands use, so this method
    // does more than print and has to run before the loop.
    for (const CVH_RP_SettingLine& line : ReadReporterSettings(&m_Settings)) {
        CVH_UT_String strLine = Message(VHMSG_RP_PROGRAM) + " ";
        const CVH_UT_String strText = Message(line.wMessage);
        // The mode is shown as a word: 2 gives the yes text alone, another value the no text with
        // the number behind it, such as "(0)".
        if (line.wMessage == VHMSG_RP_CONSOLE_MSG) {
            char szMode[16];
            std::snprintf(szMode, sizeof szMode, "(%ld)", line.lValue);
            strLine +=
                strText + " " +
                (line.lValue == 2 ? Message(VHMSG_RP_CONSOLE_YES) : Message(VHMSG_RP_CONSOLE_NO) + szMode);
        } else {
            CVH_UT_String strCopy(strText);
            char szLine[512];
            const std::string strFormat = Native(strText);
            // The loaded text serves as a printf format only if the check accepts it. Otherwise it
            // is passed as an argument and the number is put after it, so its percent signs are
            // not interpreted.
            if (vhFormatMatches(strCopy.GetWide(), "u"))
                std::snprintf(szLine, sizeof szLine, strFormat.c_str(), line.lValue);
            else
                std::snprintf(szLine, sizeof szLine, "%s %ld", strFormat.c_str(), line.lValue);
            strLine += szLine;
        }
        const std::string strNative = Native(strLine);
        AddInLogMessageText("%s", NOERROR, strNative.c_str());
        vhTrace(VHXREPORTER, DBG_INFO, "%s", strNative.c_str());
    }
}

// The start's steps after the trace registration; 0, or FALSE-like statuses that end it with the
// lines already written.
STATUS CVH_RP_Task::Start() {
    // The failure line is a fixed text because no message could be loaded to say it.
    if (!InitialiseMessages()) {
        AddInLogMessageText("%s", NOERROR, kStartFailed);
        return VHMSG_RP_NO_MEMORY;
    }
    vhSetTraceMsgString(m_Task.Messages());
    NamedLine(VHMSG_RP_INITIALISING);
    m_Task.CreateStatusLine();
    SetStatusText(VHMSG_RP_INITIALISING);

    // Only a trace is added here, since InitialiseSharedMemory has already written its own console
    // line.
    if (!InitialiseSharedMemory()) {
        vhTrace(VHXREPORTER, DBG_ERROR, "%s", "Unable to initialise shared memory");
        return VHMSG_RP_NO_MEMORY;
    }
    m_pConfig.reset(new (std::nothrow) CVH_CM_Config);
    if (!m_pConfig) {
        PlainLine(VHMSG_RP_NO_CONFIG_OBJECT);
        return VHMSG_RP_NO_CONFIG_OBJECT;
    }
    if (!InitialiseMessageQueues()) {
        PlainLine(VHMSG_RP_NO_QUEUES);
        AddInLogMessageText("%s", NOERROR, kStartFailed);
        vhTrace(VHXREPORTER, DBG_ERROR, "%s", "Unable to initialise message queue(s)");
        return VHMSG_RP_NO_QUEUES;
    }
    m_bStartupComplete = TRUE;
    m_Statistics = CVH_RP_Statistics{};
    // The information command measures its running time from this moment.
    m_tStart = std::time(nullptr);
    if (CVH_UT_Session::GetServerName(&m_strServer) != NOERROR) {
        PlainLine(VHMSG_RP_NO_SERVER);
        AddInLogMessageText("%s", NOERROR, kStartFailed);
        vhTrace(VHXREPORTER, DBG_ERROR, "%s", "Unable to get name of current server");
        return VHMSG_RP_NO_SERVER;
    }
    // A bit mask: each product found gets its own reporting object and MainLoop gives each its own
    // job. With neither bit set the task still starts.
    m_wProducts = GetInstalledProducts();
    if (m_wProducts & VH_PRODUCT_ANTISPAM) {
        m_pReporting.reset(new (std::nothrow) CVH_RP_Reporting(VH_PRODUCT_ANTISPAM));
        // Both a failed allocation and an object that reports itself invalid end the whole start,
        // even if the other product could have been served.
        if (!m_pReporting || !m_pReporting->IsValid()) {
            const std::string strFormat = Native(Message(VHMSG_RP_NO_REPORTING));
            CVH_UT_String strCopy(Message(VHMSG_RP_NO_REPORTING));
            // As in WriteSettingLines, the message is a format only if it has the expected
            // placeholder; otherwise the name is printed after it.
            if (vhFormatMatches(strCopy.GetWide(), "s"))
                AddInLogMessageText(strFormat.c_str(), NOERROR, "ZBX_Report");
            else
                AddInLogMessageText("%s %s", NOERROR, strFormat.c_str(), "ZBX_Report");
            return VHMSG_RP_NO_REPORTING;
        }
    }
    if (m_wProducts & VH_PRODUCT_ANTIVIRUS) {
        // An empty path is not refused here: the batch then fails to open the database.
        GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG2, &m_strLogDbPath, FALSE);
        WriteSettingLines();
        // Most of the context is raw pointers into this object: a changed setting or a stop
        // request is seen by the batch without a message, and the batch must be destroyed before
        // the things it points to.
        CVH_RP_BatchContext context;
        context.pSettings = &m_Settings;
        context.pStatistics = &m_Statistics;
        context.strServer = m_strServer;
        context.strLogDbPath = m_strLogDbPath;
        context.pSlotFile = m_pSlotFile.get();
        context.pAUComms = m_pAUComms.get();
        // Null when the logon failed.
        context.pConfig = m_pAlertSource.get();
        context.pMessages = m_Task.Messages();
        context.pbStopRequested = &m_bStopRequested;
        context.setStatusText = [this](const CVH_UT_String& strText) { SetStatusLine(strText); };
        m_pBatch = std::make_unique<CVH_RP_LogBatch>(std::move(context));
    }
    SetStatusText(VHMSG_RP_STATUS_RUNNING);
    NamedLine(VHMSG_RP_STARTED);
    return NOERROR;
}

// Takes things down against their dependencies: the batch points to the objects below, the alert
// source uses the client, the client and the mark use the slot file. Resetting an empty pointer
// does nothing, so this also serves a start that ended halfway.
void CVH_RP_Task::CleanUpMessages() {
    m_pBatch.reset();
    m_Task.DropQueues();
    m_pAlertSource.reset();
    m_pClient.reset(); // logs off: the task-status entry is free again
    // Must come before the slot file is dropped, because the claimed mark lies in its view.
    m_Mark.Release();
    m_pSlotFile.reset();
    m_pAUComms.reset();
    m_Task.CloseMessages();
    m_pConfig.reset();
}

// Runs start, loop and stop in one place. Whatever Start or the loop does, by status or by a
// caught exception, control reaches the same clean-up and the result is NOERROR.
STATUS CVH_RP_Task::AddInMain() {
    m_Task.BeginProcess();
    vhTrace(VHXREPORTER, DBG_IN, "%s", "AddInMain");
    vhTrace(VHXREPORTER, DBG_INFO, "%s", "Initialising Reporter Addin...");

    BOOL bStarted = FALSE;
    try {
        bStarted = Start() == NOERROR;
        if (bStarted) {
            // TRUE means the manager went or a stop was requested; after a quit from the server
            // neither the flag nor RequestStop is touched.
            if (MainLoop()) {
                // The batch holds the address of this flag and so sees the stop as well.
                m_bStopRequested = TRUE;
                if (m_pReporting)
                    m_pReporting->RequestStop();
            }
        }
    } catch (const CVH_UT_Exception& e) {
        // An exception from the loop also clears the flag, so a task that had started but then
        // failed writes no stopping or terminated line.
        bStarted = FALSE;
        PlainLine(e.GetStatus());
        AddInLogMessageText("%s", NOERROR, kStartFailed);
    } catch (DWORD dwStatus) {
        bStarted = FALSE;
        PlainLine(static_cast<STATUS>(dwStatus));
        AddInLogMessageText("%s", NOERROR, kStartFailed);
    } catch (WORD wStatus) {
        // Separate from the DWORD handler because a thrown WORD is not converted to match it.
        bStarted = FALSE;
        PlainLine(wStatus);
        AddInLogMessageText("%s", NOERROR, kStartFailed);
    }

    std::string strFinal;
    if (bStarted) {
        NamedLine(VHMSG_RP_STOPPING);
        SetStatusText(VHMSG_RP_STOPPING);
        // Built now and printed last: CleanUpMessages closes the message texts, so they could not
        // be looked up by then.
        strFinal = Native(Message(VHMSG_RP_PROGRAM) + " " + Message(VHMSG_RP_TERMINATED));
    }
    m_pReporting.reset();
    CleanUpMessages();
    m_Task.DeleteStatusLine();
    vhTrace(VHXREPORTER, DBG_OUT, "%s", "AddInMain");
    // Comes after the last trace call of the task.
    UnRegisterDebug();
    if (bStarted)
        AddInLogMessageText("%s", NOERROR, strFinal.c_str());
    return NOERROR;
}
