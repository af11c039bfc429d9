// The configuration request slot file "CM": its header and request entries as every process of the
// server sees them, the request and reply codes, and the task status values of the entries.
#pragma once
#include <cstddef>
#include "notesrt/global.h"
#include "base/ipc/CVH_UT_SharedMemoryFile.h"

inline constexpr WORD MAX_NUM_SLOTS = 500;
inline constexpr const char CM_SLOTFILE_NAME[] = "CM";
inline constexpr const char CM_SLOTFILE_MUTEX[] = "SL";

// Requests answered with a block or a status.
inline constexpr WORD CMREQ_CONFIG_BY_NOTEID = 0x10A;
inline constexpr WORD CMREQ_CONFIG_BY_DBPATH = 0x10B;
inline constexpr WORD CMREQ_SERVER_CONFIG = 0x10C;
inline constexpr WORD CMREQ_EMAIL_CONFIG = 0x10D;
inline constexpr WORD CMREQ_ALERT_CONFIG = 0x10E;
inline constexpr WORD CMREQ_CONFIG_BY_UNID = 0x10F;
inline constexpr WORD CMREQ_AU_CONFIG = 0x110;
inline constexpr WORD CMREQ_SPAM_SERVER_CONFIG = 0x111;
// Replies.
inline constexpr WORD CMREPLY_DONE = 0x114;
inline constexpr WORD CMREPLY_FAILED = 0x115;
// Requests without a reply: the manager takes them and sets the code to 0.
inline constexpr WORD CMREQ_OA_RESCAN_TO_OD = 0x11E;   // +0 TIMEDATE end of the window
inline constexpr WORD CMREQ_SET_OA_CLEAN_DATE = 0x11F; // +0 TIMEDATE
inline constexpr WORD CMREQ_SET_OD_SCAN_START = 0x12A; // +0 TIMEDATE start, +8 DWORD note id
inline constexpr WORD CMREQ_SET_ENGINE_VERSION = 0x134;
inline constexpr WORD CMREQ_SET_DAT_VERSION = 0x135;
inline constexpr WORD CMREQ_SET_EXTRADAT_COUNT = 0x136;
inline constexpr WORD CMREQ_SET_EXTRADAT_LIST = 0x137;
// A request its client gave up while the entry may still be linked in the queue.  The manager
// unlinks the entry as usual, finds this code, sets it to 0 and serves nothing (a share it had
// already counted for the reply it goes back); the client's next request waits for that 0 before
// it links the entry again, so the queue behind the entry stays whole.  The code given up stays in
// the last word of the parameter area, so that a manager that had not taken the request yet frees
// the block a path request carried.
inline constexpr WORD CMREQ_ABANDONED = 0x1FF;
inline constexpr DWORD CM_ABANDONED_CODE_OFFSET = 22; // within the parameter area

// Task status word of an entry.
inline constexpr WORD TASK_STATUS_STOPPED = 0x6D0; // free
inline constexpr WORD TASK_STATUS_LOGGED_ON = 0;
inline constexpr WORD TASK_STATUS_RUNNING = 0x6D1;
inline constexpr WORD TASK_STATUS_PAUSED = 0x6D2;

#pragma pack(push, 1)
struct ConfigSlotFileHeader {
    // Each written by its own task without the mutex: 1 while that task runs.
    DWORD dwOnAccessRunning;
    DWORD dwOnDemandRunning;
    DWORD dwUpdateRunning;
    DWORD dwReporterRunning;
    DWORD dwReserved10;
    BYTE bReady;    // 1 once the manager serves
    BYTE bStopping; // 1 while the manager stops
    // 1 when the manager loaded the on-access task itself; that task clears it.
    BYTE bOnAccessLoadPending;
    BYTE reserved23;
    TIMEDATE StartTime;
    BYTE reserved32[2];
    WORD wNumSlots;  // 500
    WORD wQueueHead; // 1-based entry number, 0 when empty
    WORD wQueueTail;
    // Raised by the manager after each configuration change it brought into its index: an answer a
    // client keeps holds while this and StartTime stay as they were.
    DWORD dwConfigChanges;
    BYTE reserved44[4];
};
struct ConfigRequestSlot {
    WORD wTaskStatus;
    WORD wNextIndex;
    WORD wCode;
    BYTE params[24];
};
struct ConfigSlotFile {
    ConfigSlotFileHeader header;
    ConfigRequestSlot slots[MAX_NUM_SLOTS];
};
#pragma pack(pop)
static_assert(sizeof(ConfigSlotFileHeader) == 48, "the slot file is shared by every task");
static_assert(sizeof(ConfigRequestSlot) == 30, "the slot file is shared by every task");
static_assert(sizeof(ConfigSlotFile) == 15048, "the slot file is shared by every task");
static_assert(offsetof(ConfigSlotFileHeader, dwOnDemandRunning) == 4 &&
              offsetof(ConfigSlotFileHeader, dwReporterRunning) == 12 &&
              offsetof(ConfigSlotFileHeader, bReady) == 20 &&
              offsetof(ConfigSlotFileHeader, bOnAccessLoadPending) == 22 &&
              offsetof(ConfigSlotFileHeader, StartTime) == 24 &&
              offsetof(ConfigSlotFileHeader, wNumSlots) == 34 &&
              offsetof(ConfigSlotFileHeader, wQueueHead) == 36 &&
              offsetof(ConfigSlotFileHeader, dwConfigChanges) == 40);

// The change count, read and raised across processes (a 4-aligned word of the mapped view).
inline DWORD CM_ConfigChanges(const ConfigSlotFileHeader& header) {
    return __atomic_load_n(reinterpret_cast<const DWORD*>(reinterpret_cast<const BYTE*>(&header) +
                                                          offsetof(ConfigSlotFileHeader, dwConfigChanges)),
                           __ATOMIC_ACQUIRE);
}
inline void CM_AnnounceConfigChange(ConfigSlotFileHeader& header) {
    __atomic_add_fetch(reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(&header) +
                                                offsetof(ConfigSlotFileHeader, dwConfigChanges)),
                       1, __ATOMIC_RELEASE);
}

// The slot file as a task opens it: the named block "CM", whose view the request client uses.
class CVH_CM_SlotFile : public CVH_UT_SharedMemoryFile {
  public:
    // Creates or opens "CM" (zero-filled for its first user); the shared memory status on failure.
    // *pbFirst, when given, tells whether this call created it.
    STATUS Open(BOOL* pbFirst = nullptr);
    ConfigSlotFile* GetView() const { return m_pView; }

  private:
    ConfigSlotFile* m_pView = nullptr;
};
