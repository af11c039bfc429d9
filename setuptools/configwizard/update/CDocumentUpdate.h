// Creates or rewrites a Notes document from a template of the document set, expanding the format
// variables (%NAME%) its values refer to.
#pragma once
#include "docset/CCWDocumentTable.h"
#include "notesrt/nsfdata.h"

#include <string>
#include <utility>
#include <vector>

// Fills one Notes document per call from a numbered template. Initialise or the second constructor
// must supply the database and the table before Create or Update, which share the private Write.
// The variables stay in m_vars across calls, so one set can serve several documents.
class CDocumentUpdate {
  public:
    // An expansion stops once the text would grow past this or after this many replacements.
    static constexpr size_t kMaxExpansion = 64 * 1024;
    static constexpr int kMaxReplacements = 64;

    CDocumentUpdate() = default;
    CDocumentUpdate(DBHANDLE hDb, const CCWDocumentTable* pTable) { Initialise(hDb, pTable); }
    virtual ~CDocumentUpdate() = default;

    void InitialiseDataMembers();
    void Initialise(DBHANDLE hDb, const CCWDocumentTable* pTable);
    STATUS Create(uint32_t dwDocumentNumber);
    STATUS Update(NOTEID noteId, uint32_t dwDocumentNumber);

    int AddFormatVar(const char* pszName, const char* pszValue);
    bool UpdateFormatVar(const char* pszName, const char* pszValue, bool bAdd);
    void RemoveAllFormatVars();
    const std::pair<std::string, std::string>* GetVarible(const char* pszName) const;
    bool GetVaribleValue(const char* pszName, std::string& rValue) const;
    // rOutput is cleared before strInput is read, so the two must be different strings. Returns
    // the length of the result.
    size_t FormatValue(const std::string& strInput, std::string& rOutput) const;

    STATUS WriteTextItem(NOTEHANDLE hNote, const char* pszName, const std::string& strValue);
    STATUS WriteTextListItem(NOTEHANDLE hNote, const char* pszName, const std::string& strValue);
    STATUS WriteNumberItem(NOTEHANDLE hNote, const char* pszName, const std::string& strValue);
    STATUS WriteTimeItem(NOTEHANDLE hNote, const char* pszName, const std::string& strValue);

    DBHANDLE GetDatabaseHandle() const { return m_hDb; }
    size_t FormatVarCount() const { return m_vars.size(); }

  private:
    // noteId is ignored when bCreate is set; for an update, 0 is refused.
    STATUS Write(NOTEID noteId, uint32_t dwDocumentNumber, bool bCreate);
    STATUS WriteItems(NOTEHANDLE hNote, const CCWTemplateDocument& rDocument, const char* pszOperation);

    // Neither the handle nor the table is owned; both must stay valid while Create and Update are
    // used.
    DBHANDLE m_hDb = NULLHANDLE;
    const CCWDocumentTable* m_pTable = nullptr;
    // Kept in the order added, duplicates included, since the index AddFormatVar returns is a
    // position here.
    std::vector<std::pair<std::string, std::string>> m_vars;
};
