// One server add-in task's life from its description: the message file, the console and status
// lines, the queue set with its command and request trampolines, the start, the wait and dispatch
// loop and the stop.  What differs between tasks is data in the description or a handler.
#pragma once
#include <memory>
#include <vector>
#include "notesrt/global.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_MsgString;

// The fixed lines of a message file that cannot be used; the three whose wording differs between
// tasks are kept as each task has them.
struct ADDIN_TEXTS_FAILURE {
    const char* pszCannotOpen = "Unable to open messages.drv from common path";
    const char* pszBadBanner = "Invalid signature in messages.drv";
    const char* pszNoCommonPath = "Unable to get the common path from notes.ini";
    const char* pszNoMemory = nullptr; // the message object could not be made
    const char* pszUnusable = nullptr; // the line after any of them; nullptr for none
};

struct ADDIN_PROGRAM {
    WORD wMessages; // VH_MSG_PROG_...
    WORD wTrace;    // TRACE_PROG_...
    WORD wQueues;   // VH_PROGID_...
};

// The message numbers of the task's own lines; 0 for a line it does not write.
struct ADDIN_LINES {
    WORD wProgramName; // the prefix of the task's console lines
    WORD wStatusName;  // the name of its status line
    WORD wStarting;
    WORD wStarted;
    WORD wRunningStatus; // the status line once started; 0 leaves it to the task
    WORD wStopping;
    WORD wTerminated;
};

// The statuses of a start that failed in the skeleton's steps.
struct ADDIN_FAILURES {
    STATUS noMemory; // out of memory, or a zero status thrown
    STATUS noQueues; // the queue set could not be made; 0 keeps the queue set's status
};

struct ADDIN_COMMAND {
    WORD wCommand;
    WORD wKeyword; // message number of the keyword
    BOOL bCheckWords;
    WORD wMinWords;
    WORD wMaxWords;
};

struct ADDIN_QUEUE {
    WORD wQueueID;
    const char* pszName;
    WORD wOrderClass; // VH_ORDER_...
};

// How a queue pass's failure is told on the console.
enum class ADDIN_FAILURE_LINE {
    NAMED,  // the program's name, the text and the status
    PLAIN,  // the text alone
    UNTOLD, // left to the task's handler
};

struct ADDIN_TASK_DESCRIPTION {
    ADDIN_PROGRAM program{};
    BOOL bLanguageMode = TRUE; // the runtime's language mode is set before the locale
    ADDIN_TEXTS_FAILURE texts{};
    ADDIN_LINES lines{};
    ADDIN_FAILURES failures{};
    std::vector<STATUS> quietStatuses{}; // queue results beside the empty queue that are no fault
    ADDIN_FAILURE_LINE failureLine = ADDIN_FAILURE_LINE::NAMED;
    std::vector<ADDIN_COMMAND> commands{};
    std::vector<ADDIN_QUEUE> queues{};
};

// What a task does at each step; each default does nothing and goes on.
class CVH_UT_AddInHandlers {
  public:
    virtual ~CVH_UT_AddInHandlers() = default;
    // The task's objects, once the queue set is made; a status other than 0 fails the start.
    virtual STATUS StartTask() = 0;
    // Safe after a start that failed at any step.
    virtual void StopTask() = 0;
    virtual void OnStartFailed(STATUS) {}
    virtual void BeforeStartedLine() {}
    virtual void AfterStartedLine() {}
    // Before each pass over the queues; FALSE ends the loop.
    virtual BOOL BeforeTurn() { return TRUE; }
    // After a pass: TRUE when more waits and another pass is to follow at once.
    virtual BOOL MoreWaiting() { return FALSE; }
    // A pass's result that is not quiet (it has been told already); FALSE ends the loop.
    virtual BOOL OnQueueFailure(STATUS) { return TRUE; }
    virtual BOOL AfterTurn() { return TRUE; }
    virtual void OnLoopEnded() {}
    // After the stopping line, before the status line says it.
    virtual void OnStopping() {}
    virtual STATUS OnCommand(WORD, CVH_UT_String*) { return NOERROR; }
    // A console command the table does not know, with the whole line.
    virtual STATUS OnInvalidCommand(CVH_UT_String*) { return NOERROR; }
    virtual STATUS OnRequest(WORD, const BYTE*) { return NOERROR; }
};

class CVH_UT_AddInTask {
  public:
    CVH_UT_AddInTask(ADDIN_TASK_DESCRIPTION description, CVH_UT_AddInHandlers& rHandlers);
    ~CVH_UT_AddInTask();
    CVH_UT_AddInTask(const CVH_UT_AddInTask&) = delete;
    CVH_UT_AddInTask& operator=(const CVH_UT_AddInTask&) = delete;

    // The whole life; 0 in every case.
    STATUS Run();

    // The steps of Run, for a task whose order differs.
    // The language mode, the locale, the crash handler's switch and the trace registration.
    void BeginProcess();
    // Loads the message file; on failure the fixed lines are written and FALSE returned.
    BOOL LoadMessages();
    // Replaces the server's default status line by the task's.
    void CreateStatusLine();
    void DeleteStatusLine();
    // The queue set with the description's tables.
    STATUS MakeQueues();
    // The start: the queues, then the task's own; a thrown status is returned.
    STATUS Start();
    void Loop();
    void CloseMessages();

    CVH_UT_MsgString* Messages() const { return m_pMessages.get(); }
    CVH_UT_MsgQueues* Queues() const { return m_pQueues.get(); }
    void DropQueues();

    CVH_UT_String Message(WORD wMessage) const;
    void Line(const CVH_UT_String& strText) const;
    // The program's name and the message; a status other than the message is shown beside it.
    void Console(WORD wMessage, STATUS status = NOERROR) const;
    CVH_UT_String Named(WORD wMessage) const;
    void SetStatusText(const CVH_UT_String& strText);
    void SetStatusText(WORD wMessage) { SetStatusText(Message(wMessage)); }
    BOOL HasStatusLine() const { return m_hStatusLine != NULLHANDLE; }

    BOOL IsQuiet(STATUS status) const;
    void TellFailure(STATUS status) const;

    // The fixed line for a loader's result.
    static const char* TextsFailure(int iStatus, const ADDIN_TEXTS_FAILURE& rTexts);

  private:
    static STATUS CommandTrampoline(WORD wCommand, CVH_UT_String* pWords, uintptr_t dwContext);
    static STATUS RequestTrampoline(WORD wQueueID, void* pMessage, uintptr_t dwContext);

    ADDIN_TASK_DESCRIPTION m_Description;
    CVH_UT_AddInHandlers& m_rHandlers;
    std::unique_ptr<CVH_UT_MsgString> m_pMessages;
    std::unique_ptr<CVH_UT_MsgQueues> m_pQueues;
    MEMHANDLE m_hStatusLine = NULLHANDLE;
};
