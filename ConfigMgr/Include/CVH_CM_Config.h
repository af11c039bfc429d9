// One configuration document in memory: the settings of one configuration note as a list of named,
// typed items, built from the note or rebuilt from a configuration block.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "CVH_CM_Item.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Note;

class CVH_CM_Config {
  public:
    CVH_CM_Config();
    // Throws CVH_UT_Exception: VHERR_CM_NO_HANDLE for a note without handles, else Copy's status.
    CVH_CM_Config(CVH_UT_Note& rNote, BOOL bServerValues, const CVH_UT_String& strFilter);
    // Throws CVH_UT_Exception: VHERR_CM_NO_HANDLE for 0, else LoadFromNSM's status.
    explicit CVH_CM_Config(MEMHANDLE hBlock);
    CVH_CM_Config(const CVH_CM_Config&) = delete;
    CVH_CM_Config& operator=(const CVH_CM_Config&) = delete;
    CVH_CM_Config& operator=(CVH_UT_Note& rNote);
    virtual ~CVH_CM_Config();

    // Takes ownership on success.
    virtual STATUS AppendItem(CVH_CM_Item* pItem);
    virtual STATUS RemoveItem(const CVH_UT_String& strName);

    STATUS GetItem(const CVH_UT_String& strName, CVH_CM_Item** ppItem);
    STATUS GetItem(DWORD dwIndex, CVH_CM_Item** ppItem);
    void Erase();
    STATUS Copy(CVH_UT_Note& rNote, const CVH_UT_String& strFilter);
    // Rebuilds the document from a configuration block and gives back this reader's share of it.
    STATUS LoadFromNSM(MEMHANDLE hBlock);

    const CVH_UT_String& GetName() const { return m_strName; }
    NOTEID GetNoteID() const { return m_NoteID; }
    const UNID& GetUNID() const { return m_UNID; }
    WORD GetItemCount() const { return m_wItemCount; }
    BOOL GetServerValues() const { return m_bServerValues; }

  protected:
    STATUS ReadBlock(const BYTE* pBlock, DWORD dwSize);

    CVH_UT_String m_strName;
    NOTEID m_NoteID = 0;
    UNID m_UNID{};
    CVH_CM_Item** m_ppItems = nullptr;
    WORD m_wItemCount = 0;
    BOOL m_bServerValues = FALSE;
};
