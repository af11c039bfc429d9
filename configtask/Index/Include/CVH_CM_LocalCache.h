// The configuration manager's index of the configuration documents that concern this server, from
// the anti-virus and the anti-spam configuration databases: built from the configuration views,
// kept current document by document, and handing each document out as a configuration block.
// Used on the document manager's thread only.
#pragma once
#include <list>
#include <map>
#include <memory>
#include <vector>
#include "notesrt/nsfsearch.h"
#include "CVH_CM_IndexRecords.h"
#include "ConfigMgr/Include/CVH_CM_LocConfig.h"
#include "ConfigMgr/Include/CVH_CM_ServerIdentity.h"
#include "base/store/CVH_UT_Db.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Item;
class CVH_CM_Scheduler;
class CVH_UT_Item;
class CVH_UT_MessageQ;
class CVH_UT_MsgString;
class CVH_UT_Note;

// The console line of a configuration document without the item: message 0x3789 with the program
// name and the item's name.
CVH_UT_String CM_MissingItemLine(CVH_UT_MsgString* pMessages, const char* pszItem);

inline constexpr DWORD CM_DEFAULT_BUDGET = 30;
inline constexpr WORD CM_MAX_INCEXC_ERRORS = 100;

class CVH_CM_LocalCache {
  public:
    // The messages (not owned, may be NULL) give the console and status texts.
    explicit CVH_CM_LocalCache(CVH_UT_MsgString* pMessages = nullptr);
    virtual ~CVH_CM_LocalCache();
    CVH_CM_LocalCache(const CVH_CM_LocalCache&) = delete;
    CVH_CM_LocalCache& operator=(const CVH_CM_LocalCache&) = delete;

    STATUS OpenDatabases();
    STATUS InitialiseConfig(CVH_CM_Scheduler* pScheduler);
    STATUS Terminate();
    // Remakes the on-access records after an on-access document changed; the other entries stay.
    STATUS RebuildIndex();
    // After the server-specific document was added: when its outbreak flag changed, or holds, the
    // on-access and on-demand entries are made again with the server values now in force.
    STATUS ApplyServerValues();

    void SetWalkContext(WORD wKind, CVH_CM_WalkContext* pContext);
    static STATUS BuildConfigDocMap(NOTEID NoteID, void* pContext);
    // One document of the walk filed under its form.
    static STATUS AddConfigDoc(NOTEID NoteID, CVH_CM_WalkContext* pWalk);
    static STATUS BuildRulesDocMap(NOTEID NoteID, void* pContext);
    static STATUS BuildEADocMap(NOTEID NoteID, void* pContext);
    static STATUS GetNoteInfo(CVH_UT_Db* pDb, NOTEID NoteID, CVH_UT_Note* pNote, WORD* pwClass);
    static STATUS GetNoteInfo(CVH_UT_Db* pDb, const UNID& Unid, CVH_UT_Note* pNote, WORD* pwClass);

    CVH_CM_LocConfig* FindServerSpecificConfig();

    // Hand-outs: the handle of a block with one reader for the caller, 0 when there is none.
    MEMHANDLE GetConfigByNID(NOTEID NoteID, WORD wKind);
    MEMHANDLE GetAlertDocMemHdl(DWORD dwKey);
    MEMHANDLE GetConfigByUNID(const UNID* pUnid);
    MEMHANDLE GetAUDocMemHdl(NOTEID NoteID);
    // The path relative to the data directory, either separator; lower-cased in place.
    MEMHANDLE GetConfigByDbPath(CVH_UT_String* pstrPath);
    void DropLFUDocFromNSM();

