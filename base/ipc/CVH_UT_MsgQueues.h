// A task's queue set: its console queue with the console command table, and up to ten internal
// queues of fixed-layout messages, each served by the handler that the task's tables name.
#pragma once
#include <cstdint>
#include <memory>
#include "notesrt/global.h"
#include "CVH_UT_MessageQ.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_MsgString;

inline constexpr WORD VH_TABLE_END = 0xFFFF;       // id of the entry that ends a table
inline constexpr WORD VH_MAX_MSG_QUEUES = 10;      // internal queues per task
inline constexpr WORD VH_MAX_EXTERNAL_CMDS = 15;   // console commands per task
inline constexpr WORD VH_MAX_CMD_WORDS = 10;       // words after a console keyword
inline constexpr WORD VH_MAX_QUEUE_MSG = 26;       // bytes of one internal queue message
inline constexpr WORD VH_ORDER_BEFORE_CONSOLE = 2; // order class: read before the console queue
inline constexpr WORD VH_ORDER_AFTER_CONSOLE = 1;  // order class: read after it

// Program ids that name a task's console queue.
inline constexpr WORD VH_PROGID_OASCAN = 1;
inline constexpr WORD VH_PROGID_ODSCAN = 2;
inline constexpr WORD VH_PROGID_CONFIG = 4;
inline constexpr WORD VH_PROGID_UPDATE = 5;
inline constexpr WORD VH_PROGID_REPORT = 8;

// Handler of one internal queue: queue id, the message (VH_MAX_QUEUE_MSG bytes), the entry's context.
typedef STATUS (*VH_MSGQUEUE_HANDLER)(WORD wQueueID, void* pMessage, uintptr_t dwContext);
// Handler of one console command: command id, VH_MAX_CMD_WORDS words, the entry's context.  The
// invalid-command handler has the same form and gets VH_TABLE_END, the whole command line and 0.
typedef STATUS (*VH_EXTERNAL_CMD_HANDLER)(WORD wCommandID, CVH_UT_String* pWords, uintptr_t dwContext);

// The contexts stay inside the task's process, so they hold a pointer-sized value.
struct MSGQUEUE_ENTRY {
    WORD wQueueID; // VH_TABLE_END ends the table
    CVH_UT_String* pstrName;
    WORD wQuota;         // 0: the runtime's default
    DWORD dwReadOptions; // 0: return at once when empty
    DWORD dwReadTimeout; // milliseconds
    WORD wOrderClass;    // VH_ORDER_BEFORE_CONSOLE, VH_ORDER_AFTER_CONSOLE, else never read
    DWORD bActive;
    VH_MSGQUEUE_HANDLER pHandler;
    uintptr_t dwContext;
};

struct EXTERNAL_CMD {
    WORD wCommandID; // VH_TABLE_END ends the table
    WORD wKeyword;   // message number of the keyword text
    DWORD bCheckWords;
    WORD wMinWords;
    WORD wMaxWords;
    VH_EXTERNAL_CMD_HANDLER pHandler;
    uintptr_t dwContext;
};

class CVH_UT_MsgQueues {
  public:
    // Without message texts no keyword can match.
    CVH_UT_MsgQueues();
    // A NULL message object throws CVH_UT_Exception(VHERR_MISSING_ARGUMENT).
    explicit CVH_UT_MsgQueues(CVH_UT_MsgString* pMessages);
    virtual ~CVH_UT_MsgQueues();
    CVH_UT_MsgQueues(const CVH_UT_MsgQueues&) = delete;
    CVH_UT_MsgQueues& operator=(const CVH_UT_MsgQueues&) = delete;

    // Opens the console queue of the program id and the table's queues and takes the commands.  An
    // unknown program id gives VHERR_MISSING_ARGUMENT; a console queue that cannot be opened throws
    // its STATUS as a bare WORD.  On any failure the set stays uninitialised.
    STATUS Initialise(WORD wProgramID, const MSGQUEUE_ENTRY* pQueues, const EXTERNAL_CMD* pCommands,
                      VH_EXTERNAL_CMD_HANDLER pInvalidHandler);
    // One pass: at most one message from each queue (class 2, the console, class 1).
    STATUS Process();

    CVH_UT_MessageQ* GetMessageQ(WORD wQueueID);
    BOOL IsQueueActive(WORD wQueueID) const;
    BOOL ActivateQueue(WORD wQueueID);
    BOOL DeactivateQueue(WORD wQueueID);
    static void CreateTerminater(MSGQUEUE_ENTRY* pQueues, WORD wIndex);

    // Steps of Initialise and Process.
    STATUS ProcessQ(WORD wIndex);
    STATUS ProcessExternalQ();
    // TRUE with the command's index when a registered keyword equals the text.  A NULL index throws
    // VHERR_MISSING_ARGUMENT as a bare DWORD.
    BOOL FindCommand(const CVH_UT_String& strKeyword, WORD* pwIndex);
    // Splits the line into the upper-case keyword (returned) and up to ten words; throws
    // VHERR_CMD_WORD_ALLOC as a bare DWORD when a word cannot be allocated.
    CVH_UT_String ParseCommand(const CVH_UT_String& strLine);
    STATUS RegisterMessageQs(const MSGQUEUE_ENTRY* pQueues);
    void RegisterExternalCmds(const EXTERNAL_CMD* pCommands);
    void InitialiseDataMembers();
    void Destroy();

    // The length of the message the queue's handler is given now (the rest of its buffer is zero).
    WORD GetMessageLength() const { return m_wMessageLength; }

    // The words of the last parsed command.
    WORD GetWordCount() const { return m_wWordCount; }
    const CVH_UT_String* GetWord(WORD wIndex) const;

  private:
    MSGQUEUE_ENTRY* FindEntry(WORD wQueueID);
    const MSGQUEUE_ENTRY* FindEntry(WORD wQueueID) const;
    STATUS ProcessClass(WORD wOrderClass);

    WORD m_wQueueCount = 0;
    WORD m_wCommandCount = 0;
    MSGQUEUE_ENTRY m_Queues[VH_MAX_MSG_QUEUES] = {};
    EXTERNAL_CMD m_Commands[VH_MAX_EXTERNAL_CMDS] = {};
    VH_EXTERNAL_CMD_HANDLER m_pInvalidHandler = nullptr;
    BOOL m_bQueuesRegistered = FALSE;
    std::unique_ptr<CVH_UT_MessageQ> m_pConsoleQueue;
    std::unique_ptr<CVH_UT_MessageQ> m_pQueues[VH_MAX_MSG_QUEUES];
    CVH_UT_MsgString* m_pMessages = nullptr;
    CVH_UT_String m_strCommandLine;
    std::unique_ptr<CVH_UT_String> m_pWords[VH_MAX_CMD_WORDS];
    WORD m_wWordCount = 0;
    WORD m_wMessageLength = 0;
    BOOL m_bInitialised = FALSE;
    BOOL m_bInvalidHandlerSet = FALSE;
};
