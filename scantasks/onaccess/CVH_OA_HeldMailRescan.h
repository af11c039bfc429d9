// The walk of the router mailboxes at the on-access task's start: every message that is held or
// carries no scan stamp goes through the normal request processing, as if the hook had sent it.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_OAInterface;
class CVH_CM_SlotFile;
class CVH_OA_ProcessNote;
class CVH_UT_MailBox;
class CVH_UT_WipTable;

// Held or unstamped messages.
inline constexpr const char OA_RESCAN_FORMULA[] =
    "SELECT (RoutingState = \"DEAD\" | !@IsAvailable(KVG101567))";

class CVH_OA_HeldMailRescan {
  public:
    // wProducts: the installed products (VH_PRODUCT_...).  Throws VHERR_OA_INVALID_ARGUMENT (a bare
    // STATUS) when one of the objects is missing.
    CVH_OA_HeldMailRescan(CVH_UT_MailBox* pMailBox, CVH_CM_SlotFile* pSlotFile, WORD wProducts,
                          CVH_OA_ProcessNote* pProcess, CVH_UT_WipTable* pTable, CVH_CM_OAInterface* pClient);
    CVH_OA_HeldMailRescan(const CVH_OA_HeldMailRescan&) = delete;
    CVH_OA_HeldMailRescan& operator=(const CVH_OA_HeldMailRescan&) = delete;

    STATUS Run();
    // Messages that got no work entry (the table was full) are remembered by their mailbox; a
    // later try hands on those that are still held or unstamped, so that none stays held for the
    // rest of the task's life.
    BOOL HasSkipped() const { return !m_Skipped.empty(); }
    size_t SkippedCount() const;
    STATUS RetrySkipped();
    // The router mailboxes of the data directory by their file names, in name order.
    static STATUS FindMailBoxes(const std::string& strDirectory, std::vector<std::string>* pNames);

  private:
    STATUS FetchConfigNoteID();
    // Every matching message, or with pOnly only those of its note ids.
    STATUS WalkMailBox(const std::string& strPath, const std::vector<NOTEID>* pOnly = nullptr);
    // One message as a request block of its own, handed to the request processing; 0x3302 when no
    // work entry can be had (the message is skipped and stays held).
    STATUS Request(DBHANDLE hDb, NOTEID noteId, const CVH_UT_String& strPath);

    CVH_UT_MailBox* m_pMailBox;
    CVH_CM_SlotFile* m_pSlotFile;
    BOOL m_bAntiVirus;
    BOOL m_bHeldOnly; // the anti-spam product alone: no mail is ever stamped
    CVH_OA_ProcessNote* m_pProcess;
    CVH_UT_WipTable* m_pTable;
    CVH_CM_OAInterface* m_pClient;
    NOTEID m_ConfigNoteID = 0;
    std::map<std::string, std::vector<NOTEID>> m_Skipped; // by mailbox path
};
