// The calling interface of the anti-virus scan engine txscan32: entry points, records, parameter
// ids, callback messages and results, shared by the engine and every caller.
//
// Word size: a field that holds an address is pointer-sized (the header, the entries, the extension
// list and the I/O request are wider than in the 32-bit layout).  The size words keep the values of
// the 32-bit layout (8, 12, 10, 88, 1580): they name the record, the engine checks them.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Parameter list ---------------------------------------------------------------------------
inline constexpr uint16_t AV_PARAMETERS_SIZE = 8;
inline constexpr uint16_t AV_PARAM_SIZE = 12;
inline constexpr uint16_t AV_MAX_PARAMS = 20; // room that callers keep; the engine takes up to 64

struct AV_PARAM {
    uint16_t wSize; // AV_PARAM_SIZE
    uint16_t wId;   // AVP_...
    uint32_t dwLength;
    uintptr_t value; // a number or an address
};
static_assert(sizeof(AV_PARAM) == 16);

struct AV_PARAMETERS {
    uint16_t wSize; // AV_PARAMETERS_SIZE
    uint16_t wCount;
    AV_PARAM* pParams;
};
static_assert(sizeof(AV_PARAMETERS) == 16);

// Parameter ids.  Flags carry length 0 and value 0; 5, 404, 412, 423, 502 and 561 are accepted and
// change nothing in this engine.
enum : uint16_t {
    AVP_SCAN = 5,              // scan the object (given by AVP_IOOBJECT requests)
    AVP_LIST_SIGNATURES = 6,   // report the names of signatures (message 1048), of AVP_SIGNATURE_TYPE
    AVP_CALLBACK = 100,        // AV_CALLBACK
    AVP_USER_VALUE = 101,      // handed back as the second field of AV_CALLBACKRECORD
    AVP_ENGINE_DIR = 103,      // the engine directory, native text of dwLength bytes (no terminator needed)
    AVP_DATABASE_DIR = 104,    // initialisation: another directory of optional outside databases, as 103
    AVP_SIGNATURE_TYPE = 200,  // which signature files AVP_LIST_SIGNATURES lists (3: the extra files)
    AVP_IOOBJECT = 205,        // the caller's I/O object; the first field of AV_CALLBACKRECORD
    AVP_REPAIR = 300,          // repair what can be repaired
    AVP_FILE_HEURISTICS = 400, // report suspicious files (type 4)
    AVP_MACRO_HEURISTICS = 401,
    AVP_SCAN_ARCHIVES = 403, // look inside zip archives
    AVP_SCAN_COMPRESSED = 404,
    AVP_NO_INFO = 412,
    AVP_DELETE_MACROS = 426,
    AVP_SCAN_ALL_FILES = 423,
    AVP_REPORT_ALL = 502,
    AVP_NO_JOKES = 524,            // with AVP_SUSPICIOUS_PROGRAMS: leave joke programs out
    AVP_FIND_MACROS = 552,         // report macros (message 1051)
    AVP_SUSPICIOUS_PROGRAMS = 560, // report suspicious and joke programs
    AVP_REPORT_DAMAGED = 561,
    AVP_LANGUAGE = 0x235, // EngineLanguageRecord*
    // Limits of the unpacking, given at initialisation (a value of 0 keeps the default).
    AVP_MAX_DEPTH = 610,   // nesting levels opened below the object (default 16)
    AVP_MAX_BYTES = 611,   // bytes unpacked per object, all members together (default 256 MiB)
    AVP_MAX_MEMBERS = 612, // members opened per object (default 10000)
    AVP_MAX_SECONDS = 613, // seconds spent unpacking one object (default 120)
    // Limits of each member (and each compressed stream's content) on its own: a member past one is
    // reported as not scanned and the members after it are still read.
    AVP_MAX_MEMBER_BYTES = 614,   // bytes unpacked from one member (default 64 MiB)
    AVP_MAX_RATIO = 615,          // unpacked bytes per packed byte, once 8 MiB are out (default 250)
    AVP_MAX_MEMBER_SECONDS = 616, // seconds spent unpacking one member (default 30)
};

