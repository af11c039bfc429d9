// The on-access scanner's request processor: turns the hook's request blocks into filled work entries
// and hands them to free workers, parks them while none is free, and releases held mail that needs no
// scan.  Everything runs on the task's main thread.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"
#include "scantasks/common/CVH_UT_WipTable.h"

class CVH_CM_ConfigCache;
class CVH_CM_SlotFile;
class CVH_UT_AUCommunication;
class CVH_UT_DbCache;
class CVH_UT_MsgString;
class CVH_UT_ThreadMgr;
struct OnAccessWorkEntry;

typedef STATUS (*CVH_OA_NoteOpenExt)(DBHANDLE hDb, NOTEID noteId, DWORD dwFlags, NOTEHANDLE* phNote);

class CVH_OA_ProcessNote {
  public:
    // Throws VHERR_OA_INVALID_ARGUMENT (a bare STATUS) without the caches, the table or the manager.
    CVH_OA_ProcessNote(CVH_CM_SlotFile* pSlotFile, BOOL bAntiVirus, CVH_UT_DbCache* pDbCache,
                       CVH_CM_ConfigCache* pConfigCache, CVH_UT_WipTable* pTable, CVH_UT_ThreadMgr* pManager,
                       CVH_UT_AUCommunication* pAUComms, CVH_OA_NoteOpenExt pfnOpenExt,
                       CVH_UT_MsgString* pMessages);
    CVH_OA_ProcessNote(const CVH_OA_ProcessNote&) = delete;
    CVH_OA_ProcessNote& operator=(const CVH_OA_ProcessNote&) = delete;

    // 0x0A and 0x0B messages, and the held-mail rescan's blocks: {id, block handle}.  The block is
    // freed on every path.
    STATUS ProcessMQEntry(WORD* pMessage);
    // 0x0D messages: the held message named by the block is released unscanned.
    STATUS ReleaseHeldMail(WORD* pMessage);
    // hDb 0 and no entry: only hands parked and ready entries to free workers.
    STATUS DispatchRequest(DBHANDLE hDb, DWORD dwDbRef, DWORD dwConfigRef, DWORD dwBanRef,
                           const WipTicket* pEntry);
    STATUS GiveToWorker(const WipTicket* pEntry);

    // What a request block names: the path reads its length field, bounded by the field's size.
    static CVH_UT_String RequestPath(const OnAccessWorkEntry& rBlock);

  private:
    STATUS HandOutOlderWork(BOOL* pbHandedOut);
    void ReportConfigFailure(const CVH_UT_String& strPath, NOTEID noteId, STATUS status);

    CVH_CM_SlotFile* m_pSlotFile;
    BOOL m_bAntiVirus;
    CVH_UT_DbCache* m_pDbCache;
    CVH_CM_ConfigCache* m_pConfigCache;
    CVH_UT_WipTable* m_pTable;
    CVH_UT_ThreadMgr* m_pManager;
    CVH_UT_AUCommunication* m_pAUComms;
    CVH_OA_NoteOpenExt m_pfnOpenExt;
    CVH_UT_MsgString* m_pMessages;
    WORD m_wRequests = 0;
};
