// The manager's own handle on a thread's queue: created when missing, and asked for its message
// count and whether the runtime is closing it, which the posting and the stop decide by.
#pragma once
#include "notesrt/global.h"
#include "notesrt/mq.h"

class CVH_UT_String;

class CVH_UT_TaskQueue {
  public:
    CVH_UT_TaskQueue() = default;
    ~CVH_UT_TaskQueue();
    CVH_UT_TaskQueue(const CVH_UT_TaskQueue&) = delete;
    CVH_UT_TaskQueue& operator=(const CVH_UT_TaskQueue&) = delete;

    // Creates the queue (an existing one is no error; default quota) and opens it.
    STATUS Open(const CVH_UT_String& strName);
    STATUS Send(const void* pRecord, WORD wLength, WORD wPriority);
    WORD GetCount() const;
    // TRUE also when the queue is not open: nothing can be sent to it.
    BOOL IsQuitPending() const;

  private:
    MQHANDLE m_hQueue = NULLHANDLE;
};
