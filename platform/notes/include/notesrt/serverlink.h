// What the stand-in server and the add-in services of the tasks share: queue names, the records on
// those queues, the status-line files and the files of the runtime directory that mark a running
// (or stopping) server.  Every record here crosses a process boundary and keeps its byte layout.
#pragma once
#include "global.h"
#include "mq.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notesrt::serverlink {

// Queues of the running server.
inline constexpr char kConsoleQueue[] = "SERVER$CONSOLE";    // console lines of the tasks
inline constexpr char kCommandQueue[] = "SERVER$COMMAND";    // remote console requests
inline constexpr char kReplyQueuePrefix[] = "SERVER$REPLY$"; // + requester's process id, "$", number
inline constexpr WORD kConsoleQueueQuota = 10000;

// Files under the runtime directory and the data directory.
inline constexpr char kLockFile[] = "nserver.lock";         // write-locked while a server runs
inline constexpr char kShutdownFlagFile[] = "nserver.quit"; // present while the server shuts down
inline constexpr char kStatusDirectory[] = "status";        // one file per status line
inline constexpr char kConsoleLogFile[] = "console.log";    // in the data directory

inline constexpr DWORD kConsoleLineMagic = 0x4C43534E; // "NSCL"
inline constexpr DWORD kCommandMagic = 0x4D43534E;     // "NSCM"
inline constexpr DWORD kReplyMagic = 0x5043534E;       // "NSCP"
inline constexpr DWORD kStatusLineMagic = 0x4C53534E;  // "NSSL"

#pragma pack(push, 1)

// SERVER$CONSOLE: this header, then the line's LMBCS text without terminator.
struct ConsoleLineHeader {
    DWORD magic;
    DWORD processId; // the sender
};
static_assert(sizeof(ConsoleLineHeader) == 8);

// SERVER$COMMAND: this header, then the command's LMBCS text without terminator.
struct CommandHeader {
    DWORD magic;
    DWORD processId;
    char replyQueue[MQ_MAX_NAME + 4]; // terminated; the requester's private queue
};
static_assert(sizeof(CommandHeader) == 112);

// The reply on the requester's queue: this header, then the reply's LMBCS text without terminator.
struct ReplyHeader {
    DWORD magic;
    WORD status;   // NOERROR, or why the command could not be run
    WORD reserved; // 0
};
static_assert(sizeof(ReplyHeader) == 8);

// One status-line file: written whole, replaced by rename.
struct StatusLineRecord {
    DWORD magic;
    DWORD processId;
    uint64_t processStart; // start time of the process (clock ticks after boot): tells a reused id
    uint64_t created;      // nanoseconds since the epoch: orders the lines of "show tasks"
    DWORD lineId;
    DWORD reserved;    // 0
    char taskName[64]; // terminated LMBCS
    char text[512];    // terminated LMBCS
};
static_assert(sizeof(StatusLineRecord) == 608);

#pragma pack(pop)

// The largest text that fits one message after its header.
inline constexpr size_t kMaxConsoleText = MQ_MAX_MSGSIZE - sizeof(ConsoleLineHeader);
inline constexpr size_t kMaxCommandText = MQ_MAX_MSGSIZE - sizeof(CommandHeader);
inline constexpr size_t kMaxReplyText = MQ_MAX_MSGSIZE - sizeof(ReplyHeader);

// The instance of this process (empty strings before NotesInitExtended).
std::string IniPath();
std::string DataDirectory();
std::string RuntimeDirectory();
std::string RuntimeFile(std::string_view name); // <runtime directory>/<name>

// TRUE while some process holds the server lock of this instance.
bool IsServerRunning();
// TRUE while the server of this instance shuts down; the server sets and clears it.
bool IsShutdownRequested();
bool SetShutdownRequested(bool requested);

// The server's hold on its instance: at most one holder per instance, released on destruction (and
// by the system when the holder dies).
class ServerLock {
  public:
    ServerLock() = default;
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;
    ~ServerLock();
    // False when another process holds the lock (or the file cannot be opened: see error()).
    bool Acquire(const std::string& runtimeDirectory);
    int error() const { return error_; } // errno of a failed Acquire
    // The process id the holder wrote into the lock file (0 when unknown).
    static long HolderProcessId(const std::string& runtimeDirectory);

  private:
    int fd_ = -1;
    int error_ = 0;
};

// "YYYY-MM-DD HH:MM:SS  " in local time.
std::string TimeStamp();
// Writes each line of the native text (split at line feeds) with a time stamp to standard output and
// appends it to the console log, each in a single write so that lines never interleave.
void WriteConsoleLines(std::string_view nativeText);

// Length of the longest prefix of an LMBCS text, at most maxBytes, that ends on a character boundary.
size_t LmbcsPrefixLength(std::string_view lmbcs, size_t maxBytes);
// Translations for texts that may exceed a WORD length (translated piecewise).
std::string LmbcsToNative(std::string_view lmbcs);
std::string NativeToLmbcs(std::string_view native);

// Status lines of live processes, oldest first.  Files of processes that are gone are removed.
struct StatusLine {
    DWORD processId;
    std::string taskName; // native
    std::string text;     // native
};
std::vector<StatusLine> ReadStatusLines();
// The status-line file of one line of this process.
std::string StatusLineFile(DWORD processId, DWORD lineId);

// Start time of a process as the system counts it (0 when the process does not exist).
uint64_t ProcessStartTime(DWORD processId);

} // namespace notesrt::serverlink
