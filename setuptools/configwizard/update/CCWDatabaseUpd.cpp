// The configuration database updater of one partition.
#include "CCWDatabaseUpd.h"

#include "CDocumentSearch.h"
#include "CDocumentUpdate.h"
#include "CWExistingConfiguration.h"
#include "CWTrace.h"
#include "notesrt/init.h"
#include "notesrt/names.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "winrt/sysinfo.h"

#include <cctype>
#include <set>
#include <unistd.h>

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values, so each char goes through unsigned char first.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Cleans up when UnInitialise was not called; after it both conditions are false and nothing is
// released twice. The database is closed before the thread's Notes session ends.
CCWDatabaseUpd::~CCWDatabaseUpd() {
    if (m_hDb != NULLHANDLE)
        NSFDbClose(m_hDb);
    if (m_bThreadInitialised)
        NotesTermThread();
}

void CCWDatabaseUpd::SetProgressCallback(ProgressCallback pCallback, void* pArgument) {
    m_pProgress = pCallback;
    m_pProgressArgument = pArgument;
}

// The callback is optional; without one the steps go unreported.
void CCWDatabaseUpd::StepProgress() {
    if (m_pProgress)
        m_pProgress(m_pProgressArgument);
}

// Eight threads for each processor, held to two digits: 12 processors give "96", 13 would give 104
// and so yield "99".
std::string CCWDatabaseUpd::ThreadMaxima(unsigned uProcessors) {
    unsigned threads = 8 * uProcessors;
    return threads < 104 ? std::to_string(threads) : "99";
}

// Prepares one partition: parameters, current directory, thread session, database, document set
// and server names, in that order. A failure returns at once and leaves what was already opened to
// UnInitialise or the destructor. The settings are kept as a pointer, so they must outlive the
// update.
STATUS CCWDatabaseUpd::Initialise(const std::string& strDataDir, const std::string& strDbPath,
                                  const std::string& strDocSetPath, const std::string& strServerFullName,
                                  CCWSettings* pSettings) {
    CWTraceScope trace("CCWDatabaseUpd::Initialise()");
    if (strDataDir.empty() || strDbPath.empty() || strDocSetPath.empty() || strServerFullName.empty() ||
        !pSettings)
        return CW_ERR_PARAMETERS;
    m_pSettings = pSettings;
    m_strDataDir = strDataDir;
    m_strDbPath = strDbPath;
    m_strFullName = strServerFullName;
    char cwd[4096] = {};
    // The current directory belongs to the whole process, so the old one is remembered for
    // UnInitialise. If it cannot be read, the empty string means there is nothing to go back to.
    // Failing to enter the data directory is only traced.
    m_strSavedDirectory = getcwd(cwd, sizeof cwd) ? cwd : "";
    if (chdir(strDataDir.c_str()) != 0)
        CW_TRACE(warning, "CCWDatabaseUpd::Initialise() The data directory %s cannot be made current",
                 strDataDir.c_str());
    if (STATUS status = NotesInitThread(); status != NOERROR) {
        CW_TRACE(error, "Failed to initialise thread session: %s", CW_StatusText(status).c_str());
        return status;
    }
    m_bThreadInitialised = true;
    if (STATUS status = NSFDbOpen(strDbPath.c_str(), &m_hDb); status != NOERROR) {
        // A failed open must not leave a handle behind that the destructor would close.
        m_hDb = NULLHANDLE;
        CW_TRACE(error, "Failed to open database: %s", CW_StatusText(status).c_str());
        return status;
    }
    if (!LoadDocumentSet(CVH_UT_String(strDocSetPath.c_str())))
        return CW_ERR_DOCUMENT_SET;
    if (STATUS status = ShortenServerName(); status != NOERROR) {
        CW_TRACE(error, "Failed to shorten the server name: %s", CW_StatusText(status).c_str());
        return status;
    }
    return NOERROR;
}

// Derives the forms under which documents may name this server. CN=Alpha/O=Beta gives Alpha/Beta
// as the abbreviated name, Alpha as the short name, and itself as the canonical name. It needs the
// thread session, so Initialise calls it last.
STATUS CCWDatabaseUpd::ShortenServerName() {
    if (m_strFullName.empty() || !m_bThreadInitialised)
        return CW_ERR_NOT_INITIALISED;
    char abbreviated[257] = {};
    WORD length = 0;
    if (STATUS status = DNAbbreviate(0, nullptr, m_strFullName.c_str(), abbreviated, 256, &length);
        status != NOERROR)
        return status;
    std::string name(abbreviated, length);
    // A flat name has no slash, and then the whole name is the short name.
    m_strShortName = name.substr(0, name.find('/'));
    m_strAbbreviatedName = name;
    char canonical[257] = {};
    if (STATUS status = DNCanonicalize(0, nullptr, m_strFullName.c_str(), canonical, 256, &length);
        status != NOERROR)
        return status;
    m_strCanonicalName.assign(canonical, length);
    return NOERROR;
}

