// The document set folded into template documents, each with its items in file order.
#pragma once
#include "CCWDocumentSetFile.h"

struct CCWTemplateItem {
    CVH_UT_String strName;
    CVH_UT_String strValue;
    uint16_t wType = 0;
};

struct CCWTemplateDocument {
    CVH_UT_String strName;
    uint32_t dwNumber = 0;
    std::vector<CCWTemplateItem> items;
    uint16_t ItemCount() const { return static_cast<uint16_t>(items.size()); }
};

class CCWDocumentTable : public CCWDocumentSetFile {
  public:
    static constexpr uint16_t kNotFound = 0xFFFF;
    // Item types as the writer knows them; any other is carried and refused when written.
    static constexpr uint16_t kText = 0, kTextList = 1, kNumber = 2, kTime = 3;

    // Empties the table, loads the file and folds every record in; false when the file cannot be
    // read whole.
    bool LoadDocumentSet(const CVH_UT_String& strPath);
    // The first document in table order with this number, or kNotFound.
    uint16_t FindDocumentByNumber(uint32_t dwNumber) const;
    const CCWTemplateDocument& GetDocument(uint16_t wPosition) const { return m_documents.at(wPosition); }
    const CCWTemplateItem& GetItem(uint16_t wPosition, uint16_t wItem) const {
        return m_documents.at(wPosition).items.at(wItem);
    }
    uint16_t DocumentCount() const { return static_cast<uint16_t>(m_documents.size()); }
    const CVH_UT_String& DocumentSetPath() const { return m_strDocumentSetPath; }

  private:
    void Fold(const CCWDocumentRecord& rRecord);

    std::vector<CCWTemplateDocument> m_documents;
    CVH_UT_String m_strDocumentSetPath;
};
