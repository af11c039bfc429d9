// A minimal add-in task for end-to-end tests and the demo: loads its message texts, traces, answers
// the console commands HELLO and ECHO, and answers fixed-layout records on an internal queue.
// It takes the reporter's console queue; it is a test program, not part of the suite.
#include <cstdio>
#include <cstring>
#include <ctime>
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_String.h"
#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "notesrt/nstatus.h"
#include "txminimal_protocol.h"
#include "base/diag/vhDebug.h"

namespace {

// Numbers of texts in the message file. The command words are among them, so the console keywords
// come from that file and not from the code.
constexpr WORD MSG_PROGRAM_NAME = 0x3765;
constexpr WORD MSG_STATUS_NAME = 0x3766;
constexpr WORD MSG_KEYWORD_HELLO = 0x3750;
constexpr WORD MSG_KEYWORD_ECHO = 0x3751;
constexpr WORD MSG_STARTED = 0x3752;
constexpr WORD MSG_STOPPED = 0x3753;

constexpr WORD CMD_HELLO = 1;
constexpr WORD CMD_ECHO = 2;
constexpr WORD QUEUE_REQUEST = 1;

// The task's own state, handed to the handlers through their context.
struct Task {
    CVH_UT_MsgString* pMessages = nullptr;
    CVH_UT_String strProgram;
    // Points to a local of the try block in main, so it is usable only while that block runs; the
    // handlers are called from there.
    CVH_UT_MessageQ* pReplyQueue = nullptr;
    MEMHANDLE hStatusLine = NULLHANDLE;
    DWORD dwAnswered = 0;
};

// Puts the program name in front of the text; the name's message text brings its own colon. The
// line goes through "%s", so a percent sign in echoed words is not taken as a format.
void Console(Task& task, const CVH_UT_String& strText) {
    CVH_UT_String strLine(task.strProgram);
    strLine += " ";
    strLine += strText;
    AddInLogMessageText("%s", NOERROR, strLine.GetNative());
}

STATUS OnHello(WORD, CVH_UT_String*, uintptr_t context) {
    Task& task = *reinterpret_cast<Task*>(context);
    Console(task, CVH_UT_String("Hello"));
    vhTrace(VHXREPORTER, DBG_INFO, "HELLO answered");
    return NOERROR;
}

STATUS OnEcho(WORD, CVH_UT_String* pWords, uintptr_t context) {
    Task& task = *reinterpret_cast<Task*>(context);
    CVH_UT_String strText("Echo:");
    // The words end at the first empty one or at VH_MAX_CMD_WORDS, whichever comes first. The
    // words "scan" and "db1.nsf" give "Echo: [scan] [db1.nsf]".
    for (WORD i = 0; i < VH_MAX_CMD_WORDS && !pWords[i].IsEmpty(); ++i) {
        strText += " [";
        strText += pWords[i];
        strText += "]";
    }
    Console(task, strText);
    return NOERROR;
}

// Unlike in OnEcho, the pointer is used as a single string and not as an array of words.
STATUS OnInvalid(WORD, CVH_UT_String* pLine, uintptr_t context) {
    (void)context;
    AddInLogMessageText("Unknown command: %s", NOERROR, pLine->GetNative());
    return NOERROR;
}

STATUS OnRequest(WORD, void* pMessage, uintptr_t context) {
    Task& task = *reinterpret_cast<Task*>(context);
    TXM_RECORD request;
    std::memcpy(&request, pMessage, sizeof request);
    // A record of another kind is dropped without a reply, and NOERROR keeps it from being
    // reported on the console.
    if (request.wMsgID != TXM_MSG_REQUEST)
        return NOERROR;
    // Starting from a copy carries the sequence number over, by which the sender matches the reply
    // to its request.
    TXM_RECORD reply = request;
    reply.wMsgID = TXM_MSG_REPLY;
    // The text comes from another process and may lack its terminator. Forcing one into the last
    // byte limits n to 21, so the terminator written to the reply below stays inside its 22 bytes.
    request.szText[sizeof request.szText - 1] = 0;
    // The answer proves the record went through the task: its text reversed.
    size_t n = std::strlen(request.szText);
    for (size_t i = 0; i < n; ++i)
        reply.szText[i] = request.szText[n - 1 - i];
    reply.szText[n] = 0;
    ++task.dwAnswered;
    char szStatus[64];
    std::snprintf(szStatus, sizeof szStatus, "Answered %u requests", static_cast<unsigned>(task.dwAnswered));
    AddInSetStatusLine(task.hStatusLine, szStatus);
    vhTrace(VHXREPORTER, DBG_MSG_QUEUE, "Request %u answered", static_cast<unsigned>(request.wSequence));
    // Sent last, after the count and the status line are updated, so whoever holds the reply can
    // rely on both. A failed send becomes the handler's own status.
    return task.pReplyQueue->MQSendStructMsg(&reply, sizeof reply, 0xFFFF);
}

void Pause() {
    timespec ts{0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (NotesInitExtended(argc, argv) != NOERROR) {
        // Without the runtime there is no server console to log to, so this goes to standard
        // error.
        std::fprintf(stderr, "txminimal: the runtime cannot be initialised\n");
        return 1;
    }
    InitLanguageMode();
    RegisterDebug(TRACE_PROG_RP);
    vhTrace(VHXREPORTER, DBG_IN, "main");

    CVH_UT_MsgString messages(VH_MSG_PROG_RP, TRUE, TRUE);
    // Leaves before the status line and the queues exist, so only the debug registration and the
    // runtime have to be undone. The line is fixed text because no message can be looked up.
    if (messages.GetStatus() != MSGFILE_VALID) {
        AddInLogMessageText("Talvex test task: the message texts cannot be loaded", NOERROR);
        UnRegisterDebug();
        NotesTerm();
        return 1;
    }
    vhSetTraceMsgString(&messages);

    Task task;
    task.pMessages = &messages;
    task.strProgram = messages.GetMessage(MSG_PROGRAM_NAME);
    CVH_UT_String strStatusName = messages.GetMessage(MSG_STATUS_NAME);
    task.hStatusLine = AddInCreateStatusLine(strStatusName.GetNative());
    AddInSetStatusLine(task.hStatusLine, "Idle");

    int rc = 0;
    try {
        // Made before the queue set, so that OnRequest has somewhere to answer from the first
        // request on. Being declared first, it is also destroyed after the queue set.
        CVH_UT_MessageQ replyQueue(CVH_UT_String(TXM_REPLY_QUEUE), 0);
        task.pReplyQueue = &replyQueue;

        CVH_UT_String strRequestQueue(TXM_REQUEST_QUEUE);
        MSGQUEUE_ENTRY queues[2] = {};
        queues[0] = {QUEUE_REQUEST,
                     &strRequestQueue,
                     0,
                     0,
                     0,
                     VH_ORDER_BEFORE_CONSOLE,
                     TRUE,
                     OnRequest,
                     reinterpret_cast<uintptr_t>(&task)};
        // The table has no count; its second entry is made the end mark here. A further queue
        // needs a larger array and the mark moved behind it.
        CVH_UT_MsgQueues::CreateTerminater(queues, 1);
        // HELLO takes no words and ECHO at least one. A command with a wrong number of words does
        // not reach its handler; the status comes back from Process and is printed in the loop
        // below. The VH_TABLE_END row must stay last.
        EXTERNAL_CMD commands[3] = {
            {CMD_HELLO, MSG_KEYWORD_HELLO, FALSE, 0, 0, OnHello, reinterpret_cast<uintptr_t>(&task)},
            {CMD_ECHO, MSG_KEYWORD_ECHO, TRUE, 1, VH_MAX_CMD_WORDS, OnEcho,
             reinterpret_cast<uintptr_t>(&task)},
            {VH_TABLE_END, 0, FALSE, 0, 0, nullptr, 0},
        };

        CVH_UT_MsgQueues queueSet(&messages);
        STATUS status = queueSet.Initialise(VH_PROGID_REPORT, queues, commands, OnInvalid);
        if (status != NOERROR) {
            vhTraceStatus(VHXREPORTER, status);
            AddInLogMessageText("%s", status, task.strProgram.GetNative());
            rc = 1;
        } else {
            // Only now can it be told anything: the console queue is open.
            Console(task, messages.GetMessage(MSG_STARTED));
        }
        // AddInIdle turns true when the task has to end. If the queues could not be set up, rc is
        // 1 and the loop is skipped, but the common ending below still runs.
        while (rc == 0 && !AddInIdle()) {
            status = queueSet.Process();
            if (status == ERR_MQ_QUITTING)
                break;
            // An empty queue is the normal case and stays silent. Other failures are printed with
            // their message text and the loop goes on, so one bad command does not end the task.
            if (status != NOERROR && status != ERR_MQ_EMPTY) {
                CVH_UT_String strText = messages.GetMessage(status);
                AddInLogMessageText("%s %s", NOERROR, task.strProgram.GetNative(), strText.GetNative());
            }
            Pause();
        }
    } catch (WORD wStatus) {
        // The queue objects are already gone when this runs; task and messages were declared
        // outside the try block, so the name and the ending below can still use them.
        AddInLogMessageText("%s", wStatus, task.strProgram.GetNative());
        rc = 1;
    }

    // Reached after a normal quit as well as after a failure. The console line, the status line
    // and the trace all need the runtime, so NotesTerm comes last.
    Console(task, messages.GetMessage(MSG_STOPPED));
    AddInDeleteStatusLine(task.hStatusLine);
    vhTrace(VHXREPORTER, DBG_OUT, "main");
    UnRegisterDebug();
    NotesTerm();
    return rc;
}