bool CCWDatabaseUpd::FilterThisServer(CDocumentSearch& rSearch, const char* pszField) const {
    // Each filter adds to the list; a flat name is all three forms at once and is filtered once.
    bool bFound = rSearch.FilterByFieldValue(pszField, m_strShortName.c_str(), false);
    // Filtering twice by one form would list a document twice, and the callers would take it for a
    // second document. The forms are therefore compared without regard to case first. The |= still
    // runs each remaining filter after an earlier one has matched.
    if (Lower(m_strAbbreviatedName) != Lower(m_strShortName))
        bFound |= rSearch.FilterByFieldValue(pszField, m_strAbbreviatedName.c_str(), false);
    if (Lower(m_strCanonicalName) != Lower(m_strAbbreviatedName) &&
        Lower(m_strCanonicalName) != Lower(m_strShortName))
        bFound |= rSearch.FilterByFieldValue(pszField, m_strCanonicalName.c_str(), false);
    return bFound;
}

STATUS CCWDatabaseUpd::UnInitialise() {
    if (m_hDb != NULLHANDLE)
        NSFDbClose(m_hDb);
    m_hDb = NULLHANDLE;
    // The thread session ends only after the database opened in it has been closed.
    if (m_bThreadInitialised)
        NotesTermThread();
    m_bThreadInitialised = false;
    m_strDataDir.clear();
    m_strDbPath.clear();
    m_strFullName.clear();
    m_strAbbreviatedName.clear();
    m_strCanonicalName.clear();
    m_pSettings = nullptr;
    if (!m_strSavedDirectory.empty() && chdir(m_strSavedDirectory.c_str()) != 0)
        CW_TRACE(warning, "CCWDatabaseUpd::UnInitialise() %s cannot be made current again",
                 m_strSavedDirectory.c_str());
    return NOERROR;
}

// Existing server documents are rewritten first; if that fails, no scan configuration is created.
STATUS CCWDatabaseUpd::UpdateBase() {
    CWTraceScope trace("CCWDatabaseUpd::UpdateBase()");
    if (m_hDb == NULLHANDLE || !m_bThreadInitialised || m_strDataDir.empty() || m_strFullName.empty() ||
        m_strShortName.empty() || !m_pSettings)
        return CW_ERR_NOT_INITIALISED;
    if (STATUS status = UpdateServerDocuments(); status != NOERROR)
        return status;
    return CreateScanConfigurations();
}

// Rewrites the one document of the view whose field names this server. An empty view is an error,
// but a view with no document for this server is not, and nothing is written then.
STATUS CCWDatabaseUpd::UpdateOne(CDocumentUpdate& rUpdate, const char* pszField, uint32_t dwTemplate,
                                 STATUS dupStatus, const char* pszDuplicate) {
    CDocumentSearch search(m_hDb);
    search.SetView(1, "(ServerDocuments)");
    if (!search.FindByFieldValue(nullptr, nullptr, false))
        return CW_ERR_NO_DOCUMENTS;
    STATUS status = NOERROR;
    if (FilterThisServer(search, pszField)) {
        NOTEID id = 0;
        // Scan starts from -1, returns the position it stopped at and gives -2 at the end, so
        // passing that position back finds the next document.
        int at = search.Scan(-1, &id, true);
        status = rUpdate.Update(id, dwTemplate);
        // The search for a second document comes after the update, so when dupStatus is returned
        // the first document has already been rewritten.
        if (status == NOERROR && search.Scan(at, &id, true) != -2) {
            CW_TRACE(error, "%s", pszDuplicate);
            status = dupStatus;
        }
    }
    return status;
}

// Sets the variables that the template's formats use and removes them afterwards, also on failure,
// so that one kind's values do not reach the next document. Methods 0, 1 and 2 become N, D and F;
// any other value becomes empty text.
STATUS CCWDatabaseUpd::UpdateAutoUpdate(CDocumentUpdate& rUpdate,
                                        const CCWDatabaseUpd::AutoUpdateKind& rKind) {
    const int32_t method = rKind.nTransferMethod;
    rUpdate.AddFormatVar("TRANSFERMETHOD", method == 0 ? "N" : method == 1 ? "D" : method == 2 ? "F" : "");
    rUpdate.AddFormatVar("ENABLESCHEDULE", rKind.nSchedule ? "1" : "0");
    rUpdate.AddFormatVar("NETWORKPATH", method == 0 ? rKind.strNetworkPath.c_str() : "");
    STATUS status = RewriteAutoUpdate(rUpdate, rKind);
    rUpdate.RemoveAllFormatVars();
    return status;
}

