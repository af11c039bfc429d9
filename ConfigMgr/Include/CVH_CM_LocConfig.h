// The configuration manager's cached document: writes its configuration block, counts the readers
// it hands the block to, and frees the block once no reader holds it.
#pragma once
#include <memory>
#include "CVH_CM_Block.h"
#include "CVH_CM_Config.h"

// How long FreeNSM waits for a reader that was handed the block and never came to copy it.
inline constexpr DWORD CM_READER_RECLAIM_MS = 10000;

class CVH_CM_LocConfig : public CVH_CM_Config {
  public:
    CVH_CM_LocConfig();
    CVH_CM_LocConfig(CVH_UT_Note& rNote, WORD wKind, BOOL bServerValues, const CVH_UT_String& strFilter);
    CVH_CM_LocConfig& operator=(CVH_UT_Note& rNote);
    // Leaves the block alone: the owner calls FreeNSM first.
    ~CVH_CM_LocConfig() override;

    STATUS AppendItem(CVH_CM_Item* pItem) override;
    STATUS RemoveItem(const CVH_UT_String& strName) override;

    // A block exists afterwards and counts one more reader.
    STATUS SaveToNSM();
    MEMHANDLE GetNSMHandle();
    // Waits until no reader holds the block, then frees it.  A reader that was handed the block but
    // has not started to copy it is given up after dwReclaimMs; one that is copying holds the
    // block's mutex, so the block is never freed under it.
    void FreeNSM(DWORD dwReclaimMs = CM_READER_RECLAIM_MS);
    void AddNSMReader();

    MEMHANDLE GetBlockHandle() const { return m_hBlock; }
    WORD GetKind() const { return m_wKind; }
    BOOL IsChanged() const { return m_bChanged; }

  private:
    MEMHANDLE m_hBlock = NULLHANDLE;
    BOOL m_bChanged = FALSE;
    WORD m_wKind = 0;
    // Held open from save to free, so that a reader's death in the mutex stays visible.
    std::unique_ptr<CVH_CM_BlockMutex> m_pBlockMutex;
};
