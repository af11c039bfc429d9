// The configuration and database caches of the on-access scanner's work entries.
#include "CVH_CM_ConfigCache.h"

#include "notesrt/nsfdb.h"
#include "CVH_CM_CacheNodes.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

// The cache's mutex for one scope; released on every way out.
class Locked {
  public:
    explicit Locked(CVH_UT_Mutex* pMutex) : m_pMutex(pMutex) { m_pMutex->Lock(); }
    ~Locked() { Unlock(); }
    // Does nothing when the mutex is already released, so a return between Unlock and Lock, as
    // after a failed fetch, does not make the destructor release it twice.
    void Unlock() {
        if (m_bHeld)
            m_pMutex->Unlock();
        m_bHeld = false;
    }
    // Call it only after Unlock: it does not look at m_bHeld and would take the mutex a second
    // time.
    void Lock() {
        m_pMutex->Lock();
        m_bHeld = true;
    }

  private:
    CVH_UT_Mutex* m_pMutex;
    bool m_bHeld = true;
};

template <typename Node> Node* LockNode(MEMHANDLE hNode, CVH_UT_MemLock<Node>* pLock) {
    if (hNode == NULLHANDLE)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    if (pLock->Get() == nullptr)
        throw static_cast<DWORD>(VHERR_SHMEM_NO_OUTPUT);
    return pLock->Get();
}

} // namespace

CVH_CM_ConfigCache::CVH_CM_ConfigCache(CVH_UT_Mutex* pMutex, CVH_CM_Interface* pInterface) {
    // Both members are set or neither, so the later tests of m_pMutex alone also cover
    // m_pInterface.
    if (pMutex != nullptr && pInterface != nullptr) {
        m_pMutex = pMutex;
        m_pInterface = pInterface;
    }
}

// Clear throws without a mutex, and an exception leaving a destructor ends the process, hence the
// test.
CVH_CM_ConfigCache::~CVH_CM_ConfigCache() {
    if (m_pMutex != nullptr)
        Clear();
}

