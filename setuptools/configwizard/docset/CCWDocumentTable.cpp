// Folding the document set's records into template documents, identified by name and number.
#include "CCWDocumentTable.h"

#include <new>

// The table is emptied first, so after an empty path or a failed load no documents of the previous
// set remain.
bool CCWDocumentTable::LoadDocumentSet(const CVH_UT_String& strPath) {
    m_documents.clear();
    m_strDocumentSetPath = strPath;
    if (strPath.IsEmpty())
        return false;
    if (!Load(strPath.GetWide()))
        return false;
    for (CCWDocumentRecord* pRecord = FirstRecord(); pRecord; pRecord = NextRecord()) {
        try {
            Fold(*pRecord);
        } catch (const std::bad_alloc&) {
            break; // what was folded stays; the load still counts
        }
    }
    return true;
}

// A record joins the first document whose number and name both match, or else starts a new one;
// its item goes to the end, so records of one document need not be adjacent. The limit errors
// thrown here are caught in LoadDocumentSet, which stops folding.
void CCWDocumentTable::Fold(const CCWDocumentRecord& rRecord) {
    CCWTemplateDocument* pDocument = nullptr;
    for (auto& document : m_documents)
        if (document.dwNumber == rRecord.m_dwDocNumber &&
            document.strName.Equals(rRecord.m_strDocName, TRUE)) {
            pDocument = &document;
            break;
        }
    if (!pDocument) {
        // Positions are 16-bit and kNotFound is reserved.
        if (m_documents.size() >= kNotFound)
            throw std::bad_alloc();
        m_documents.push_back(CCWTemplateDocument{rRecord.m_strDocName, rRecord.m_dwDocNumber, {}});
        pDocument = &m_documents.back();
    }
    // At most 65535 items, so that the 16-bit ItemCount cannot wrap to 0.
    if (pDocument->items.size() >= 0xFFFF)
        throw std::bad_alloc();
    pDocument->items.push_back(
        CCWTemplateItem{rRecord.m_strItemName, rRecord.m_strItemValue, rRecord.m_wItemType});
}

// Documents of different names may share a number; the earliest wins.
uint16_t CCWDocumentTable::FindDocumentByNumber(uint32_t dwNumber) const {
    for (size_t i = 0; i < m_documents.size(); ++i)
        if (m_documents[i].dwNumber == dwNumber)
            return static_cast<uint16_t>(i);
    return kNotFound;
}
