// The trace facility: records on the queue KVG$MQ_DBG_PRV for the debug viewer, off unless notes.ini
// turns it on (VHX_DEBUG, or the viewer task VHXLDI in ServerTasks).
#pragma once
#include "notesrt/global.h"

inline constexpr const char VHX_DEBUG_QUEUE_NAME[] = "KVG$MQ_DBG_PRV";
inline constexpr WORD VHX_DEBUG_TEXT_SIZE = 1024;
inline constexpr WORD VHX_DEBUG_PRIORITY = 0xFFFF;

// Trace program numbers.
inline constexpr WORD TRACE_PROG_OA = 0;   // On-Access
inline constexpr WORD TRACE_PROG_OD = 1;   // On-Demand
inline constexpr WORD TRACE_PROG_AU = 2;   // Auto Update
inline constexpr WORD TRACE_PROG_CM = 3;   // Config Manager
inline constexpr WORD TRACE_PROG_HK = 4;   // Hook: complaints go to standard output
inline constexpr WORD TRACE_PROG_NS = 5;   // Notes Scanner
inline constexpr WORD TRACE_PROG_RP = 6;   // Reporter
inline constexpr WORD TRACE_PROG_ALL = 7;  // All
inline constexpr WORD TRACE_PROG_NONE = 8; // None: tracing off

// Levels.
inline constexpr WORD DBG_NONE = 0;
inline constexpr WORD DBG_ERROR = 1; // "Error : %s"
inline constexpr WORD DBG_SUCCESS = 2;
inline constexpr WORD DBG_WARNING = 3;
inline constexpr WORD DBG_IN = 4;  // "Entering %s"
inline constexpr WORD DBG_OUT = 5; // "Exiting %s"
inline constexpr WORD DBG_GENERAL = 6;
inline constexpr WORD DBG_MSG_QUEUE = 7;
inline constexpr WORD DBG_INFO = 8;
inline constexpr WORD HOOK_UPDATE = 9;
inline constexpr WORD HOOK_OPEN = 10;
inline constexpr WORD DBG_CTOR = 11; // "In %s Constructor"
inline constexpr WORD DBG_DTOR = 12; // "In %s Destructor"
inline constexpr WORD DBG_VHERR = 13;
inline constexpr WORD DBG_SCAN = 14;
inline constexpr WORD DBG_ENGINE = 15;
inline constexpr WORD DBG_ENGINE_CALLBACK = 16;
inline constexpr WORD DBG_LOTUSSCRIPT = 17;
inline constexpr WORD DBG_SOURCECODE = 18;
inline constexpr WORD DBG_MAIL = 19;
inline constexpr WORD DBG_LEVEL_ALL = 20; // "ALL" in the table

