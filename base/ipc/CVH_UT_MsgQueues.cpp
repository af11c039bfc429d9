// A task's queue set: opens its console and internal queues and, once per turn of the task's main
// loop, hands at most one message from each queue to the handler its tables name.
#include "CVH_UT_MsgQueues.h"

#include <new>
#include <string>
#include "notesrt/addin.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

struct CONSOLE_QUEUE {
    WORD wProgramID;
    const char* pszName;
};

// Where the server puts the text of "tell" commands for each task.
constexpr CONSOLE_QUEUE kConsoleQueues[] = {
    {VH_PROGID_OASCAN, "MQ$TALVEXOASCAN"}, {VH_PROGID_ODSCAN, "MQ$TALVEXODSCAN"},
    {VH_PROGID_CONFIG, "MQ$TALVEXCONFIG"}, {VH_PROGID_UPDATE, "MQ$TALVEXUPDATE"},
    {VH_PROGID_REPORT, "MQ$TALVEXREPORT"},
};

// Gives nullptr for a program without a console queue in the table, which Initialise turns into
// VHERR_MISSING_ARGUMENT.
const char* ConsoleQueueName(WORD wProgramID) {
    for (const CONSOLE_QUEUE& queue : kConsoleQueues)
        if (queue.wProgramID == wProgramID)
            return queue.pszName;
    return nullptr;
}

// Deliberately narrower than the set SkipSeparators drops: only a blank or a comma ends a token,
// while other white space is dropped only in front of one. "a\tb" stays one word, but "a \tb"
// gives "a" and "b".
bool IsSeparator(char16_t ch) {
    return ch == u' ' || ch == u',';
}

bool IsWhiteSpace(char16_t ch) {
    return CVH_Char(ch).IsType(VH_CHAR_SPACE);
}

// Drops leading white space and commas: a comma after blanks is part of the separator, so neither
// the keyword nor a word is ever empty.
void SkipSeparators(std::u16string& text) {
    size_t start = 0;
    while (start < text.size() && (IsWhiteSpace(text[start]) || text[start] == u','))
        ++start;
    text.erase(0, start);
}

// Takes the text up to the next blank or comma; the rest continues after that separator.
std::u16string TakeToken(std::u16string& text) {
    // From "stop now, fast" this takes "stop" and leaves "now, fast". The next call takes "now"
    // and leaves " fast", whose blank SkipSeparators removes. Exactly one separator goes with each
    // token.
    size_t end = 0;
    while (end < text.size() && !IsSeparator(text[end]))
        ++end;
    std::u16string token = text.substr(0, end);
    text.erase(0, end < text.size() ? end + 1 : end);
    return token;
}

// A null conversion result becomes an empty string, because constructing a std::string from a null
// pointer is undefined.
std::string NativeText(const CVH_UT_String& str) {
    CVH_UT_String strCopy(str);
    const char* psz = strCopy.GetNative();
    return psz ? psz : "";
}

} // namespace

CVH_UT_MsgQueues::CVH_UT_MsgQueues() {
    vhTrace(CVH_UT_MSGQUEUES, DBG_CTOR, "CVH_UT_MsgQueues");
    InitialiseDataMembers();
}

CVH_UT_MsgQueues::CVH_UT_MsgQueues(CVH_UT_MsgString* pMessages) {
    vhTrace(CVH_UT_MSGQUEUES, DBG_CTOR, "CVH_UT_MsgQueues");
    InitialiseDataMembers();
    if (pMessages == nullptr) {
        vhTrace(CVH_UT_MSGQUEUES, DBG_ERROR, "Invalid Function Parameter");
        throw CVH_UT_Exception(VHERR_MISSING_ARGUMENT);
    }
    // The object keeps this pointer without owning it, and Destroy does not free it. The message
    // texts must outlive the object, since Process and FindCommand read them.
    m_pMessages = pMessages;
}

CVH_UT_MsgQueues::~CVH_UT_MsgQueues() {
    vhTrace(CVH_UT_MSGQUEUES, DBG_DTOR, "CVH_UT_MsgQueues");
    Destroy();
}

void CVH_UT_MsgQueues::InitialiseDataMembers() {
    m_wQueueCount = 0;
    m_wCommandCount = 0;
    for (MSGQUEUE_ENTRY& entry : m_Queues)
        entry = MSGQUEUE_ENTRY{};
    for (EXTERNAL_CMD& command : m_Commands)
        command = EXTERNAL_CMD{};
    m_pInvalidHandler = nullptr;
    m_bQueuesRegistered = FALSE;
    m_pConsoleQueue.reset();
    for (auto& pQueue : m_pQueues)
        pQueue.reset();
    m_strCommandLine.Empty();
    m_strCommandLine.SetKeepNarrow(TRUE);
    for (auto& pWord : m_pWords)
        pWord.reset();
    m_wWordCount = 0;
    m_bInitialised = FALSE;
    m_bInvalidHandlerSet = FALSE;
}