STATUS CCWDatabaseUpd::RewriteAutoUpdate(CDocumentUpdate& rUpdate,
                                         const CCWDatabaseUpd::AutoUpdateKind& rKind) {
    CDocumentSearch search(m_hDb);
    search.SetView(1, "(ServerDocuments)");
    if (!search.FindByFieldValue(nullptr, nullptr, false))
        return CW_ERR_NO_DOCUMENTS;
    // No AutoUpdate document for this server at all counts as success, while documents that all
    // carry another switch lead to noneStatus below.
    if (!FilterThisServer(search, "AU_ServerName"))
        return NOERROR;
    int rewritten = 0;
    NOTEID id = 0;
    for (int at = search.Scan(-1, &id, true); at != -2; at = search.Scan(at, &id, true)) {
        if (rewritten == 2) {
            CW_TRACE(error, "%s", rKind.pszDuplicate);
            return rKind.dupStatus;
        }
        // DAT and engine documents share the view and the server field; the switch tells them
        // apart.
        if (search.MatchUpdateSwitch(id, rKind.pszSwitch)) {
            if (STATUS status = rUpdate.Update(id, rKind.dwTemplate); status != NOERROR)
                return status;
            ++rewritten;
        }
    }
    if (rewritten == 0) {
        CW_TRACE(error, "%s", rKind.pszNone);
        return rKind.noneStatus;
    }
    return NOERROR;
}

// Handles the four options that change existing documents, in a fixed order. The status is carried
// along, so the first failure keeps the later options from running, while their progress steps are
// still reported.
STATUS CCWDatabaseUpd::UpdateServerDocuments() {
    const uint16_t options = m_pSettings->m_wOptions;
    if (!(options & (CW_OPTION_MAIL | CW_OPTION_SERVER | CW_OPTION_AU_DAT | CW_OPTION_AU_ENGINE)))
        return NOERROR;
    {
        // An empty view is reported before anything is written. The block lets this search go
        // before the updates make their own.
        CDocumentSearch all(m_hDb);
        all.SetView(1, "(ServerDocuments)");
        if (!all.FindByFieldValue(nullptr, nullptr, false))
            return CW_ERR_NO_DOCUMENTS;
    }
    CDocumentUpdate update(m_hDb, this);
    // Templates run opposite to levels: with base 120, level 2 uses 120, level 1 uses 121 and
    // level 0 uses 122.
    auto levelTemplate = [](uint32_t base, int32_t level) {
        return base + (level == 2 ? 0 : level == 1 ? 1 : 2);
    };
    STATUS status = NOERROR;
    if (options & CW_OPTION_MAIL)
        status = UpdateOne(update, "OA_DatabaseNames", levelTemplate(120, m_pSettings->m_nMailLevel),
                           CW_ERR_TWO_MAIL, "More than one mail document encountered for server!");
    StepProgress();
    if (status == NOERROR && (options & CW_OPTION_SERVER)) {
        update.AddFormatVar("ADMINISTRATORS", m_pSettings->m_strAdministrators.c_str());
        uint32_t dwTemplate = 300;
        if (m_pSettings->m_nThreadCounts) {
            SYSTEM_INFO info;
            GetSystemInfo(&info);
            // A processor count set on the object wins over the system's; zero means ask the
            // system. With 4 processors both maxima are "32".
            unsigned processors = m_uProcessors ? m_uProcessors : info.dwNumberOfProcessors;
            std::string maxima = ThreadMaxima(processors);
            update.AddFormatVar("MAXODTHREADS", maxima.c_str());
            update.AddFormatVar("MAXOATHREADS", maxima.c_str());
            // Template 301 goes with the thread variables set just above; without them template
            // 300 is used.
            dwTemplate = 301;
        }
        status = UpdateOne(update, "SS_ServerName", dwTemplate, CW_ERR_TWO_SERVER,
                           "More than one server document encountered for server!");
        update.RemoveAllFormatVars();
    }
    StepProgress();
    if (status == NOERROR && (options & CW_OPTION_AU_DAT))
        status =
            UpdateAutoUpdate(update, {m_pSettings->m_nDatTransferMethod, m_pSettings->m_nDatSchedule,
                                      m_pSettings->m_strDatNetworkPath, "D", 200, CW_ERR_TWO_DAT,
                                      "More than one DAT only autoupdate document encountered for server!",
                                      CW_ERR_NO_DAT, "No DAT only autoupdate document was found to update!"});
    StepProgress();
    if (status == NOERROR && (options & CW_OPTION_AU_ENGINE))
        status = UpdateAutoUpdate(
            update, {m_pSettings->m_nEngineTransferMethod, m_pSettings->m_nEngineSchedule,
                     m_pSettings->m_strEngineNetworkPath, "E", 201, CW_ERR_TWO_ENGINE,
                     "More than one Engine/DAT autoupdate document encountered for server!", CW_ERR_NO_ENGINE,
                     "No Engine/DAT autoupdate document was found to update!"});
    StepProgress();
    return status;
}

