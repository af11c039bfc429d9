// Per-process caches of the on-access scanner's work entries: configuration documents by note id,
// fetched once from the configuration manager, and open databases by path, opened once.  Their
// nodes live in process-private Notes memory; a node's handle is the reference a work entry keeps.
// The nodes stay in one process, so their address fields are pointer-sized.
#pragma once
#include "notesrt/global.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/text/CVH_UT_String.h"

struct CM_CONFIG_CACHE_NODE {
    MEMHANDLE hNext;
    MEMHANDLE hPrevious;
    NOTEID NoteID;
    CVH_CM_Config* pConfig;   // owned
    CM_CONFIG_LIST* pBanList; // owned, may be null
    WORD wUsage;
    BOOL bAdopted; // not fetched by note id: lookups by note id pass it over
};

class CVH_CM_ConfigCache {
  public:
    // Both are needed; without either every operation throws VHERR_OBJECT_STATE.
    CVH_CM_ConfigCache(CVH_UT_Mutex* pMutex, CVH_CM_Interface* pInterface);
    ~CVH_CM_ConfigCache();
    CVH_CM_ConfigCache(const CVH_CM_ConfigCache&) = delete;
    CVH_CM_ConfigCache& operator=(const CVH_CM_ConfigCache&) = delete;

    // Throws, as bare DWORDs: VHERR_MISSING_ARGUMENT, VHERR_OBJECT_STATE, VHERR_CMD_WORD_ALLOC,
    // VHERR_BAD_BLOCK.  0x3329 when the manager cannot deliver the document.
    STATUS Get(NOTEID NoteID, DWORD* pdwRef, CVH_CM_Config** ppConfig, CM_CONFIG_LIST** ppBanList);
    // Files a configuration fetched otherwise (by database path, or built from a note) as a node of
    // its own with one user; the cache owns both from here, also when it throws (as Get).
    DWORD Adopt(CVH_CM_Config* pConfig, CM_CONFIG_LIST* pBanList);
    CVH_CM_Config* GetConfig(DWORD dwRef);
    // The documents the configuration bans; null when it bans none.
    CM_CONFIG_LIST* GetBanList(DWORD dwRef);
    void Release(DWORD dwRef);
    void Clear();

  private:
    void FreeNode(MEMHANDLE hNode, CM_CONFIG_CACHE_NODE* pNode);

    CVH_UT_Mutex* m_pMutex = nullptr;
    CVH_CM_Interface* m_pInterface = nullptr;
    MEMHANDLE m_hFirst = NULLHANDLE;
    MEMHANDLE m_hLast = NULLHANDLE;
};

struct UT_DB_CACHE_NODE {
    MEMHANDLE hNext;
    MEMHANDLE hPrevious;
    CVH_UT_String* pPath; // owned
    DBHANDLE hDb;
    WORD wUsage;
};

class CVH_UT_DbCache {
  public:
    explicit CVH_UT_DbCache(CVH_UT_Mutex* pMutex) : m_pMutex(pMutex) {}
    ~CVH_UT_DbCache();
    CVH_UT_DbCache(const CVH_UT_DbCache&) = delete;
    CVH_UT_DbCache& operator=(const CVH_UT_DbCache&) = delete;

    // 1 when the database cannot be opened.  Throws as Get above.
    STATUS Open(const CVH_UT_String& strPath, DBHANDLE* phDb, DWORD* pdwRef);
    DBHANDLE GetHandle(DWORD dwRef);
    void GetPath(DWORD dwRef, CVH_UT_String** ppPath);
    // The status of closing the database; 0 while it stays open.
    STATUS Release(DWORD dwRef);
    void Clear();

  private:
    CVH_UT_Mutex* m_pMutex = nullptr;
    MEMHANDLE m_hFirst = NULLHANDLE;
    MEMHANDLE m_hLast = NULLHANDLE;
};