// ---- Initialisation --------------------------------------------------------------------------
inline constexpr uint16_t ENGINE_LANGUAGE_SIZE = 10;
inline constexpr uint16_t ENGINE_LANGUAGE_MAGIC = 10203;

#pragma pack(push, 1)
struct EngineLanguageRecord {
    uint16_t wSize;  // ENGINE_LANGUAGE_SIZE
    uint16_t wMagic; // ENGINE_LANGUAGE_MAGIC
    uint16_t wLanguage;
    uint16_t wCondition1; // the main signature file (ENGINE_COND_...)
    uint16_t wCondition2; // the extra signature files
};
static_assert(sizeof(EngineLanguageRecord) == 10);
#pragma pack(pop)

// Condition words, set by _AVInitialise.
enum : uint16_t {
    ENGINE_COND_OK = 0,
    ENGINE_COND_WARN = 1,   // main: older than 30 days; extra: more extra files than records, some left out
    ENGINE_COND_OLD = 2,    // main: older than 90 days; extra: a file for another DAT version, left out
    ENGINE_COND_FAILED = 3, // missing or damaged: initialisation fails with AVERR_SIGNATURES
};

inline constexpr uint16_t ENGINE_INIT_RESULT_SIZE = 1580;
inline constexpr int ENGINE_SIGFILE_RECORDS = 4;
inline constexpr size_t ENGINE_SIGFILE_RECORD_SIZE = 374;
inline constexpr uint16_t ENGINE_SIGFILE_MAIN = 1;
inline constexpr uint16_t ENGINE_SIGFILE_EXTRA = 3;

#pragma pack(push, 1)
// The head of signature-file record i, at offset 384 + 374 i of the result.  Records are 374 bytes
// apart; the last one ends where the DAT version begins, so only this head is laid down here.
struct EngineSigFileRecord {
    uint16_t reserved;
    uint16_t wRepairable; // offset 386 + 374 i: signatures the engine can repair
    uint16_t wOther;      // offset 388 + 374 i: all other signatures
    uint16_t wType;       // offset 390 + 374 i: ENGINE_SIGFILE_MAIN, ENGINE_SIGFILE_EXTRA, 0 unused
};

struct EngineInitResult {
    uint16_t wSize; // ENGINE_INIT_RESULT_SIZE, set by the caller
    uint16_t reserved0;
    uint32_t dwHandle; // offset 4
    uint32_t reserved1;
    uint32_t dwRevision; // offset 12: major << 16 | minor
    uint8_t reserved2[368];
    uint8_t sigFileArea[1516 - 384]; // offset 384: the signature-file records (SigFile below)
    uint32_t dwDatVersion;           // offset 1516
    char szEngineVersion[36];        // offset 1520
    uint32_t dwSignatureCount;       // offset 1556
    uint8_t reserved4[16];
    uint32_t dwExtensionListSize; // offset 1576: bytes of the entries of the extension list

    EngineSigFileRecord* SigFile(int i) {
        return reinterpret_cast<EngineSigFileRecord*>(sigFileArea + ENGINE_SIGFILE_RECORD_SIZE * i);
    }
    const EngineSigFileRecord* SigFile(int i) const {
        return reinterpret_cast<const EngineSigFileRecord*>(sigFileArea + ENGINE_SIGFILE_RECORD_SIZE * i);
    }
};
static_assert(sizeof(EngineInitResult) == ENGINE_INIT_RESULT_SIZE);
static_assert(offsetof(EngineInitResult, sigFileArea) + 2 == 386);
static_assert(offsetof(EngineInitResult, sigFileArea) + 3 * ENGINE_SIGFILE_RECORD_SIZE +
                  sizeof(EngineSigFileRecord) <=
              offsetof(EngineInitResult, dwDatVersion));
static_assert(offsetof(EngineInitResult, dwDatVersion) == 1516);
static_assert(offsetof(EngineInitResult, szEngineVersion) == 1520);
static_assert(offsetof(EngineInitResult, dwSignatureCount) == 1556);
static_assert(offsetof(EngineInitResult, dwExtensionListSize) == 1576);
#pragma pack(pop)