// Finds a name no configuration in the view has yet, ignoring case. If "Configuration Wizard" and
// "Configuration Wizard (1)" are taken, the result is "Configuration Wizard (2)". An empty view
// gives the plain name.
std::string CCWDatabaseUpd::FreeConfigurationName(const char* pszView) {
    // The names are read once, from the view's column where it has one; testing each candidate with a
    // search of its own would read the view once per taken name.
    std::set<std::string> taken;
    CDocumentSearch search(m_hDb);
    search.SetView(1, pszView);
    if (search.FindByFieldValue(nullptr, nullptr, false))
        for (NOTEID id : search.Found()) {
            std::string name;
            if (search.ItemText(id, "ConfigName", name) && !name.empty())
                taken.insert(Lower(name));
        }
    const std::string base = "Configuration Wizard";
    std::string candidate = base;
    // The set of taken names is finite, so the loop comes to a free number.
    for (int n = 1; taken.count(Lower(candidate)); ++n)
        candidate = base + " (" + std::to_string(n) + ")";
    return candidate;
}

// Sets the server variables both scan configurations share. Only the value 1 means all servers;
// anything else ties the configuration to this server, with the short name for display and the
// full name for the rest.
void CCWDatabaseUpd::SetServerVariables(CDocumentUpdate& rUpdate, int32_t nCreatedFor) {
    const bool allServers = nCreatedFor == 1;
    rUpdate.AddFormatVar("SERVERNAME_DISP", allServers ? "All Servers" : m_strShortName.c_str());
    // For all servers this variable is a single space, while SERVERNAME_DBNAME below is empty.
    rUpdate.AddFormatVar("SERVERNAME", allServers ? " " : m_strFullName.c_str());
    rUpdate.AddFormatVar("SERVERNAME_DBNAME", allServers ? "" : m_strFullName.c_str());
    rUpdate.AddFormatVar("ISFORALLSERVERS", allServers ? "1" : "0");
    rUpdate.AddFormatVar("ALLDBANDDATA", "All databases in Data directory, and its subdirectories");
    rUpdate.AddFormatVar("MAILANDSUBDIRS", "Directory: mail, and its subdirectories");
}

// Creates new documents for the on-access and on-demand options. The on-demand one is created only
// if the on-access step did not fail.
STATUS CCWDatabaseUpd::CreateScanConfigurations() {
    const uint16_t options = m_pSettings->m_wOptions;
    CDocumentUpdate update(m_hDb, this);
    auto levelTemplate = [](uint32_t base, int32_t level) {
        return base + (level == 2 ? 0 : level == 1 ? 1 : 2);
    };
    STATUS status = NOERROR;
    if (options & CW_OPTION_ONACCESS) {
        SetServerVariables(update, m_pSettings->m_nOnAccessCreatedFor);
        // The all-servers configuration to replace is this database's own: a note id found in another
        // partition's database names an unrelated document here.
        if (m_pReplace && m_pReplace->ShouldReplaceExisting()) {
            NOTEID existing = 0;
            CW_FindExistingOnAccessConfiguration(m_hDb, &existing, nullptr);
            // The id stays 0 when there is nothing to replace. A failed deletion is only traced,
            // and the new configuration is still created beside the old one.
            if (existing != 0) {
                if (STATUS deleted = NSFNoteDelete(m_hDb, existing, 0); deleted != NOERROR)
                    CW_TRACE(error,
                             "CCWDatabaseUpd::UpdateBase() The existing configuration was not deleted: %s",
                             CW_StatusText(deleted).c_str());
            }
        }
        // The name is chosen after the deletion; before it, the name of the configuration about to
        // go would still count as taken.
        std::string name = FreeConfigurationName("(OnAccess)");
        update.AddFormatVar("CONFIGURATIONNAME", name.c_str());
        status = update.Create(levelTemplate(100, m_pSettings->m_nOnAccessLevel));
        update.RemoveAllFormatVars();
    }
    StepProgress();
    if (status == NOERROR && (options & CW_OPTION_ONDEMAND)) {
        std::string name = FreeConfigurationName("(OnDemand)");
        // The server variables are set again because the on-access branch removed all of its own,
        // and the two configurations may be created for different servers.
        SetServerVariables(update, m_pSettings->m_nOnDemandCreatedFor);
        update.AddFormatVar("CONFIGURATIONNAME", name.c_str());
        update.AddFormatVar("ENABLESCHEDULE", m_pSettings->m_nOnDemandSchedule ? "1" : "0");
        status = update.Create(levelTemplate(110, m_pSettings->m_nOnDemandLevel));
        update.RemoveAllFormatVars();
    }
    StepProgress();
    return status;
}