// Resetting the queue objects closes their handles through their destructors. The copied table
// entries stay in place, but the zeroed counts put them out of reach, and the cleared flags turn
// Process into a no-op.
void CVH_UT_MsgQueues::Destroy() {
    for (auto& pQueue : m_pQueues)
        pQueue.reset();
    m_pConsoleQueue.reset();
    for (auto& pWord : m_pWords)
        pWord.reset();
    m_wWordCount = 0;
    m_wQueueCount = 0;
    m_wCommandCount = 0;
    m_bQueuesRegistered = FALSE;
    m_bInitialised = FALSE;
}

// Builds up in a fixed order: console queue, the task's queues, commands, fallback handler.
// m_bInitialised is set last, so Process does nothing until all of them are in place. If the
// console queue throws, Destroy has already run and the object is empty.
STATUS CVH_UT_MsgQueues::Initialise(WORD wProgramID, const MSGQUEUE_ENTRY* pQueues,
                                    const EXTERNAL_CMD* pCommands, VH_EXTERNAL_CMD_HANDLER pInvalidHandler) {
    vhTrace(CVH_UT_MSGQUEUES, DBG_IN, "CVH_UT_MsgQueues::Initialise");
    // A second Initialise starts from nothing rather than keeping half of the first.
    Destroy();

    const char* pszConsole = ConsoleQueueName(wProgramID);
    if (pszConsole == nullptr) {
        vhTrace(CVH_UT_MSGQUEUES, DBG_ERROR, "Invalid Program ID Passed In Parameter (WORD wProgID)");
        return VHERR_MISSING_ARGUMENT;
    }
    // A queue that cannot be created or opened throws its STATUS from here to the caller.
    m_pConsoleQueue.reset(new (std::nothrow) CVH_UT_MessageQ(CVH_UT_String(pszConsole), 0));
    if (!m_pConsoleQueue) {
        vhTrace(CVH_UT_MSGQUEUES, DBG_ERROR, "Unable To Allocate Memory For Console Queue");
        return VHERR_QUEUE_ALLOC;
    }

    STATUS status = RegisterMessageQs(pQueues);
    if (status != NOERROR) {
        // By now the console queue and perhaps some of the table's queues are open. Destroy closes
        // them all, so a failed call leaves no partial set.
        Destroy();
        return status;
    }
    RegisterExternalCmds(pCommands);
    if (pInvalidHandler != nullptr) {
        m_pInvalidHandler = pInvalidHandler;
        m_bInvalidHandlerSet = TRUE;
    } else {
        m_pInvalidHandler = nullptr;
        m_bInvalidHandlerSet = FALSE;
    }
    m_bInitialised = TRUE;
    vhTrace(CVH_UT_MSGQUEUES, DBG_OUT, "CVH_UT_MsgQueues::Initialise");
    return NOERROR;
}

// Walks the table up to its VH_TABLE_END entry, which must be there because nothing else ends the
// loop. A null table is valid and registers no queues.
STATUS CVH_UT_MsgQueues::RegisterMessageQs(const MSGQUEUE_ENTRY* pQueues) {
    m_wQueueCount = 0;
    for (WORD i = 0; pQueues != nullptr && pQueues[i].wQueueID != VH_TABLE_END; ++i) {
        const MSGQUEUE_ENTRY& entry = pQueues[i];
        // Surplus entries do not fail the call. The loop goes on so that each one left out is
        // named in the trace.
        if (i >= VH_MAX_MSG_QUEUES) {
            vhTrace(CVH_UT_MSGQUEUES, DBG_WARNING, "Too Many Queues: Queue %u Not Registered",
                    static_cast<unsigned>(entry.wQueueID));
            continue;
        }
        // An entry without name or handler could only lose the messages sent to it.
        if (entry.pstrName == nullptr || entry.pHandler == nullptr) {
            vhTrace(CVH_UT_MSGQUEUES, DBG_ERROR, "Unable To Register Queue %u: no name or handler",
                    static_cast<unsigned>(entry.wQueueID));
            return VHERR_MISSING_ARGUMENT;
        }
        std::string strName = NativeText(*entry.pstrName);
        // The queue's constructor reports failure by throwing a WORD. Here it is turned into a
        // return value, so that Initialise can clean up the queues opened so far.
        try {
            m_pQueues[i].reset(new (std::nothrow) CVH_UT_MessageQ(*entry.pstrName, entry.wQuota));
        } catch (WORD wStatus) {
            vhTrace(CVH_UT_MSGQUEUES, DBG_ERROR, "Unable To Register Queue %s", strName.c_str());
            return wStatus;
        }
        if (!m_pQueues[i]) {
            vhTrace(CVH_UT_MSGQUEUES, DBG_ERROR, "Unable To Register Queue %s", strName.c_str());
            return VHERR_QUEUE_ALLOC;
        }
        // Entry and queue object share the index i, which GetMessageQ and ProcessQ depend on. The
        // entry is a copy, so switching a queue on or off later does not touch the caller's table.
        m_Queues[i] = entry;
        m_wQueueCount = i + 1;
    }
    m_bQueuesRegistered = TRUE;
    return NOERROR;
}