    // Adding and deleting documents.
    STATUS AddScanConfig(NOTEID NoteID, CVH_UT_Note* pNote, const CVH_UT_String* pstrForm,
                         DWORD* pdwSchedule);
    STATUS PopulateErrorFields(CVH_UT_Note* pNote, const CVH_CM_IncExcError* pErrors, WORD wCount,
                               const std::vector<WORD>& includePositions,
                               const std::vector<WORD>& excludePositions);
    STATUS AddSSConfig(NOTEID NoteID, CVH_UT_Note* pNote);
    STATUS AddServerDocConfig(NOTEID NoteID, CVH_UT_Note* pNote, const CVH_UT_String* pstrForm,
                              DWORD* pdwSchedule);
    STATUS AddCRConfig(NOTEID NoteID, CVH_UT_Note* pNote);
    STATUS AddEAConfig(DWORD dwKey, CVH_UT_Note* pNote);
    STATUS AddAUConfig(NOTEID NoteID, CVH_UT_Note* pNote, DWORD* pdwSchedule);
    void DeleteConfigFromIndex(NOTEID NoteID, WORD wKind);
    BOOL DeleteConfigFromMap(NOTEID NoteID, WORD wKind);
    BOOL DeleteCRConfig(NOTEID NoteID);
    BOOL DeleteAUConfig(NOTEID NoteID);
    // 1 deleted, 0 not indexed, -1 the document does not concern this server or cannot be read.
    int DeleteEAConfig(DWORD dwKey, CVH_UT_Note* pNote);
    BOOL CheckIncludeDir(const CVH_UT_String& strPath, DWORD dwAllServers, DWORD* pdwKeep);
    BOOL CheckIncludeFile(const CVH_UT_String& strPath, const CVH_UT_String& strName, DWORD dwAllServers,
                          DWORD* pdwKeep);
    void PurgeAllServerDirs();
    void PurgeAllServerFiles();

    // Include and exclude lists.
    STATUS BuildFilteredList(const CVH_UT_Item& item, std::vector<CVH_UT_String>* pKept,
                             std::vector<WORD>* pPositions, std::vector<DWORD>* pAllServers);
    STATUS FilterIncExc(const CVH_UT_Item& item, CVH_CM_LocConfig* pConfig, std::vector<CVH_UT_String>* pKept,
                        std::vector<WORD>* pPositions, std::vector<DWORD>* pAllServers);
    static void ParseIncExcEntry(const CVH_UT_String& strEntry, CVH_UT_String* pstrPath,
                                 CVH_UT_String* pstrFileName, DWORD* pdwSubdirectories);
    static BOOL IsPathExcluded(const CVH_UT_String& strDbPath, const CVH_UT_String& strDirectory,
                               CVH_CM_Item* pExcludeItem);
    static CVH_UT_String NormalForm(const CVH_UT_String& strPath);

    // Disabled anti-spam rules.
    STATUS CreateDisabledRulesList();
    void DeleteDisabledRulesList();
    void EnableARule(CVH_UT_String strName);
    void DisableARule(CVH_UT_String strName);
    static STATUS CollectDisabledRule(void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE* pSummary);
    // Sorts the list and returns copies of its names.
    std::vector<CVH_UT_String> GetDisabledRulesArray();

    // State the document manager and the tests read.
    NOTEID GetMailConfigNoteID() const { return m_MailNoteID; }
    NOTEID GetServerConfigNoteID() const { return m_ServerNoteID; }
    NOTEID GetSpamServerNoteID() const { return m_SpamServerNoteID; }
    DWORD GetBudget() const { return m_dwBudget; }
    WORD GetOutbreakStatus() const { return m_wOutbreakStatus; }
    const CVH_CM_ServerIdentity& GetServer() const { return m_Server; }
    CVH_UT_Db& GetAVDb() { return m_AVDb; }
    CVH_UT_Db& GetASDb() { return m_ASDb; }
    const std::list<std::unique_ptr<CVH_CM_IncludeDir>>& GetDirectoryRecords() const { return m_Dirs; }
    const std::list<std::unique_ptr<CVH_CM_IncludeFile>>& GetFileRecords() const { return m_Files; }
    const std::list<std::unique_ptr<CVH_CM_LocConfig>>& GetServed() const { return m_Served; }
    const std::map<CVH_CM_ConfigKey, std::unique_ptr<CVH_CM_LocConfig>>& GetUnserved() const {
        return m_Unserved;
    }
    const std::map<NOTEID, std::unique_ptr<CVH_CM_LocConfig>>& GetContentRules() const {
        return m_ContentRules;
    }
    const std::map<DWORD, std::unique_ptr<CVH_CM_LocConfig>>& GetAlerts() const { return m_Alerts; }
    const std::map<NOTEID, std::unique_ptr<CVH_CM_LocConfig>>& GetAutoUpdates() const {
        return m_AutoUpdates;
    }
    const std::list<CVH_UT_String>& GetDisabledRules() const { return m_DisabledRules; }

