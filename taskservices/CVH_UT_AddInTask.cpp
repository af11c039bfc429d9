// The add-in task skeleton every server task runs on.
#include "taskservices/CVH_UT_AddInTask.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <new>
#include "notesrt/addin.h"
#include "notesrt/nstatus.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/vhDebug.h"
#include "base/store/CVH_UT_ProductSettings.h"

namespace {

// The queue set calls the invalid-command handler without a context: the one task of the process.
CVH_UT_AddInTask* g_pQueueOwner = nullptr;
// Set together with the owner in MakeQueues and cleared with it in DropQueues. CommandTrampoline
// reads it when a call arrives with context 0, so a stale value would send a console line to
// handlers that are gone.
CVH_UT_AddInHandlers* g_pQueueHandlers = nullptr;

} // namespace

// The description is moved in and belongs to the task. The handlers are held by reference only and
// must outlive it, as the destructor's DropQueues still takes the queue set down.
CVH_UT_AddInTask::CVH_UT_AddInTask(ADDIN_TASK_DESCRIPTION description, CVH_UT_AddInHandlers& rHandlers)
    : m_Description(std::move(description)), m_rHandlers(rHandlers) {}

CVH_UT_AddInTask::~CVH_UT_AddInTask() {
    DropQueues();
}

const char* CVH_UT_AddInTask::TextsFailure(int iStatus, const ADDIN_TEXTS_FAILURE& rTexts) {
    switch (iStatus) {
    case MSGFILE_CANNOT_OPEN:
        return rTexts.pszCannotOpen;
    case MSGFILE_BAD_BANNER:
        return rTexts.pszBadBanner;
    case MSGFILE_NO_PROGRAM:
        return "Invalid program code passed";
    case MSGFILE_BAD_CHECKSUM:
        return "None/Invalid checksum in messages.drv";
    case MSGSTRING_NO_MEMORY:
        return "Unable to allocate memory for messages";
    case MSGSTRING_NO_COMMON_PATH:
        return rTexts.pszNoCommonPath;
    default:
        return "Undefined error";
    }
}

BOOL CVH_UT_AddInTask::LoadMessages() {
    // A failed allocation gives null here rather than an exception, so it can be told with its own
    // fixed line.
    m_pMessages.reset(new (std::nothrow) CVH_UT_MsgString(m_Description.program.wMessages, TRUE, TRUE));
    if (m_pMessages == nullptr) {
        if (m_Description.texts.pszNoMemory != nullptr)
            AddInLogMessageText("%s", NOERROR, m_Description.texts.pszNoMemory);
    } else if (m_pMessages->GetStatus() != MSGFILE_VALID) {
        AddInLogMessageText("%s", NOERROR, TextsFailure(m_pMessages->GetStatus(), m_Description.texts));
        // An object that loaded badly is dropped, so a non-null m_pMessages means a usable message
        // file. Message relies on that.
        m_pMessages.reset();
    }
    if (m_pMessages != nullptr)
        return TRUE;
    if (m_Description.texts.pszUnusable != nullptr)
        AddInLogMessageText("%s", NOERROR, m_Description.texts.pszUnusable);
    return FALSE;
}

void CVH_UT_AddInTask::CloseMessages() {
    // The trace holds the bare pointer that Run gave it, so it must let go before the object is
    // deleted.
    vhSetTraceMsgString(nullptr);
    m_pMessages.reset();
}

// Without a message file the text is empty, so callers need no check of their own.
CVH_UT_String CVH_UT_AddInTask::Message(WORD wMessage) const {
    return m_pMessages != nullptr ? m_pMessages->GetMessage(wMessage) : CVH_UT_String();
}

void CVH_UT_AddInTask::Line(const CVH_UT_String& strText) const {
    CVH_UT_String strCopy(strText);
    const char* psz = strCopy.GetNative();
    // The text goes in as an argument, never as the format, so a percent sign in it is printed as
    // it stands.
    AddInLogMessageText("%s", NOERROR, psz != nullptr ? psz : "");
}

CVH_UT_String CVH_UT_AddInTask::Named(WORD wMessage) const {
    return Message(m_Description.lines.wProgramName) + " " + Message(wMessage);
}

void CVH_UT_AddInTask::Console(WORD wMessage, STATUS status) const {
    CVH_UT_String strLine = Named(wMessage);
    // A status equal to the message number adds nothing, since the text already is that status's
    // text. With another message, status 0x1234 puts " (0x1234)" behind the line.
    if (status != NOERROR && status != wMessage) {
        char szStatus[16];
        // The longest result, with eight hex digits, takes 13 characters and the terminator, which
        // fits the 16 bytes.
        std::snprintf(szStatus, sizeof szStatus, " (0x%X)", static_cast<unsigned>(status));
        strLine += szStatus;
    }
    Line(strLine);
}