// A hit adds a user to the node; a miss fetches the document with the mutex released and appends a
// new node with one user. Match every NOERROR return with one Release: a second Get of a cached
// note raises wUsage from 1 to 2, and only the second Release frees the node.
STATUS CVH_CM_ConfigCache::Get(NOTEID NoteID, DWORD* pdwRef, CVH_CM_Config** ppConfig,
                               CM_CONFIG_LIST** ppBanList) {
    if (pdwRef == nullptr || ppConfig == nullptr || ppBanList == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    *pdwRef = 0;
    *ppConfig = nullptr;
    *ppBanList = nullptr;
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    CVH_CM_CacheNodes<CM_CONFIG_CACHE_NODE> nodes(m_hFirst, m_hLast);
    Locked lock(m_pMutex);
    if (MEMHANDLE hNode = nodes.Find(
            [&](const CM_CONFIG_CACHE_NODE& node) { return node.NoteID == NoteID && !node.bAdopted; })) {
        CVH_UT_MemLock<CM_CONFIG_CACHE_NODE> nodeLock(hNode);
        CM_CONFIG_CACHE_NODE* pNode = LockNode(hNode, &nodeLock);
        ++pNode->wUsage;
        *pdwRef = hNode;
        *ppConfig = pNode->pConfig;
        *ppBanList = pNode->pBanList;
        return NOERROR;
    }
    auto* pConfig = new (std::nothrow) CVH_CM_Config;
    if (pConfig == nullptr)
        throw static_cast<DWORD>(VHERR_CMD_WORD_ALLOC);
    // The fetch may be slow: other workers go on meanwhile.
    lock.Unlock();
    CM_CONFIG_LIST* pList = nullptr;
    // The ban list is worked out from the fetched configuration, so the order counts; the || skips
    // the second call when the first fails.
    if (m_pInterface->GetConfigByNoteID(NoteID, pConfig, 1) != NOERROR ||
        m_pInterface->GetBanContentConfigs(*pConfig, &pList) != NOERROR) {
        delete pConfig;
        return VHERR_CM_DOC_NOT_FOUND;
    }
    lock.Lock();
    const MEMHANDLE hNode = nodes.Allocate();
    if (hNode == NULLHANDLE) {
        CVH_CM_Interface::FreeConfigList(&pList);
        delete pConfig;
        throw static_cast<DWORD>(VHERR_CMD_WORD_ALLOC);
    }
    // Declared after the mutex's guard, so it is destroyed first: the node is unlocked before the
    // mutex is released.
    CVH_UT_MemLock<CM_CONFIG_CACHE_NODE> nodeLock(hNode);
    CM_CONFIG_CACHE_NODE* pNode = nodeLock.Get();
    pNode->NoteID = NoteID;
    pNode->pConfig = pConfig;
    pNode->pBanList = pList;
    pNode->wUsage = 1;
    nodes.Append(hNode, pNode);
    *pdwRef = hNode;
    *ppConfig = pConfig;
    *ppBanList = pList;
    return NOERROR;
}

// Each throw below first frees the list and the configuration, so the caller must not touch them
// after a failure. No lookup is made: adopting two configurations with one note id gives two
// nodes.
DWORD CVH_CM_ConfigCache::Adopt(CVH_CM_Config* pConfig, CM_CONFIG_LIST* pBanList) {
    if (pConfig == nullptr || m_pMutex == nullptr) {
        CVH_CM_Interface::FreeConfigList(&pBanList);
        delete pConfig;
        throw static_cast<DWORD>(pConfig == nullptr ? VHERR_MISSING_ARGUMENT : VHERR_OBJECT_STATE);
    }
    CVH_CM_CacheNodes<CM_CONFIG_CACHE_NODE> nodes(m_hFirst, m_hLast);
    Locked lock(m_pMutex);
    const MEMHANDLE hNode = nodes.Allocate();
    if (hNode == NULLHANDLE) {
        CVH_CM_Interface::FreeConfigList(&pBanList);
        delete pConfig;
        throw static_cast<DWORD>(VHERR_CMD_WORD_ALLOC);
    }
    CVH_UT_MemLock<CM_CONFIG_CACHE_NODE> nodeLock(hNode);
    CM_CONFIG_CACHE_NODE* pNode = nodeLock.Get();
    pNode->NoteID = pConfig->GetNoteID();
    pNode->pConfig = pConfig;
    pNode->pBanList = pBanList;
    pNode->wUsage = 1;
    // Set before the node joins the list, so a Get for the same note id fetches its own copy
    // instead of sharing this one.
    pNode->bAdopted = TRUE;
    nodes.Append(hNode, pNode);
    return hNode;
}

// The configuration is a heap object of its own, so the pointer outlives both locks taken here,
// but only until the node's last Release or Clear.
CVH_CM_Config* CVH_CM_ConfigCache::GetConfig(DWORD dwRef) {
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    CVH_UT_MemLock<CM_CONFIG_CACHE_NODE> nodeLock(dwRef);
    return LockNode(dwRef, &nodeLock)->pConfig;
}

CM_CONFIG_LIST* CVH_CM_ConfigCache::GetBanList(DWORD dwRef) {
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    CVH_UT_MemLock<CM_CONFIG_CACHE_NODE> nodeLock(dwRef);
    return LockNode(dwRef, &nodeLock)->pBanList;
}

// Expects the mutex held and the node locked by OSLock. Unlink reads the neighbours' handles from
// the node, so it must come before the unlock and the free.
void CVH_CM_ConfigCache::FreeNode(MEMHANDLE hNode, CM_CONFIG_CACHE_NODE* pNode) {
    CVH_CM_Interface::FreeConfigList(&pNode->pBanList);
    delete pNode->pConfig;
    CVH_CM_CacheNodes<CM_CONFIG_CACHE_NODE>(m_hFirst, m_hLast).Unlink(pNode);
    OSUnlock(hNode);
    OSMemFree(hNode);
}

void CVH_CM_ConfigCache::Release(DWORD dwRef) {
    if (dwRef == 0)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    // Locked by hand rather than by a CVH_UT_MemLock, since FreeNode unlocks the node itself
    // before freeing it.
    auto* pNode = OSLock(CM_CONFIG_CACHE_NODE, dwRef);
    if (pNode == nullptr)
        throw static_cast<DWORD>(VHERR_SHMEM_NO_OUTPUT);
    // wUsage is an unsigned WORD: taking 1 from 0 would wrap to 65535 and keep the node.
    if (pNode->wUsage > 0)
        --pNode->wUsage;
    if (pNode->wUsage > 0) {
        OSUnlock(dwRef);
        return;
    }
    FreeNode(dwRef, pNode);
}

// Frees nodes whatever their wUsage, so references still held become invalid. The loop moves on
// because FreeNode's Unlink sets m_hFirst to the next node.
void CVH_CM_ConfigCache::Clear() {
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    while (m_hFirst != NULLHANDLE) {
        const MEMHANDLE hNode = m_hFirst;
        FreeNode(hNode, OSLock(CM_CONFIG_CACHE_NODE, hNode));
    }
}

CVH_UT_DbCache::~CVH_UT_DbCache() {
    if (m_pMutex != nullptr)
        Clear();
}

// Works like the configuration cache's Get, but makes the path copy and the node before it opens
// the database, so a failed allocation there leaves no open database to close.
STATUS CVH_UT_DbCache::Open(const CVH_UT_String& strPath, DBHANDLE* phDb, DWORD* pdwRef) {
    if (phDb == nullptr || pdwRef == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    *phDb = NULLHANDLE;
    *pdwRef = 0;
    CVH_CM_CacheNodes<UT_DB_CACHE_NODE> nodes(m_hFirst, m_hLast);
    Locked lock(m_pMutex);
    // Paths compare exactly: another letter case is a node of its own.
    if (MEMHANDLE hNode = nodes.Find([&](const UT_DB_CACHE_NODE& node) { return *node.pPath == strPath; })) {
        CVH_UT_MemLock<UT_DB_CACHE_NODE> nodeLock(hNode);
        UT_DB_CACHE_NODE* pNode = LockNode(hNode, &nodeLock);
        ++pNode->wUsage;
        *phDb = pNode->hDb;
        *pdwRef = hNode;
        return NOERROR;
    }
    auto* pPath = new (std::nothrow) CVH_UT_String(strPath);
    const MEMHANDLE hNode = pPath != nullptr ? nodes.Allocate() : NULLHANDLE;
    if (hNode == NULLHANDLE) {
        delete pPath;
        throw static_cast<DWORD>(VHERR_CMD_WORD_ALLOC);
    }
    // The node is not in the list yet, so no other worker can meet it half filled while the
    // database is opened.
    lock.Unlock();
    DBHANDLE hDb = NULLHANDLE;
    CVH_UT_String strNative(strPath);
    if (NSFDbOpen(strNative.GetNative(), &hDb) != NOERROR) {
        delete pPath;
        OSMemFree(hNode);
        return 1;
    }
    lock.Lock();
    CVH_UT_MemLock<UT_DB_CACHE_NODE> nodeLock(hNode);
    if (nodeLock.Get() == nullptr) {
        delete pPath;
        OSMemFree(hNode);
        NSFDbClose(hDb);
        throw static_cast<DWORD>(VHERR_SHMEM_NO_OUTPUT);
    }
    UT_DB_CACHE_NODE* pNode = nodeLock.Get();
    pNode->pPath = pPath;
    pNode->hDb = hDb;
    pNode->wUsage = 1;
    nodes.Append(hNode, pNode);
    *phDb = hDb;
    *pdwRef = hNode;
    return NOERROR;
}

DBHANDLE CVH_UT_DbCache::GetHandle(DWORD dwRef) {
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    CVH_UT_MemLock<UT_DB_CACHE_NODE> nodeLock(dwRef);
    return LockNode(dwRef, &nodeLock)->hDb;
}

void CVH_UT_DbCache::GetPath(DWORD dwRef, CVH_UT_String** ppPath) {
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    CVH_UT_MemLock<UT_DB_CACHE_NODE> nodeLock(dwRef);
    *ppPath = LockNode(dwRef, &nodeLock)->pPath;
}

STATUS CVH_UT_DbCache::Release(DWORD dwRef) {
    if (dwRef == 0)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    auto* pNode = OSLock(UT_DB_CACHE_NODE, dwRef);
    if (pNode == nullptr)
        throw static_cast<DWORD>(VHERR_SHMEM_NO_OUTPUT);
    if (pNode->wUsage > 0)
        --pNode->wUsage;
    if (pNode->wUsage > 0) {
        OSUnlock(dwRef);
        return NOERROR;
    }
    // Copied out because the node is gone by the time the database is closed.
    const DBHANDLE hDb = pNode->hDb;
    delete pNode->pPath;
    CVH_CM_CacheNodes<UT_DB_CACHE_NODE>(m_hFirst, m_hLast).Unlink(pNode);
    OSUnlock(dwRef);
    OSMemFree(dwRef);
    // The close runs without the mutex, so other workers need not wait for it; the node is already
    // unlinked, so an Open of the same path meanwhile opens the database anew.
    lock.Unlock();
    return NSFDbClose(hDb);
}

void CVH_UT_DbCache::Clear() {
    if (m_pMutex == nullptr)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    Locked lock(m_pMutex);
    CVH_CM_CacheNodes<UT_DB_CACHE_NODE> nodes(m_hFirst, m_hLast);
    while (m_hFirst != NULLHANDLE) {
        const MEMHANDLE hNode = m_hFirst;
        auto* pNode = OSLock(UT_DB_CACHE_NODE, hNode);
        // Unlike Release, this closes with the mutex held and drops the status.
        NSFDbClose(pNode->hDb);
        delete pNode->pPath;
        nodes.Unlink(pNode);
        OSUnlock(hNode);
        OSMemFree(hNode);
    }
}
