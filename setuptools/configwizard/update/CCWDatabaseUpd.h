// Writes the wizard's choices into one partition's anti-virus configuration database: rewrites
// this server's mail, server and AutoUpdate documents and creates the scan configurations.
#pragma once
#include "CCWSettings.h"
#include "docset/CCWDocumentTable.h"
#include "notesrt/nsfdata.h"

#include <functional>
#include <string>

class CDocumentSearch;
class CDocumentUpdate;

// Whether the administrator asked to replace the existing all-servers on-access configuration.
class ICWReplaceRequest {
  public:
    virtual ~ICWReplaceRequest() = default;
    virtual bool ShouldReplaceExisting() const = 0;
    // The configuration found in the first partition's database; it only decided whether to ask.
    virtual NOTEID GetExistingOnAccessNoteId() const = 0;
};

class CCWDatabaseUpd : public CCWDocumentTable {
  public:
    using ProgressCallback = void (*)(void* pArgument);

    CCWDatabaseUpd() = default;
    ~CCWDatabaseUpd() override;

    void SetProgressCallback(ProgressCallback pCallback, void* pArgument);
    void SetReplaceRequest(const ICWReplaceRequest* pRequest) { m_pReplace = pRequest; }
    STATUS Initialise(const std::string& strDataDir, const std::string& strDbPath,
                      const std::string& strDocSetPath, const std::string& strServerFullName,
                      CCWSettings* pSettings);
    STATUS UpdateBase();
    STATUS UnInitialise();
    STATUS ShortenServerName();

    const std::string& ShortServerName() const { return m_strShortName; }
    // The processors the thread maxima are computed from; 0 asks GetSystemInfo.
    unsigned m_uProcessors = 0;
    // The thread maxima for this many processors: 8 per processor, "99" from 104 on.
    static std::string ThreadMaxima(unsigned uProcessors);

  private:
    STATUS UpdateServerDocuments();
    // Narrows the found documents to those whose item names this server in any of its forms.
    bool FilterThisServer(CDocumentSearch& rSearch, const char* pszField) const;
    STATUS UpdateOne(CDocumentUpdate& rUpdate, const char* pszField, uint32_t dwTemplate, STATUS dupStatus,
                     const char* pszDuplicate);
    // The signature-only and the engine AutoUpdate documents differ only in these.
    struct AutoUpdateKind {
        int32_t nTransferMethod;
        int32_t nSchedule;
        const std::string& strNetworkPath;
        const char* pszSwitch;
        uint32_t dwTemplate;
        STATUS dupStatus;
        const char* pszDuplicate;
        STATUS noneStatus;
        const char* pszNone;
    };
    STATUS UpdateAutoUpdate(CDocumentUpdate& rUpdate, const AutoUpdateKind& rKind);
    STATUS RewriteAutoUpdate(CDocumentUpdate& rUpdate, const AutoUpdateKind& rKind);
    STATUS CreateScanConfigurations();
    std::string FreeConfigurationName(const char* pszView);
    void SetServerVariables(CDocumentUpdate& rUpdate, int32_t nCreatedFor);
    void StepProgress();

    DBHANDLE m_hDb = NULLHANDLE;
    bool m_bThreadInitialised = false;
    std::string m_strDataDir, m_strDbPath, m_strFullName, m_strShortName;
    // The abbreviated and canonical forms: the configuration manager takes a document as this
    // server's under either, so the wizard must find it under them too.
    std::string m_strAbbreviatedName, m_strCanonicalName;
    CCWSettings* m_pSettings = nullptr;
    ProgressCallback m_pProgress = nullptr;
    void* m_pProgressArgument = nullptr;
    std::string m_strSavedDirectory;
    const ICWReplaceRequest* m_pReplace = nullptr;
};
