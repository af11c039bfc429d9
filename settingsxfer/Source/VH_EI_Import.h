// The settings import: the document sections that "Section Key" names written into the matching
// documents of the configuration database, after the whole file has been checked, and the
// content-rule references of the on-access and on-demand documents repaired after the run.
#pragma once
#include "CVH_EI_ExportImport.h"
#include "CVH_EI_FormsQuery.h"
#include "VH_EI_ImportValue.h"
#include "VH_EI_ViewIndex.h"

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

inline constexpr STATUS EI_ERR_DOCUMENT = 0x3307;
inline constexpr STATUS EI_ERR_LOAD = 0x3309;
inline constexpr STATUS EI_ERR_PRODUCT_NAME = 0x330b;
inline constexpr STATUS EI_ERR_FILE_VERSION = 0x330c;

// A content-rule document saved by the import: its universal id in the file and in the database.
struct UNID_MAPPING {
    char szOldUnid[33];
    UNID NewUnid;
};

class CVH_EI_Import : public CVH_EI_ExportImport {
  public:
    explicit CVH_EI_Import(WORD wMode);
    ~CVH_EI_Import() override;

    using CVH_EI_ExportImport::InitialiseSession;
    virtual STATUS InitialiseSession(int bServerDocsOnly, const std::string& strDatabase,
                                     const std::string& strServer, const std::string& strSettingsFile,
                                     DWORD bThreadSession);
    STATUS UninitialiseSession() override;
    STATUS Go() override;

    bool ValidateINIFile();
    bool IsServerDocument(const std::string& strSection, std::string* pstrServerItem);
    static bool TextToUnid(const std::string& strText, UNID* pUnid);
    const std::vector<UNID_MAPPING>& UnidMappings() const { return m_UnidMappings; }

  private:
    // A section ready to write: its form and its keys converted.
    struct PreparedKey {
        std::string key;
        ImportValue value;
    };
    struct PreparedSection {
        std::string name;
        std::string form;
        std::vector<PreparedKey> keys;
    };

    STATUS CheckFile(std::vector<PreparedSection>* pSections);
    WORD DeclaredType(const std::string& strForm, const std::string& strKey);
    STATUS LoadViews();
    NOTEHANDLE GetDocument(const PreparedSection& section, bool* pbExisted, STATUS* pStatus);
    NOTEID FindDocument(const PreparedSection& section, bool* pbServerDocument);
    STATUS WriteSection(const PreparedSection& section);
    bool AddUnidMapping(const std::string& strSection, const UNID& newUnid);
    STATUS UpdateBannedContentReferences();
    STATUS UpdateBannedContentLists(NOTEHANDLE hNote, bool bOnAccess);
    STATUS GetNoteIdByUnid(const UNID& unid, NOTEID* pNoteId);

    bool m_bIniLoaded = false;
    CVH_EI_FormsQuery m_FormsQuery;
    int m_bServerDocsOnly = 0;
    CVH_EI_ViewIndex m_ServerDocsView;
    CVH_EI_ViewIndex m_OnAccessView;
    CVH_EI_ViewIndex m_OnDemandView;
    CVH_EI_ViewIndex m_ContentRulesView;
    // One record per old universal id, the latest; kept for the session.
    std::vector<UNID_MAPPING> m_UnidMappings;
    std::map<std::string, size_t> m_mappingByOldUnid;
    // The documents this run has written: each takes one section, so that sections that match alike
    // (a server's several anti-spam rules) keep a document each.
    std::unordered_set<NOTEID> m_written;
};
