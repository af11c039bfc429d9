// What the configuration manager answered for a database (or for mail) and an activity, kept in the
// hook's process so that an opening or a save asks it once, not every time.  Every answer kept holds
// while the manager's start time and change count stay as they were when it was asked for.
#pragma once
#include <mutex>
#include <string>
#include <unordered_map>
#include "notesrt/global.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"

struct EMScanDecision {
    BOOL bScan = FALSE;
    NOTEID ConfigNoteID = 0;
    BOOL bScanAll = FALSE;
};

class CVH_EM_ScanDecisions {
  public:
    struct Stamp {
        TIMEDATE StartTime{};
        DWORD dwChanges = 0;
    };
    // Read before the question is put, so that a change announced meanwhile is never missed.
    static Stamp StampOf(const ConfigSlotFileHeader& header);
    // Kinds 1 and 2 ask for the mail configuration, every other kind for the database's.
    static std::string Key(const std::string& strPath, WORD wKind, BOOL bForWrite);

    BOOL Find(const Stamp& stamp, const std::string& strKey, EMScanDecision* pDecision);
    void Keep(const Stamp& stamp, const std::string& strKey, const EMScanDecision& decision);

  private:
    static constexpr size_t kMaxKept = 4096;
    std::mutex m_Mutex;
    Stamp m_Stamp;
    std::unordered_map<std::string, EMScanDecision> m_Kept;
};
