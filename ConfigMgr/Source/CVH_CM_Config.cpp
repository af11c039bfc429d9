// A configuration document: its construction and its list of items.
#include "ConfigMgr/Include/CVH_CM_Config.h"

#include <cstring>
#include <new>
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

// Holds a configuration as an array of heap-allocated items together with a name and IDs. The
// filling constructors and operator= go through Copy for a note or LoadFromNSM for a memory block,
// and turn a failed status into an exception. An item belongs to the document once it is in
// m_ppItems, and m_wItemCount tells how many slots are filled. Erase frees the whole set and
// leaves the object ready to be filled again.
CVH_CM_Config::CVH_CM_Config() : m_strName(0, 256) {}

CVH_CM_Config::CVH_CM_Config(CVH_UT_Note& rNote, BOOL bServerValues, const CVH_UT_String& strFilter)
    : m_strName(0, 256) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::CVH_CM_Config");
    if (rNote.GetDbHandle() == NULLHANDLE || rNote.GetNoteHandle() == NULLHANDLE)
        throw CVH_UT_Exception(VHERR_CM_NO_HANDLE);
    m_bServerValues = bServerValues;
    // No destructor runs for an object whose constructor throws, so items taken before the failure
    // must be freed here.
    if (STATUS status = Copy(rNote, strFilter); status != NOERROR) {
        Erase();
        throw CVH_UT_Exception(status);
    }
}

CVH_CM_Config::CVH_CM_Config(MEMHANDLE hBlock) : m_strName(0, 256) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::CVH_CM_Config");
    if (hBlock == NULLHANDLE)
        throw CVH_UT_Exception(VHERR_CM_NO_HANDLE);
    if (STATUS status = LoadFromNSM(hBlock); status != NOERROR) {
        Erase();
        throw CVH_UT_Exception(status);
    }
}

CVH_CM_Config& CVH_CM_Config::operator=(CVH_UT_Note& rNote) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::operator=");
    if (rNote.GetDbHandle() == NULLHANDLE || rNote.GetNoteHandle() == NULLHANDLE)
        throw CVH_UT_Exception(VHERR_CM_NO_HANDLE);
    // Copy starts with Erase, so the old items are gone even if it fails. m_bServerValues keeps
    // the value the object already had.
    if (STATUS status = Copy(rNote, CVH_UT_String()); status != NOERROR)
        throw CVH_UT_Exception(status);
    return *this;
}

CVH_CM_Config::~CVH_CM_Config() {
    Erase();
}

// Ownership of pItem passes only with NOERROR; after ERR_MEMORY the old array is untouched and the
// caller must still delete pItem.
STATUS CVH_CM_Config::AppendItem(CVH_CM_Item* pItem) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::AppendItem");
    auto* ppItems = new (std::nothrow) CVH_CM_Item*[m_wItemCount + 1];
    // 0xFFFF is the most a WORD can count; one more item would wrap the count to 0.
    if (ppItems == nullptr || m_wItemCount == 0xFFFF) {
        delete[] ppItems;
        vhTrace(CVH_CM_CONFIG, DBG_ERROR, "CVH_CM_Config::AppendItem: out of memory (0x%X)", ERR_MEMORY);
        return ERR_MEMORY;
    }
    if (m_wItemCount > 0)
        std::memcpy(ppItems, m_ppItems, sizeof(CVH_CM_Item*) * m_wItemCount);
    ppItems[m_wItemCount] = pItem;
    delete[] m_ppItems;
    m_ppItems = ppItems;
    ++m_wItemCount;
    return NOERROR;
}

STATUS CVH_CM_Config::RemoveItem(const CVH_UT_String& strName) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::RemoveItem");
    for (WORD i = 0; i < m_wItemCount; ++i) {
        if (m_ppItems[i]->GetName() == strName) {
            delete m_ppItems[i];
            // Closes the gap and keeps the order: with 4 items and i = 1, slots 1 and 2 take over
            // slots 2 and 3, and the count drops to 3.
            for (WORD j = i; j + 1 < m_wItemCount; ++j)
                m_ppItems[j] = m_ppItems[j + 1];
            --m_wItemCount;
            break;
        }
    }
    return NOERROR;
}

// The pointer handed out still belongs to the document and dies with RemoveItem or Erase. On
// failure *ppItem is left unset.
STATUS CVH_CM_Config::GetItem(const CVH_UT_String& strName, CVH_CM_Item** ppItem) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::GetItem");
    for (WORD i = 0; i < m_wItemCount; ++i) {
        if (m_ppItems[i]->GetName() == strName) {
            *ppItem = m_ppItems[i];
            return NOERROR;
        }
    }
    CVH_UT_String strCopy(strName);
    vhTrace(CVH_CM_CONFIG, DBG_VHERR, "CVH_CM_Config::GetItem: no item %s (0x%X)", strCopy.GetNative(),
            VHERR_ITEM_NOT_FOUND);
    return VHERR_ITEM_NOT_FOUND;
}

STATUS CVH_CM_Config::GetItem(DWORD dwIndex, CVH_CM_Item** ppItem) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::GetItem");
    if (dwIndex >= m_wItemCount) {
        vhTrace(CVH_CM_CONFIG, DBG_VHERR, "CVH_CM_Config::GetItem: no item %u (0x%X)", dwIndex,
                VHERR_ITEM_NOT_FOUND);
        return VHERR_ITEM_NOT_FOUND;
    }
    *ppItem = m_ppItems[dwIndex];
    return NOERROR;
}

void CVH_CM_Config::Erase() {
    for (WORD i = 0; i < m_wItemCount; ++i)
        delete m_ppItems[i];
    // Tested apart from the count, because the array still exists after RemoveItem has taken the
    // last item.
    if (m_ppItems != nullptr) {
        delete[] m_ppItems;
        m_ppItems = nullptr;
        m_wItemCount = 0;
        m_NoteID = 0;
    }
}
