// The two rescans of the on-demand scan job: the on-access rescan of what changed in a time window in
// the databases this server's on-access documents name, and the quarantine rescan of the copies that
// wait for one.  What they ask of the task beyond the job, and the on-access entries they collect.
#pragma once
#include <string>
#include <vector>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "ConfigMgr/Include/CVH_CM_IncExcLists.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Config;
class CVH_UT_Note;
struct CM_CONFIG_LIST;

// The task's side of the rescans: its configuration client and its engine.
class CVH_OD_RescanSource {
  public:
    virtual ~CVH_OD_RescanSource() = default;
    virtual STATUS GetServerSpecificConfig(CVH_CM_Config* pConfig) = 0;
    // The on-access configuration covering a database (path relative to the data directory), as a
    // scan of its data notes; 0x3329 when none covers it.
    virtual STATUS GetOAConfigByDbPath(const CVH_UT_String& strPath, CVH_CM_Config* pConfig) = 0;
    virtual STATUS GetBanContentConfigs(CVH_CM_Config& rConfig, CM_CONFIG_LIST** ppList) = 0;
    virtual CVH_UT_String GetEngineVersion() = 0;
    // Dotted, as the log documents write it.
    virtual CVH_UT_String GetDatVersion() = 0;
};

// The include and exclude entries of the on-access documents, taken as the manager takes them.
class CVH_OD_OAEntries {
  public:
    explicit CVH_OD_OAEntries(const CVH_CM_IncExcFilter& rFilter) : m_rFilter(rFilter) {}

    // One on-access document, loaded.  The mail document names no databases; a document without
    // exclusions excludes nothing.  A failing server test is the result.
    STATUS AddDocument(CVH_UT_Note& rNote);

    // What the on-access scanner covers: entries for this server or its groups outrank the
    // all-servers ones, as the manager's records do; exclusions count only from the documents
    // that still include something.
    std::vector<CVH_UT_String> Includes() const;
    std::vector<CVH_UT_String> Excludes() const;

  private:
    struct Document {
        std::vector<CM_KEPT_ENTRY> includes;
        std::vector<CM_KEPT_ENTRY> excludes;
    };
    BOOL HasServerEntries() const;
    BOOL Counts(const CM_KEPT_ENTRY& rEntry) const;

    const CVH_CM_IncExcFilter& m_rFilter;
    std::vector<Document> m_Documents;
};

// The key "(PendingRescanParentChild)" sorts a copy by: its parent's UNID as 32 lower-case hex
// digits, the second, first, fourth and third 32-bit word of the id as it lies in memory.
CVH_UT_String OD_ParentKey(const UNID& rUnid);

// A database path as the manager's lookup by path takes it: relative to the data directory, with
// forward slashes.
std::string OD_DataRelativePath(const std::string& strPath);

// The view walks' callbacks; friends of the job.
STATUS OAConfigCallback(NOTEID noteId, void* pJob);
STATUS ViewEnumCallback(NOTEID noteId, void* pJob);
