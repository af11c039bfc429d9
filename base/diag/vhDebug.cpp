// The trace facility: registration against notes.ini and the trace queue, and one record per trace.
#include "vhDebug.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "notesrt/addin.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/osenv.h"

namespace {

// Holds one registration for the process, a program number and a queue handle, and turns each
// trace call into a fixed-size record on that queue. RegisterDebug consults notes.ini, opens or
// creates the queue and then stores both values. vhTrace reads them, formats the text, adds the
// words of the level and puts the record; UnRegisterDebug clears them and closes the handle.
// Trouble is reported through Complain and does not change the character count vhTrace returns for
// a formatted text.
std::atomic<DWORD> g_dwTraceProgram{TRACE_PROG_NONE};
std::atomic<MQHANDLE> g_hTraceQueue{NULLHANDLE};

// Upper case, because ViewerTaskConfigured raises each task name before it compares.
constexpr char kViewerTask[] = "VHXLDI";

// The facility's own complaints: the hook runs inside other processes and writes to standard output,
// every other program to the server console.
void Complain(DWORD dwProgram, const char* pszText) {
    if (dwProgram == TRACE_PROG_HK) {
        std::fputs(pszText, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } else {
        // The text is passed as an argument, so a percent sign in it would not be taken as a
        // format.
        AddInLogMessageText("%s", NOERROR, pszText);
    }
}

// TRUE when notes.ini ServerTasks names the debug viewer task.
bool ViewerTaskConfigured() {
    char tasks[MAXENVVALUE + 1] = {0};
    if (!OSGetEnvironmentString("ServerTasks", tasks, MAXENVVALUE))
        return false;
    // Ends the text even when the value fills the whole length; the array has one byte more for
    // this.
    tasks[MAXENVVALUE] = 0;
    char* pSave = nullptr;
    // strtok_r writes into the local copy and skips runs of separators: "Router, vhxldi" gives
    // "Router" and "vhxldi", with no empty word between.
    for (char* pWord = strtok_r(tasks, " ,\t\n", &pSave); pWord != nullptr;
         pWord = strtok_r(nullptr, " ,\t\n", &pSave)) {
        for (char* p = pWord; *p != 0; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = char(*p - 'a' + 'A');
        if (std::strcmp(pWord, kViewerTask) == 0)
            return true;
    }
    return false;
}

// Opens the trace queue, creating it when it does not exist yet.
bool OpenTraceQueue(DWORD dwProgram, MQHANDLE* phQueue) {
    STATUS status = MQOpen(VHX_DEBUG_QUEUE_NAME, 0, phQueue);
    // Only a missing queue leads to creation; another failure of the open goes straight to the
    // complaint below.
    if (ERR(status) == ERR_MQ_NOSUCH) {
        status = MQCreate(VHX_DEBUG_QUEUE_NAME, 0, 0);
        // Another process may have created it meanwhile.
        if (status != NOERROR && ERR(status) != ERR_MQ_EXISTS) {
            Complain(dwProgram, "KVG Debug Error : RegisterDebug() - Could Not Create Debug Message Queue.");
            return false;
        }
        // MQCreate hands back no handle, so the queue is opened again, whether this process or
        // another created it.
        status = MQOpen(VHX_DEBUG_QUEUE_NAME, 0, phQueue);
    }
    if (status != NOERROR) {
        Complain(dwProgram, "KVG Debug Error : RegisterDebug() - Could Not Open Debug Message Queue.");
        return false;
    }
    return true;
}

// Null means that the text goes out as it is. The other results serve as printf formats with the
// text as sole argument, so each needs exactly one %s.
const char* LevelFormat(WORD wLevel) {
    switch (wLevel) {
    case DBG_ERROR:
        return "Error : %s";
    case DBG_IN:
        return "Entering %s";
    case DBG_OUT:
        return "Exiting %s";
    case DBG_CTOR:
        return "In %s Constructor";
    case DBG_DTOR:
        return "In %s Destructor";
    default:
        return nullptr;
    }
}

} // namespace

DWORD RegisterDebug(WORD wProgram) {
    DWORD dwCurrent = g_dwTraceProgram.load();
    if (dwCurrent != TRACE_PROG_NONE || g_hTraceQueue.load() != NULLHANDLE) {
        // The complaint goes to standard output when either the new or the registered program is
        // the hook.
        Complain(wProgram == TRACE_PROG_HK ? TRACE_PROG_HK : dwCurrent,
                 "VHX Debug : RegisterDebug after RegisterDebug");
        return wProgram;
    }
    // VHX_DEBUG "0" does not veto the viewer task; ServerTasks is looked at whenever the number is
    // 0 or absent.
    if (OSGetEnvironmentLong("VHX_DEBUG") == 0 && !ViewerTaskConfigured())
        return TRACE_PROG_NONE;
    MQHANDLE hQueue = NULLHANDLE;
    if (!OpenTraceQueue(wProgram, &hQueue))
        return TRACE_PROG_NONE;
    // Stored before the program, because vhTrace asks for the program first and complains when it
    // finds one without a handle.
    g_hTraceQueue.store(hQueue);
    g_dwTraceProgram.store(wProgram);
    return wProgram;
}

void UnRegisterDebug() {
    // The exchange gives the handle to one caller alone, so two calls cannot both close it.
    MQHANDLE hQueue = g_hTraceQueue.exchange(NULLHANDLE);
    g_dwTraceProgram.store(TRACE_PROG_NONE);
    if (hQueue != NULLHANDLE)
        MQClose(hQueue, 0);
}

int vhTrace(WORD wCategory, WORD wLevel, const char* pszFormat, ...) {
    DWORD dwProgram = g_dwTraceProgram.load(std::memory_order_relaxed);
    if (dwProgram == TRACE_PROG_NONE)
        return 0;
    MQHANDLE hQueue = g_hTraceQueue.load(std::memory_order_relaxed);
    if (hQueue == NULLHANDLE) {
        Complain(dwProgram, "VHX Debug : vhTrace after UnRegisterDebug");
        return 0;
    }

    char text[VHX_DEBUG_TEXT_SIZE] = {0};
    int count = 0;
    if (pszFormat != nullptr) {
        va_list args;
        va_start(args, pszFormat);
        // Returns the full length even when the text was cut: 2000 characters give 2000 here, and
        // the clamp below makes it 1023.
        count = std::vsnprintf(text, sizeof(text), pszFormat, args);
        va_end(args);
        // A formatting failure still sends a record, with empty text; a null format does the same.
        if (count < 0) {
            text[0] = 0;
            count = 0;
        } else if (count > VHX_DEBUG_TEXT_SIZE - 1) {
            count = VHX_DEBUG_TEXT_SIZE - 1;
        }
    }

    VHX_DEBUG_RECORD record;
    // The whole record travels, so the bytes behind a short text must not be left over from the
    // stack.
    std::memset(&record, 0, sizeof(record));
    record.dwProgram = dwProgram;
    record.wCategory = wCategory;
    record.wLevel = wLevel;
    if (const char* pszLevelFormat = LevelFormat(wLevel))
        std::snprintf(record.szText, sizeof(record.szText), pszLevelFormat, text);
    else
        std::memcpy(record.szText, text, sizeof(record.szText));

    // Sends all 1032 bytes whatever the text length, the size the reader checks for.
    STATUS status =
        MQPut(hQueue, VHX_DEBUG_PRIORITY, reinterpret_cast<const char*>(&record), sizeof(record), 0);
    if (ERR(status) == ERR_MQ_EMPTY)
        Complain(dwProgram, "VHX Debug : ERR_MQ_EMPTY");
    else if (ERR(status) == ERR_MQ_EXCEEDED_QUOTA)
        Complain(dwProgram, "VHX Debug : ERR_MQ_EXCEEDED_QUOTA");
    return count;
}

DWORD vhGetTraceProgram() {
    return g_dwTraceProgram.load(std::memory_order_relaxed);
}

BOOL vhIsTraceOn() {
    return vhGetTraceProgram() != TRACE_PROG_NONE ? TRUE : FALSE;
}