// Works like the queue table: null means no commands, and those beyond VH_MAX_EXTERNAL_CMDS are
// traced and skipped. Entries are not checked here; ProcessExternalQ deals with a missing handler
// when the command arrives.
void CVH_UT_MsgQueues::RegisterExternalCmds(const EXTERNAL_CMD* pCommands) {
    m_wCommandCount = 0;
    for (WORD i = 0; pCommands != nullptr && pCommands[i].wCommandID != VH_TABLE_END; ++i) {
        if (i >= VH_MAX_EXTERNAL_CMDS) {
            vhTrace(CVH_UT_MSGQUEUES, DBG_WARNING, "Too Many Commands: Command %u Not Registered",
                    static_cast<unsigned>(pCommands[i].wCommandID));
            continue;
        }
        m_Commands[i] = pCommands[i];
        m_wCommandCount = i + 1;
    }
}

// Writes the end entry that RegisterMessageQs looks for. The index is not checked against the
// array, so the caller must reserve the slot: three queues at 0 to 2 need wIndex 3 and room for
// four entries.
void CVH_UT_MsgQueues::CreateTerminater(MSGQUEUE_ENTRY* pQueues, WORD wIndex) {
    if (pQueues == nullptr)
        return;
    pQueues[wIndex] = MSGQUEUE_ENTRY{};
    pQueues[wIndex].wQueueID = VH_TABLE_END;
}

// One pass serves the queues ordered before the console, then one console line, then the queues
// ordered after it. An error from the first group ends the pass, leaving the console and the
// second group for a later call. An object that is not set up returns NOERROR.
STATUS CVH_UT_MsgQueues::Process() {
    if (!m_bInitialised || !m_bQueuesRegistered)
        return NOERROR;

    STATUS status = ProcessClass(VH_ORDER_BEFORE_CONSOLE);
    if (status != NOERROR)
        return status;

    status = ProcessExternalQ();
    // These two statuses are the operator's mistakes, not the task's. They are shown on the
    // console and the pass continues, whereas other failures are returned to the caller.
    if (status == VHERR_CMD_REFUSED || status == VHERR_CMD_WORD_COUNT) {
        CVH_UT_String strText;
        if (m_pMessages != nullptr)
            strText = m_pMessages->GetMessage(status);
        const char* pszText = strText.GetLMBCS();
        // The text is passed as an argument to "%s" rather than as the format, so a percent sign
        // in it is printed as it stands.
        if (pszText != nullptr && *pszText != 0)
            AddInLogMessageText("%s", NOERROR, pszText);
        else // without texts the failure still shows
            AddInLogMessageText("Console command failed: 0x%04X", NOERROR, static_cast<unsigned>(status));
    } else if (status != NOERROR && status != ERR_MQ_EMPTY) {
        return status;
    }

    return ProcessClass(VH_ORDER_AFTER_CONSOLE);
}

// Visits the queues in table order and takes at most one message from each, so a busy queue cannot
// hold up the others. The first failure returns at once, and the queues after it wait for a later
// pass.
STATUS CVH_UT_MsgQueues::ProcessClass(WORD wOrderClass) {
    for (WORD i = 0; i < m_wQueueCount; ++i) {
        if (m_Queues[i].wOrderClass != wOrderClass || !m_Queues[i].bActive)
            continue;
        STATUS status = ProcessQ(i);
        if (status != NOERROR && status != ERR_MQ_EMPTY)
            return status;
    }
    return NOERROR;
}