  protected:
    using ConfigPtr = std::unique_ptr<CVH_CM_LocConfig>;

    // Reports.
    void ReportFailure(STATUS status);
    // The console line of a document the walk leaves out.
    void ReportLeftOut(NOTEID NoteID);
    void ReportMissingItem(const char* pszItem);
    void ConsoleLine(const CVH_UT_String& strLine);
    CVH_UT_String Message(STATUS status);
    // The message's text used as a format with one text or one number; a text that does not take
    // exactly that argument is written with the argument after it.
    CVH_UT_String FormatMessage(WORD wMessage, const CVH_UT_String& strArgument);
    CVH_UT_String FormatMessage(WORD wMessage, DWORD dwArgument);

    // Walks one view with a callback; a failure is reported.
    STATUS WalkView(CVH_UT_Db* pDb, WORD wKind, const char* pszView, STATUS (*pfnCallback)(NOTEID, void*));
    void BuildSchedule(CVH_UT_Note* pNote);

    // Makes an entry; a failure is returned (and traced), the entry stays NULL.
    static STATUS MakeEntry(CVH_UT_Note* pNote, WORD wKind, BOOL bServerValues, ConfigPtr* pEntry);
    BOOL IsKeyPresent(const CVH_CM_ConfigKey& key) const;
    // Files the entry under its key; FALSE (the entry is dropped) when the key is present.
    BOOL PutUnserved(ConfigPtr pEntry);
    // The hand-out of an entry of the unserved map: room for it, a block, the front of the served list.
    MEMHANDLE ServeUnserved(std::map<CVH_CM_ConfigKey, ConfigPtr>::iterator it);
    MEMHANDLE HandOutFromMap(CVH_CM_LocConfig* pConfig);
    // One more reader on the block of an entry of the served list.
    MEMHANDLE HandOutServed(CVH_CM_LocConfig* pConfig);
    void DeleteRecordsOf(const CVH_CM_LocConfig* pConfig);
    // The include records of an on-access entry just filed, with the errors of refused entries.
    void MakeIncludeRecords(CVH_CM_LocConfig* pConfig, const std::vector<CVH_UT_String>& kept,
                            const std::vector<DWORD>& allServers, CVH_CM_IncExcError* pErrors,
                            WORD* pwErrors);
    STATUS ReadText(CVH_UT_Note* pNote, const char* pszItem, CVH_UT_String* pstrText);
    // The outbreak flag the server-specific document gives; whether the scan entries must follow.
    void NoteOutbreakFlag(DWORD dwFlag);

    CVH_UT_Db m_AVDb;
    CVH_UT_Db m_ASDb;
    NOTEID m_MailNoteID = 0;
    NOTEID m_ServerNoteID = 0;
    NOTEID m_SpamServerNoteID = 0;
    std::list<std::unique_ptr<CVH_CM_IncludeDir>> m_Dirs;
    std::list<std::unique_ptr<CVH_CM_IncludeFile>> m_Files;
    std::list<ConfigPtr> m_Served;
    std::map<CVH_CM_ConfigKey, ConfigPtr> m_Unserved;
    std::map<NOTEID, ConfigPtr> m_ContentRules;
    std::map<DWORD, ConfigPtr> m_Alerts;
    std::map<NOTEID, ConfigPtr> m_AutoUpdates;
    DWORD m_dwBudget = CM_DEFAULT_BUDGET;
    CVH_UT_String m_strDataDir;
    CVH_UT_String m_strDataDirLower;
    CVH_CM_ServerIdentity m_Server;
    std::unique_ptr<CVH_UT_MessageQ> m_pODQueue;
    CVH_CM_Scheduler* m_pScheduler = nullptr;
    WORD m_wOutbreakStatus = 0;
    DWORD m_dwOutbreakFlag = 0;
    // What a walk of the configuration view takes again: 0 everything (the start), else one of these.
    static constexpr DWORD CM_REFRESH_RECORDS = 1;
    static constexpr DWORD CM_REFRESH_SCAN_DOCUMENTS = 2;
    DWORD m_dwRefresh = 0;
    BOOL m_bServerValuesStale = FALSE;
    DWORD m_dwServedFlag = 0; // the outbreak flag the scan entries were last made with
    std::list<CVH_UT_String> m_DisabledRules;
    CVH_UT_MsgString* m_pMessages;
};
