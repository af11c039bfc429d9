// The doubly linked node list both caches keep in process-private Notes memory: each node's first
// two fields are the handles of its neighbours.  Callers hold the cache's mutex.
#pragma once
#include "notesrt/osmem.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

template <typename Node> class CVH_CM_CacheNodes {
  public:
    CVH_CM_CacheNodes(MEMHANDLE& hFirst, MEMHANDLE& hLast) : m_hFirst(hFirst), m_hLast(hLast) {}

    // A new zeroed node; NULLHANDLE when memory cannot be had.
    static MEMHANDLE Allocate() {
        MEMHANDLE hNode = NULLHANDLE;
        if (OSMemAlloc(0, sizeof(Node), &hNode) != NOERROR)
            return NULLHANDLE;
        CVH_UT_MemLock<Node> lock(hNode);
        if (lock.Get() == nullptr) {
            OSMemFree(hNode);
            return NULLHANDLE;
        }
        *lock.Get() = Node{};
        return hNode;
    }
    void Append(MEMHANDLE hNode, Node* pNode) {
        pNode->hNext = NULLHANDLE;
        pNode->hPrevious = m_hLast;
        if (m_hLast != NULLHANDLE) {
            CVH_UT_MemLock<Node> last(m_hLast);
            last.Get()->hNext = hNode;
        } else {
            m_hFirst = hNode;
        }
        m_hLast = hNode;
    }
    void Unlink(const Node* pNode) {
        if (pNode->hPrevious != NULLHANDLE) {
            CVH_UT_MemLock<Node> previous(pNode->hPrevious);
            previous.Get()->hNext = pNode->hNext;
        } else {
            m_hFirst = pNode->hNext;
        }
        if (pNode->hNext != NULLHANDLE) {
            CVH_UT_MemLock<Node> next(pNode->hNext);
            next.Get()->hPrevious = pNode->hPrevious;
        } else {
            m_hLast = pNode->hPrevious;
        }
    }
    // The first node for which the predicate holds, locked by the visitor; NULLHANDLE for none.
    template <typename Pred> MEMHANDLE Find(Pred pred) const {
        for (MEMHANDLE h = m_hFirst; h != NULLHANDLE;) {
            CVH_UT_MemLock<Node> lock(h);
            if (lock.Get() == nullptr)
                throw static_cast<DWORD>(VHERR_SHMEM_NO_OUTPUT);
            if (pred(*lock.Get()))
                return h;
            h = lock.Get()->hNext;
        }
        return NULLHANDLE;
    }

  private:
    MEMHANDLE& m_hFirst;
    MEMHANDLE& m_hLast;
};