STATUS CVH_UT_MsgQueues::ProcessQ(WORD wIndex) {
    if (wIndex >= m_wQueueCount || !m_pQueues[wIndex])
        return VHERR_MISSING_ARGUMENT;
    const MSGQUEUE_ENTRY& entry = m_Queues[wIndex];
    // The buffer is zeroed so that a handler reading a fixed layout finds zeros, not stack
    // remains, behind a short message.
    BYTE message[VH_MAX_QUEUE_MSG] = {};
    WORD wLength = sizeof(message);
    STATUS status =
        m_pQueues[wIndex]->MQGetStructMsg(entry.dwReadOptions, entry.dwReadTimeout, message, &wLength);
    // A wait that ran out found nothing there either.
    if (status == ERR_MQ_EMPTY || status == ERR_MQ_TIMEOUT)
        return NOERROR;
    if (status != NOERROR)
        return status;
    // The handler's parameters carry no length, so it is stored here before the call. An empty
    // read returns earlier and leaves the previous value standing.
    m_wMessageLength = wLength;
    // A value a handler throws must not leave the task's main loop: it becomes the pass's result.
    try {
        // The message lives on this stack frame, so a handler must copy whatever it wants to keep.
        // DWORD and WORD have separate catch clauses below because C++ does not convert between
        // arithmetic types when matching a thrown value.
        return entry.pHandler(entry.wQueueID, message, entry.dwContext);
    } catch (DWORD dwStatus) {
        return static_cast<STATUS>(dwStatus);
    } catch (WORD wStatus) {
        return wStatus;
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    }
}

// Reads one console line, splits it, finds the command by its keyword and calls its handler with
// the words. An empty queue comes back as ERR_MQ_EMPTY, which Process ignores.
STATUS CVH_UT_MsgQueues::ProcessExternalQ() {
    if (!m_pConsoleQueue)
        return VHERR_MISSING_ARGUMENT;
    STATUS status = m_pConsoleQueue->MQGetMsg(0, 0, &m_strCommandLine);
    if (status != NOERROR)
        return status;

    try {
        CVH_UT_String strKeyword = ParseCommand(m_strCommandLine);
        WORD wIndex = 0;
        // The fallback handler receives the whole line as it was read, keyword included, with
        // VH_TABLE_END in place of a command id.
        if (!FindCommand(strKeyword, &wIndex)) {
            if (m_bInvalidHandlerSet && m_pInvalidHandler != nullptr)
                return m_pInvalidHandler(VH_TABLE_END, &m_strCommandLine, 0);
            // No handler to tell the operator: the line is dropped and the pass goes on.
            vhTrace(CVH_UT_MSGQUEUES, DBG_WARNING, "Unknown Console Command %s",
                    NativeText(m_strCommandLine).c_str());
            return NOERROR;
        }

        const EXTERNAL_CMD& command = m_Commands[wIndex];
        // The keyword is not counted. With a minimum of 1 and a maximum of 2, a line with three
        // words after the keyword gives VHERR_CMD_WORD_COUNT, and the handler is not called.
        if (command.bCheckWords && (m_wWordCount < command.wMinWords || m_wWordCount > command.wMaxWords))
            return VHERR_CMD_WORD_COUNT;
        if (command.pHandler == nullptr) {
            vhTrace(CVH_UT_MSGQUEUES, DBG_WARNING, "Console Command %u Has No Handler",
                    static_cast<unsigned>(command.wCommandID));
            return NOERROR;
        }
        // The handler gets a full-size array of copies but no count. Slots past the last word stay
        // default-constructed, and the array is gone once the handler returns.
        CVH_UT_String words[VH_MAX_CMD_WORDS];
        for (WORD i = 0; i < m_wWordCount; ++i)
            words[i] = *m_pWords[i];
        return command.pHandler(command.wCommandID, words, command.dwContext);
    } catch (DWORD dwStatus) {
        return static_cast<STATUS>(dwStatus);
    } catch (WORD wStatus) {
        return wStatus;
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    }
}