// ---- Extension list ---------------------------------------------------------------------------
inline constexpr size_t ENGINE_EXTENSION_ENTRY_SIZE = 8;
struct EngineExtensionEntry {
    char szExtension[ENGINE_EXTENSION_ENTRY_SIZE];
};
// The buffer is sizeof(EngineExtensionList) + dwExtensionListSize bytes; the engine puts the entries
// right after the header.
struct EngineExtensionList {
    uint16_t wCount;
    EngineExtensionEntry* pEntries;
};
static_assert(sizeof(EngineExtensionList) == 16);

// ---- Scan -------------------------------------------------------------------------------------
inline constexpr uint16_t AV_SCANRESULT_SIZE = 88;
#pragma pack(push, 1)
struct AV_SCANRESULT {
    uint16_t wSize; // AV_SCANRESULT_SIZE, set by the caller
    uint16_t reserved0;
    uint32_t dwObjects;    // objects scanned (the object and its archive members)
    uint32_t dwInfected;   // detections reported
    uint32_t dwRepaired;   // detections repaired
    uint32_t dwNotScanned; // objects reported as not scanned
    uint8_t reserved[68];
};
static_assert(sizeof(AV_SCANRESULT) == AV_SCANRESULT_SIZE);

inline constexpr size_t AV_INFECTION_NAME_SIZE = 64;
struct AV_INFECTION {
    uint16_t wSize;
    uint16_t wType;    // offset 2: AV_INFTYPE_...
    uint16_t wVariant; // offset 4: 9 for a damaged object
    uint16_t reserved;
    char szName[AV_INFECTION_NAME_SIZE]; // offset 8
};
static_assert(offsetof(AV_INFECTION, szName) == 8);
#pragma pack(pop)

enum : uint16_t {
    AV_INFTYPE_NONE = 0,
    AV_INFTYPE_VIRUS = 1,
    AV_INFTYPE_PROGRAM = 2,    // a harmful program (not self-replicating)
    AV_INFTYPE_TEST = 3,       // the anti-virus test file
    AV_INFTYPE_SUSPICIOUS = 4, // found by heuristics, suspicious or joke program
    AV_INFTYPE_REMNANT = 5,    // inactive remains: information only
};
inline constexpr uint16_t AV_VARIANT_DAMAGED = 9;

// Reasons of message 1044 (low word of the second parameter).
enum : uint16_t {
    AV_SCANERR_UNSUPPORTED = 2, // a compression method the engine cannot undo
    AV_SCANERR_ENCRYPTED = 3,
    AV_SCANERR_TOO_DEEP = 12, // a member left unread at the depth limit
    AV_SCANERR_EMPTY = 13,    // information only
    AV_SCANERR_CORRUPT = 14,  // an archive or member that does not decode
    AV_SCANERR_TRUNCATED = 18,
    AV_SCANERR_LIMIT = 19, // a size, member-count or time limit left part of the object unread
};

// ---- Callback ---------------------------------------------------------------------------------
// The record whose address is the callback's first argument.
struct AV_CALLBACKRECORD {
    uintptr_t ioObject;  // value of AVP_IOOBJECT
    uintptr_t userValue; // value of AVP_USER_VALUE
};

// (record, message, first parameter, second parameter: a number or an address) -> answer.
typedef uint32_t (*AV_CALLBACK)(void* pRecord, uint16_t wMessage, uint32_t dwParam1, uintptr_t param2);