void CVH_UT_AddInTask::CreateStatusLine() {
    DHANDLE hModule = NULLHANDLE;
    MEMHANDLE hDefault = NULLHANDLE;
    AddInQueryDefaults(&hModule, &hDefault);
    // The default line has to go before the new one is made, or the server would show two lines
    // for this task.
    AddInDeleteStatusLine(hDefault);
    CVH_UT_String strName = Message(m_Description.lines.wStatusName);
    m_hStatusLine = AddInCreateStatusLine(strName.GetNative());
    AddInSetDefaultStatusLine(m_hStatusLine);
}

void CVH_UT_AddInTask::DeleteStatusLine() {
    // The handle is cleared after the delete, so a second call does nothing and later status texts
    // are dropped.
    if (m_hStatusLine == NULLHANDLE)
        return;
    AddInDeleteStatusLine(m_hStatusLine);
    m_hStatusLine = NULLHANDLE;
}

void CVH_UT_AddInTask::SetStatusText(const CVH_UT_String& strText) {
    if (m_hStatusLine == NULLHANDLE)
        return;
    CVH_UT_String strCopy(strText);
    AddInSetStatusLine(m_hStatusLine, strCopy.GetNative());
}

// Two kinds of call end here. Entries of the command table carry the task as context; the
// invalid-command handler is registered without one, arrives with 0 and is served through the
// globals.
STATUS CVH_UT_AddInTask::CommandTrampoline(WORD wCommand, CVH_UT_String* pWords, uintptr_t dwContext) {
    if (dwContext == 0)
        return g_pQueueHandlers != nullptr ? g_pQueueHandlers->OnInvalidCommand(pWords) : NOERROR;
    return reinterpret_cast<CVH_UT_AddInTask*>(dwContext)->m_rHandlers.OnCommand(wCommand, pWords);
}

STATUS CVH_UT_AddInTask::RequestTrampoline(WORD wQueueID, void* pMessage, uintptr_t dwContext) {
    return reinterpret_cast<CVH_UT_AddInTask*>(dwContext)->m_rHandlers.OnRequest(
        wQueueID, static_cast<const BYTE*>(pMessage));
}

STATUS CVH_UT_AddInTask::MakeQueues() {
    const uintptr_t context = reinterpret_cast<uintptr_t>(this);
    std::vector<EXTERNAL_CMD> commands;
    for (const ADDIN_COMMAND& command : m_Description.commands)
        commands.push_back({command.wCommand, command.wKeyword, static_cast<DWORD>(command.bCheckWords),
                            command.wMinWords, command.wMaxWords, CommandTrampoline, context});
    // Initialise is given no count for the commands, so this entry marks the end of the table.
    commands.push_back({VH_TABLE_END, 0, FALSE, 0, 0, nullptr, 0});
    std::vector<CVH_UT_String> names;
    // The queue entries keep the addresses of these strings. Without the reserve, a growing vector
    // would move them and leave earlier entries pointing at freed memory.
    names.reserve(m_Description.queues.size());
    // One slot more than there are queues, for the terminator: three queues take slots 0 to 2 and
    // slot 3 is left for it.
    std::vector<MSGQUEUE_ENTRY> queues(m_Description.queues.size() + 1);
    for (size_t i = 0; i < m_Description.queues.size(); ++i) {
        const ADDIN_QUEUE& queue = m_Description.queues[i];
        names.emplace_back(queue.pszName);
        queues[i] = {queue.wQueueID, &names.back(),     0,      0, 0, queue.wOrderClass,
                     TRUE,           RequestTrampoline, context};
    }
    CVH_UT_MsgQueues::CreateTerminater(queues.data(), static_cast<WORD>(m_Description.queues.size()));
    m_pQueues = std::make_unique<CVH_UT_MsgQueues>(m_pMessages.get());
    // Set before Initialise, so an invalid command finds its handlers as soon as the queue set can
    // report one.
    g_pQueueOwner = this;
    g_pQueueHandlers = &m_rHandlers;
    const STATUS status = m_pQueues->Initialise(m_Description.program.wQueues, queues.data(), commands.data(),
                                                CommandTrampoline);
    if (status == NOERROR || m_Description.failures.noQueues == 0)
        return status;
    return m_Description.failures.noQueues;
}

void CVH_UT_AddInTask::DropQueues() {
    m_pQueues.reset();
    // Only the task that owns the globals clears them, so destroying another task object leaves
    // the current owner's handlers in place. Repeated calls do no harm.
    if (g_pQueueOwner == this) {
        g_pQueueOwner = nullptr;
        g_pQueueHandlers = nullptr;
    }
}