// Categories: one per class or component.
inline constexpr WORD CVH_STRING = 0;
inline constexpr WORD CVH_UT_CACHE = 1;
inline constexpr WORD CVH_UT_EXCEPTION = 2;
inline constexpr WORD CVH_UT_ITEM = 3;
inline constexpr WORD CVH_UT_ITEMBASE = 4;
inline constexpr WORD CVH_UT_MESSAGES = 5;
inline constexpr WORD CVH_UT_MSGSTRING = 6;
inline constexpr WORD CVH_UT_NAMES = 7;
inline constexpr WORD CVH_UT_NOTE = 8;
inline constexpr WORD CVH_UT_STRING = 9;
inline constexpr WORD CVH_UT_CORVANE = 10;
inline constexpr WORD CVH_UT_DB = 11;
inline constexpr WORD CVH_UT_MESSAGEQ = 12;
inline constexpr WORD CVH_UT_SESSION = 13;
inline constexpr WORD CVH_UT_VIEWFOLDER = 14;
inline constexpr WORD CVH_UT_DIRECTORY = 15;
inline constexpr WORD CVH_UT_REPORTING = 16;
inline constexpr WORD CVH_UT_DIRECTORYPARSE = 17;
inline constexpr WORD CVH_UT_MSGQUEUES = 18;
inline constexpr WORD CVH_UT_PROFILEDOC = 19;
inline constexpr WORD CVH_UT_MAILMESSAGE = 20;
inline constexpr WORD CVH_NS_CONTENTMSG = 21;
inline constexpr WORD CVH_NS_SCANDATA = 22;
inline constexpr WORD CVH_NS_SCANSESSION = 23;
inline constexpr WORD CVH_NS_COMMON = 24;
inline constexpr WORD CVH_NS_DOCSIEVECALLBACK = 25;
inline constexpr WORD CVH_CM_CONFIG = 26;
inline constexpr WORD CVH_CM_ITEM = 27;
inline constexpr WORD CVH_CM_AUINTERFACE = 28;
inline constexpr WORD CVH_CM_DOCMAN = 29;
inline constexpr WORD CVH_CM_INTERFACE = 30;
inline constexpr WORD CVH_CM_LOCALCACHE = 31;
inline constexpr WORD CVH_CM_LOCCONFIG = 32;
inline constexpr WORD CVH_CM_OAINTERFACE = 33;
inline constexpr WORD CVH_CM_ODINTERFACE = 34;
inline constexpr WORD CVH_CM_SCHEDULER = 35;
inline constexpr WORD CVH_CM_DIAGNOSTICS = 36;
inline constexpr WORD VHXCONFIG = 37;
inline constexpr WORD CM_TEST = 38;
inline constexpr WORD CVH_OA_CONFIGTABLE = 39;
inline constexpr WORD CVH_OA_DBHANDLETABLE = 40;
inline constexpr WORD CVH_OA_MSGQUEUES = 41;
inline constexpr WORD CVH_OA_PROCESSNOTE = 42;
inline constexpr WORD CVH_OA_CALLBACK = 43;
inline constexpr WORD CVH_OA_CMDS = 44;
inline constexpr WORD VHXOASCAN = 45;
inline constexpr WORD CVH_OD_MSGQUEUES = 46;
inline constexpr WORD CVH_OD_SCAN = 47;
inline constexpr WORD CVH_OD_CMDS = 48;
inline constexpr WORD CVH_OD_SCHEDULENOTE = 49;
inline constexpr WORD VHXODSCAN = 50;
inline constexpr WORD VH_HK_HOOKS = 51;
inline constexpr WORD VHXUPDATE = 52;
inline constexpr WORD VHXREPORTER = 53;
inline constexpr WORD DBG_CATEGORY_ALL = 54; // "ALL" in the table

// One trace record as it travels on the queue.
#pragma pack(push, 1)
struct VHX_DEBUG_RECORD {
    DWORD dwProgram; // trace program number of the sender
    WORD wCategory;
    WORD wLevel;
    char szText[VHX_DEBUG_TEXT_SIZE]; // terminated, at most 1023 characters
};
#pragma pack(pop)
static_assert(sizeof(VHX_DEBUG_RECORD) == 1032);

// The tables, each ended by an entry without a name.
struct VHX_DEBUG_NAME {
    const char* pszName;
    WORD wValue;
};
struct VHX_DEBUG_PROGRAM {
    const char* pszLongName;
    const char* pszShortName;
    WORD wValue;
};
extern const VHX_DEBUG_NAME vhDebugLevels[];
extern const VHX_DEBUG_PROGRAM vhDebugPrograms[];
extern const VHX_DEBUG_NAME vhDebugCategories[];

// Registers the process's trace program; returns the program in force (8 when tracing stays off).
DWORD RegisterDebug(WORD wProgram);
void UnRegisterDebug();
// Traces one record; returns the number of characters of the caller's text (at most 1023), 0 when
// tracing is off.
int vhTrace(WORD wCategory, WORD wLevel, const char* pszFormat, ...) __attribute__((format(printf, 3, 4)));

// The registered trace program (TRACE_PROG_NONE while tracing is off), for code that traces on its own.
DWORD vhGetTraceProgram();
BOOL vhIsTraceOn();