// Messages.  Questions are answered 1 (stop / skip) or 0 (go on); all others are answered 0.
enum : uint16_t {
    AVM_ERROR = 1025,           // second: const char* text
    AVM_BAD_PARAMETER = 1026,   // first: index of the entry
    AVM_INNER_QUESTION = 1031,  // about to open the inner object last named by 1041: 1 skips it
    AVM_REPAIR_QUESTION = 1032, // about to repair: 1 leaves it unrepaired
    AVM_STOP_QUESTION = 1033,   // 1 abandons the object
    AVM_DB_PASS = 1035,
    AVM_SCAN_PASS = 1036,   // second: pass number (2 after a repair)
    AVM_OBJECT_NAME = 1041, // second: const char* path of the object about to be scanned
    AVM_OBJECT_SIZE = 1042, // second: size
    AVM_OBJECT_OPENED = 1043,
    AVM_NOT_SCANNED = 1044,    // second: AV_SCANERR_...
    AVM_INFECTED = 1045,       // second: AV_INFECTION*
    AVM_NOT_REPAIRED = 1046,   // second: AV_SCANERR_... or 0
    AVM_REPAIRED = 1047,       // second: AV_INFECTION*
    AVM_SIGNATURE_NAME = 1048, // first: 0; second: const char* name
    AVM_CLOSED = 1049,
    AVM_IO = 1050,     // second: AV_IOREQUEST*
    AVM_MACROS = 1051, // the object holds macros
    AVM_MACROS_DELETED = 1057,
    AVM_DATABASE_LOADED = 1060, // initialisation: second: const char* name of an outside database loaded
};

// ---- Object I/O (message 1050) -----------------------------------------------------------------
struct AV_IOREQUEST {
    uint16_t wSize;
    uint16_t wCode; // offset 2: AVIO_...
    uint32_t reserved;
    uintptr_t value; // offset 8: input count, offset, size (signed distance in the low 32 bits) or
                     // output-buffer address; the result on return
    void* pBuffer;   // offset 16: the data of a read or write
};
static_assert(offsetof(AV_IOREQUEST, value) == 8 && offsetof(AV_IOREQUEST, pBuffer) == 16);

enum : uint16_t {
    AVIO_NEGATE = 1,
    AVIO_FILE_NAME = 2, // value: char buffer of AVIO_NAME_SIZE bytes
    AVIO_FULL_NAME = 3,
    AVIO_SIZE = 4,
    AVIO_OPEN = 7,
    AVIO_OPEN_RW = 8,
    AVIO_CLOSE = 10,
    AVIO_READ = 11,
    AVIO_WRITE = 12,
    AVIO_SET_SIZE = 13,
    AVIO_EMPTY = 14,
    AVIO_SEEK_SET = 16,
    AVIO_SEEK_CUR = 17,
    AVIO_SEEK_END = 18,
    AVIO_POSITION = 19,
    AVIO_AT_END = 23,
    AVIO_EXTENSION = 24,
};
// The buffer of AVIO_FILE_NAME, AVIO_FULL_NAME and AVIO_EXTENSION: the caller writes at most this
// many bytes, the terminator included.
inline constexpr size_t AVIO_NAME_SIZE = 4096;

// ---- Results ----------------------------------------------------------------------------------
enum : uint16_t {
    AVERR_OK = 0,
    AVERR_PARAMETER = 1, // a malformed parameter list or record
    AVERR_HANDLE = 2,    // not an engine handle
    AVERR_NO_OBJECT = 3, // a scan without callback or I/O object
    AVERR_IO = 4,        // the object cannot be opened or read
    AVERR_MEMORY = 5,
    AVERR_STOPPED = 9,     // the caller stopped the scan: the object counts as scanned
    AVERR_SIGNATURES = 12, // initialisation: the condition words tell what failed
};

// ---- Entry points -----------------------------------------------------------------------------
uint16_t _AVInitialise(AV_PARAMETERS* pParameters, EngineInitResult* pResult);
uint16_t _AVScanObject(void* hEngine, AV_PARAMETERS* pParameters, AV_SCANRESULT* pResult);
uint16_t _AVClose(void* hEngine);
// The extensions of the engine initialised last (while any engine is open).
uint16_t RetrieveSingleExtensionList(EngineExtensionList* pList);

typedef uint16_t (*AV_INITIALISE_FN)(AV_PARAMETERS*, EngineInitResult*);
typedef uint16_t (*AV_SCANOBJECT_FN)(void*, AV_PARAMETERS*, AV_SCANRESULT*);
typedef uint16_t (*AV_CLOSE_FN)(void*);
typedef uint16_t (*AV_EXTENSIONLIST_FN)(EngineExtensionList*);

} // extern "C"