// Turns failures into a status Run can report. DWORD and WORD need separate handlers because a
// catch does not convert between integer types. Exceptions of other types pass through.
STATUS CVH_UT_AddInTask::Start() {
    const STATUS noMemory = m_Description.failures.noMemory;
    try {
        if (STATUS status = MakeQueues(); status != NOERROR)
            return status;
        return m_rHandlers.StartTask();
    } catch (const CVH_UT_Exception& e) {
        // A thrown zero would read as a successful start, so the out-of-memory status takes its
        // place; the handlers below do the same.
        return e.GetStatus() != 0 ? e.GetStatus() : noMemory;
    } catch (DWORD dwStatus) {
        return dwStatus != 0 ? static_cast<STATUS>(dwStatus) : noMemory;
    } catch (WORD wStatus) {
        return wStatus != 0 ? wStatus : noMemory;
    } catch (const std::bad_alloc&) {
        return noMemory;
    }
}

BOOL CVH_UT_AddInTask::IsQuiet(STATUS status) const {
    return status == NOERROR || status == ERR_MQ_EMPTY || status == ERR_MQ_TIMEOUT ||
           std::find(m_Description.quietStatuses.begin(), m_Description.quietStatuses.end(), status) !=
               m_Description.quietStatuses.end();
}

// The status doubles as a message number: its text is looked up under its low 16 bits.
void CVH_UT_AddInTask::TellFailure(STATUS status) const {
    switch (m_Description.failureLine) {
    case ADDIN_FAILURE_LINE::NAMED:
        Console(static_cast<WORD>(status), status);
        break;
    case ADDIN_FAILURE_LINE::PLAIN:
        Line(Message(static_cast<WORD>(status)));
        break;
    case ADDIN_FAILURE_LINE::UNTOLD:
        break;
    }
}

void CVH_UT_AddInTask::Loop() {
    for (;;) {
        // AddInIdle yields to the server and returns TRUE once the task is to end. It is asked
        // once a turn, not between the passes of a burst, so MoreWaiting must turn FALSE for a
        // quit to be seen here.
        if (AddInIdle() || !m_rHandlers.BeforeTurn())
            return;
        // A burst of requests is drained before the next turn.
        do {
            const STATUS status = m_pQueues->Process();
            // Tested ahead of IsQuiet so that an orderly shutdown of the queues is not told as a
            // failure. AfterTurn is skipped.
            if (status == ERR_MQ_QUITTING)
                return;
            if (!IsQuiet(status)) {
                TellFailure(status);
                if (!m_rHandlers.OnQueueFailure(status))
                    return;
            }
        } while (m_rHandlers.MoreWaiting());
        if (!m_rHandlers.AfterTurn())
            return;
    }
}

void CVH_UT_AddInTask::BeginProcess() {
    if (m_Description.bLanguageMode)
        InitLanguageMode();
    // A C program starts in the "C" locale; the empty name takes the one set in the environment.
    std::setlocale(LC_ALL, "");
    if (IsErrorReportingDisabled()) {
        CVH_UT_MiniDumpHandler::RemoveFilter();
        CVH_UT_MiniDumpHandler::RestoreErrorMode();
    }
    RegisterDebug(m_Description.program.wTrace);
}

STATUS CVH_UT_AddInTask::Run() {
    BeginProcess();
    if (!LoadMessages()) {
        // Only the trace registration has to be undone, as no status line or queue set exists yet.
        UnRegisterDebug();
        return NOERROR;
    }
    vhSetTraceMsgString(m_pMessages.get());
    Console(m_Description.lines.wStarting);
    CreateStatusLine();
    SetStatusText(m_Description.lines.wStarting);

    if (const STATUS failure = Start(); failure != NOERROR) {
        Console(failure);
        m_rHandlers.OnStartFailed(failure);
        // Called even when MakeQueues failed and StartTask never ran. The queue set is dropped
        // afterwards, so the handler can still reach it through Queues.
        m_rHandlers.StopTask();
        DropQueues();
        Console(m_Description.lines.wTerminated);
    } else {
        m_rHandlers.BeforeStartedLine();
        if (m_Description.lines.wRunningStatus != 0)
            SetStatusText(m_Description.lines.wRunningStatus);
        Console(m_Description.lines.wStarted);
        m_rHandlers.AfterStartedLine();
        try {
            Loop();
        } catch (DWORD dwStatus) {
            // Passing the number as both message and status prints its text without the hex
            // suffix. The orderly stop below then runs as after a normal end.
            Console(static_cast<STATUS>(dwStatus), static_cast<STATUS>(dwStatus));
        } catch (WORD wStatus) {
            Console(wStatus, wStatus);
        }
        m_rHandlers.OnLoopEnded();
        Console(m_Description.lines.wStopping);
        m_rHandlers.OnStopping();
        SetStatusText(m_Description.lines.wStopping);
        // Read before the stop, which may take the message file's users down.
        const CVH_UT_String strFinal = Named(m_Description.lines.wTerminated);
        m_rHandlers.StopTask();
        DropQueues();
        Line(strFinal);
    }
    DeleteStatusLine();
    // Comes after DropQueues, since the queue set was built with a bare pointer to the message
    // object.
    CloseMessages();
    UnRegisterDebug();
    return NOERROR;
}
