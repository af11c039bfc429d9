// The records, numbers and statuses of the worker-thread manager that the tasks' thread procedures
// share with it.
#pragma once
#include "notesrt/global.h"

class CVH_UT_String;
class CVH_UT_ThreadMgr;
class CVH_UT_TaskQueue;

// Task types.
inline constexpr WORD THREADMGR_TASK_ONACCESS = 1;
inline constexpr WORD THREADMGR_TASK_ONDEMAND = 2;
inline constexpr WORD THREADMGR_TASK_OTHER = 3; // auto-update: no control thread

// Groups.
inline constexpr WORD THREADMGR_GROUP_WORKER = 1;
inline constexpr WORD THREADMGR_GROUP_REQUEST = 2;
inline constexpr WORD THREADMGR_GROUP_CONTROL = 3;

// Thread states.
inline constexpr WORD THREADMGR_STATE_NOT_STARTED = 1;
inline constexpr WORD THREADMGR_STATE_STARTED = 2;
inline constexpr WORD THREADMGR_STATE_IDLE = 3;
inline constexpr WORD THREADMGR_STATE_BUSY = 4;
inline constexpr WORD THREADMGR_STATE_ENDED = 5;

// Thread numbers and limits.
inline constexpr WORD THREADMGR_FIRST_WORKER = 1000;
inline constexpr WORD THREADMGR_FIRST_REQUEST = 100;
inline constexpr WORD THREADMGR_CONTROL_NUMBER = 1;
inline constexpr WORD THREADMGR_MAX_THREADS = 99;
inline constexpr DWORD THREADMGR_DEFAULT_QUEUE_LIMIT = 4;

inline constexpr const char THREADMGR_CONTROL_QUEUE_OA[] = "KVG$MQ_TM_OA";
inline constexpr const char THREADMGR_CONTROL_QUEUE_OD[] = "KVG$MQ_TM_OD";

// Messages on the workers' and the control thread's queues; each begins with its 16-bit id.
inline constexpr WORD MSG_THREAD_STOP = 0x1;
inline constexpr WORD MSG_WORK_ITEM = 0x50;
inline constexpr WORD THREADMGR_STOP_PRIORITY = 1;
inline constexpr WORD THREADMGR_WORK_PRIORITY = 0xFFFF;

#pragma pack(push, 1)
// A work item: a Notes memory handle and an offset into its block.
struct THREADMGR_TICKET {
    MEMHANDLE hBlock;
    WORD wOffset;
};
static_assert(sizeof(THREADMGR_TICKET) == 6);

struct THREADMGR_WORK_MSG {
    WORD wMsgId; // MSG_WORK_ITEM
    THREADMGR_TICKET Ticket;
};
static_assert(sizeof(THREADMGR_WORK_MSG) == 8);
#pragma pack(pop)

// A thread procedure gets the address of the slot that holds its start block's handle; it takes the
// handle and clears the slot (CVH_UT_ThreadStart::TakeStartBlock does both).
typedef unsigned (*THREADMGR_PROC)(MEMHANDLE* phStartBlock);

// What the task fills and Initialise copies.
struct THREADMGR_SETTINGS {
    WORD wTaskType;
    WORD wMaxWorkers;
    WORD wMinWorkers;                   // started at once
    CVH_UT_String* pstrWorkerQueueBase; // required with workers
    DWORD dwWorkerStackSize;            // 0: the default
    THREADMGR_PROC pWorkerProc;         // required with workers
    void* pWorkerContext;               // handed to every worker
    WORD wRequestThreads;
    DWORD dwRequestStackSize;
    THREADMGR_PROC pRequestProc; // required with request threads
    void* pRequestContext;
};

// One thread of the manager; the manager's tables of them live in Notes memory of this process.
struct THREADMGR_ENTRY {
    WORD wThreadNumber;
    WORD wGroup;
    WORD wState;
    CVH_UT_String* pstrQueueName; // owned; empty for request threads
    CVH_UT_TaskQueue* pQueue;     // owned; null for request threads
    THREADMGR_TICKET Ticket;      // the work last handed to it
};

// What a thread receives in its start block and keeps as its copy.
struct THREADMGR_STARTBLOCK {
    WORD wThreadNumber;
    WORD wGroup;
    CVH_UT_String* pstrQueueName; // the entry's name: the thread opens its queue by it
    CVH_UT_ThreadMgr* pManager;
    void* pContext;          // workers: the worker context; request threads: the request context
    THREADMGR_TICKET Ticket; // request threads only
};
typedef THREADMGR_STARTBLOCK CVH_UT_ThreadStartBlock;

// Every wait of the manager and its control thread; tests shorten them.
struct THREADMGR_TIMINGS {
    DWORD dwPollMs = 1000;        // one turn of the pause and stop polls
    WORD wPausePolls = 120;       // Pause: turns until the workers are idle
    WORD wWorkerStopPolls = 120;  // turns until the workers have ended
    WORD wRequestStopPolls = 120; // turns until the request threads have ended
    WORD wControlStopPolls = 30;  // turns until the control thread has ended
    DWORD dwControlWaitMs = 200;  // the control thread's wait for a message
    // The update job's side of a pause and resume: its polls of the scanners' replies.
    DWORD dwReplyPollMs = 1000;
    WORD wPauseReplyPolls = 240;
    WORD wResumeReplyPolls = 180;
};
