// The settings export: every data document of the configuration database that the rules keep, one
// section per document and one key per item, written to the settings file at the end of a run
// without error.
#pragma once
#include "CVH_EI_ExportImport.h"

class CVH_EI_Export;

// What the item scan of one document knows.
struct ExportItemContext {
    CVH_EI_Export* owner;
    NOTEHANDLE note;
    char formName[256];
    char sectionName[512];
    int skipPlaceholder; // an ordinary on-access document keeps its database names
};

class CVH_EI_Export : public CVH_EI_ExportImport {
  public:
    explicit CVH_EI_Export(WORD wMode);
    ~CVH_EI_Export() override;

    using CVH_EI_ExportImport::InitialiseSession;
    virtual STATUS InitialiseSession(int bServerDocsOnly, const std::string& strDatabase,
                                     const std::string& strServer, const std::string& strSettingsFile,
                                     DWORD bThreadSession);
    STATUS UninitialiseSession() override;
    STATUS Go() override;

    STATUS GetDatabaseDataDocuments();
    STATUS ProcessNote(NOTEID noteId);
    int ExportDocument(const std::string& strServerName);
    static int IsVHXServerDocument(NOTEHANDLE hNote, const char* pszForm, std::string* pstrServerName);
    static STATUS field_action(WORD wSpare, WORD wItemFlags, char* pszName, WORD wNameLength, void* pValue,
                               DWORD dwValueLength, void* pContext);

  private:
    int m_bServerDocsOnly = 0;
    DHANDLE m_hDocumentTable = NULLHANDLE;
};