// Commands are identified by message texts, fetched by id on each search. The first match in table
// order wins, so a later command with the same text is never reached. *pwIndex is written only on
// a match.
BOOL CVH_UT_MsgQueues::FindCommand(const CVH_UT_String& strKeyword, WORD* pwIndex) {
    if (pwIndex == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    // A missing keyword text reads as empty and must not match an empty command word.
    if (m_pMessages == nullptr || strKeyword.IsEmpty())
        return FALSE;
    for (WORD i = 0; i < m_wCommandCount; ++i) {
        CVH_UT_String strText = m_pMessages->GetMessage(m_Commands[i].wKeyword);
        if (!strText.IsEmpty() && strText == strKeyword) {
            *pwIndex = i;
            return TRUE;
        }
    }
    return FALSE;
}

// Returns the keyword in upper case and stores the words in m_pWords with their case kept. "scan,
// c:\data , all" gives "SCAN" and the two words "c:\data" and "all".
CVH_UT_String CVH_UT_MsgQueues::ParseCommand(const CVH_UT_String& strLine) {
    // The words of the previous line are freed here, so pointers obtained from GetWord do not
    // survive the next command.
    for (auto& pWord : m_pWords)
        pWord.reset();
    m_wWordCount = 0;

    CVH_UT_String strTrimmed(strLine);
    strTrimmed.Trim(TRUE, TRUE);
    std::u16string rest(strTrimmed.GetWide(), strTrimmed.GetLength());

    SkipSeparators(rest);
    CVH_UT_String strKeyword(TakeToken(rest).c_str());
    strKeyword.MakeUpper();

    // Only blank and comma separate: a tab inside a word belongs to it, quotes mean nothing.
    while (m_wWordCount < VH_MAX_CMD_WORDS) {
        // Skipping comes before the empty test, so trailing separators add no word: after "scan
        // a,," only "," is left, which is skipped, and the loop ends with one word. Words beyond
        // VH_MAX_CMD_WORDS are ignored.
        SkipSeparators(rest);
        if (rest.empty())
            break;
        std::u16string word = TakeToken(rest);
        m_pWords[m_wWordCount].reset(new (std::nothrow) CVH_UT_String(word.c_str()));
        if (!m_pWords[m_wWordCount]) {
            vhTrace(CVH_UT_MSGQUEUES, DBG_ERROR, "Unable To Allocate Memory For New String");
            throw static_cast<DWORD>(VHERR_CMD_WORD_ALLOC);
        }
        // Counted only once the word exists, so GetWord never reaches a slot whose allocation
        // failed.
        ++m_wWordCount;
    }
    return strKeyword;
}

// The pointer still belongs to this object and holds until the next command is parsed or Destroy
// runs. An index past the last word gives nullptr.
const CVH_UT_String* CVH_UT_MsgQueues::GetWord(WORD wIndex) const {
    return wIndex < m_wWordCount ? m_pWords[wIndex].get() : nullptr;
}

// When two entries share an id, the first one is found. ProcessClass works by index instead, so it
// still serves both.
MSGQUEUE_ENTRY* CVH_UT_MsgQueues::FindEntry(WORD wQueueID) {
    for (WORD i = 0; i < m_wQueueCount; ++i)
        if (m_Queues[i].wQueueID == wQueueID)
            return &m_Queues[i];
    return nullptr;
}

const MSGQUEUE_ENTRY* CVH_UT_MsgQueues::FindEntry(WORD wQueueID) const {
    // Casting const away is harmless here, because the lookup changes nothing and the result is
    // handed out as const again.
    return const_cast<CVH_UT_MsgQueues*>(this)->FindEntry(wQueueID);
}

CVH_UT_MessageQ* CVH_UT_MsgQueues::GetMessageQ(WORD wQueueID) {
    MSGQUEUE_ENTRY* pEntry = FindEntry(wQueueID);
    // The distance from the start of m_Queues is the entry's index, and the same index holds its
    // queue object. The caller borrows the pointer, which dies with Destroy or the next
    // Initialise.
    return pEntry ? m_pQueues[pEntry - m_Queues].get() : nullptr;
}

// An unknown id reads the same as a registered queue that is switched off.
BOOL CVH_UT_MsgQueues::IsQueueActive(WORD wQueueID) const {
    const MSGQUEUE_ENTRY* pEntry = FindEntry(wQueueID);
    return pEntry != nullptr && pEntry->bActive;
}

// FALSE means the id is not registered. Activating a queue that is already active returns TRUE and
// changes nothing.
BOOL CVH_UT_MsgQueues::ActivateQueue(WORD wQueueID) {
    MSGQUEUE_ENTRY* pEntry = FindEntry(wQueueID);
    if (pEntry == nullptr)
        return FALSE;
    pEntry->bActive = TRUE;
    return TRUE;
}

// The queue stays open and keeps its place in the table. ProcessClass merely passes over it, so
// its messages are not read by Process until ActivateQueue is called.
BOOL CVH_UT_MsgQueues::DeactivateQueue(WORD wQueueID) {
    MSGQUEUE_ENTRY* pEntry = FindEntry(wQueueID);
    if (pEntry == nullptr)
        return FALSE;
    pEntry->bActive = FALSE;
    return TRUE;
}
