// The collection of one view or folder of an open database: opened by name or view note id, walked
// in view order, searched by the keys of its leading sorted columns, closed.
#pragma once
#include "notesrt/nif.h"
#include "base/text/CVH_UT_String.h"

// Called for each document of the view; a non-zero result stops the walk and is its result.
typedef STATUS (*VH_VIEWFOLDER_CALLBACK)(NOTEID NoteID, void* pContext);

class CVH_UT_ViewFolder {
  public:
    CVH_UT_ViewFolder();
    // Opens the collection; a failure is thrown as CVH_UT_Exception with its status.
    CVH_UT_ViewFolder(const DBHANDLE& hDb, const NOTEID& ViewNoteID, WORD wOpenFlags);
    ~CVH_UT_ViewFolder();
    CVH_UT_ViewFolder(const CVH_UT_ViewFolder&) = delete;
    CVH_UT_ViewFolder& operator=(const CVH_UT_ViewFolder&) = delete;

    STATUS Open(DBHANDLE hDb, const CVH_UT_String& sViewName, WORD wOpenFlags);
    STATUS Open(const DBHANDLE& hDb, const NOTEID& ViewNoteID, WORD wOpenFlags);
    // Every document in view order, category entries passed over.
    STATUS GetNextConfig(VH_VIEWFOLDER_CALLBACK pfnCallback, void* pContext);
    // The first document whose leading sorted columns equal the keys ("|" between them), without
    // regard to case.  *pNoteID is 0 unless a document is found.
    STATUS FindDoc(const CVH_UT_String& sKeyList, NOTEID* pNoteID);
    // 0 when closed, empty or unreadable.
    NOTEID GetFirstNoteID();
    STATUS Close();

    DBHANDLE GetDbHandle() const { return m_hDb; }
    NOTEID GetViewNoteID() const { return m_ViewNoteID; }
    HCOLLECTION GetCollection() const { return m_hCollection; }

  private:
    DBHANDLE m_hDb = NULLHANDLE;
    NOTEID m_ViewNoteID = 0;
    HCOLLECTION m_hCollection = 0;
};
