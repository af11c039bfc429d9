// The export and import base: session, database, target server, general section and section list.
#include "CVH_EI_ExportImport.h"

#include "VH_EI_Trace.h"
#include "VH_EI_ViewIndex.h"

#include "notesrt/nif.h"
#include "notesrt/notesrt.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Manages the Domino side of a settings transfer and the parts of the INI model common to export
// and import. InitialiseSession starts the Notes runtime and opens the database;
// UninitialiseSession closes the database, ends the runtime and empties the model, so content to
// be kept must be saved before it. The methods that read the database check the session flag and
// the handle first. The General section holds product and version keys plus a bar-separated list
// of section names, which AddSectionKey extends and ParseSectionKey walks. Results are mostly
// STATUS codes, with NOERROR for success.
constexpr const char* kSource = ".\\Source\\CVH_EI_ExportImport";
// Puts the source tag in front of the trace arguments, so calls give just the level, the format
// and its values.
#define TR(level, ...) EI_TRACE(kSource, level, __VA_ARGS__)

constexpr const char* kGeneral = "General";
// The value under this key is one string such as "Mail|Users", so a section name containing a bar
// would be read back as two names.
constexpr const char* kSectionKey = "Section Key";

// Used for comparing section names; the list in the file keeps the spelling it was given.
std::string Folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The items between "|", the one after the last "|" included.
std::vector<std::string> SplitBars(const std::string& value) {
    std::vector<std::string> items;
    size_t start = 0;
    // "A|B" gives "A" and "B", "A|" gives "A" and an empty item, and an empty text gives one empty
    // item, so the result has at least one element.
    for (size_t bar; (bar = value.find('|', start)) != std::string::npos; start = bar + 1) {
        items.push_back(value.substr(start, bar - start));
    }
    items.push_back(value.substr(start));
    return items;
}

// Native text to LMBCS in at most 255 bytes.
std::string ToLmbcs(const std::string& text) {
    char buffer[256] = {};
    // The length parameter is a WORD: without the cap, a text of 65536 bytes would be passed as
    // length 0. The output limit of 255 leaves the last byte of the buffer as a terminator.
    WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text.c_str(),
                              static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFF)), buffer, 255);
    return std::string(buffer, std::min<WORD>(length, 255));
}

} // namespace

// The mode is stored once here; SetTargetServer shortens names when it is 1.
CVH_EI_ExportImport::CVH_EI_ExportImport(WORD wMode) : m_wMode(wMode) {
    InitialiseDataMembers();
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::CVH_EI_ExportImport. Out");
}

CVH_EI_ExportImport::~CVH_EI_ExportImport() {
    // Frees the table alone. Closing the database and ending the Notes session is the work of
    // UninitialiseSession, which needs an explicit call.
    delete[] m_pSpecialFields;
}

void CVH_EI_ExportImport::InitialiseDataMembers() {
    m_bSessionInitialised = 0;
    m_bThreadSession = 0;
    m_szDatabasePath[0] = 0;
    m_hDb = NULLHANDLE;
    // The pointer is overwritten without a delete, so this method suits a new object and not one
    // that already owns a table.
    m_pSpecialFields = nullptr;
    m_nSpecialFields = 0;
    m_strTargetServer.clear();
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::InitialiseDataMembers. Out");
}

STATUS CVH_EI_ExportImport::InitialiseSession(const std::string& strDatabase, const std::string& strServer,
                                              const std::string& strSettingsFile, DWORD bThreadSession) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::InitialiseSession. In");
    if (strSettingsFile.empty()) {
        TR(EI_TRACE_ERROR, "CVH_EI_ExportImport::InitialiseSession. INI filename does not contain a path!");
        return EI_ERR_INVALID;
    }
    m_bThreadSession = bThreadSession;
    // The name is just remembered here; nothing is loaded from the file.
    m_strFileName = strSettingsFile;
    STATUS status;
    // The thread form is for a further thread of a process that has already started the Notes
    // runtime; the other form starts the runtime itself. The choice is stored so that
    // UninitialiseSession can make the matching call.
    if (bThreadSession) {
        TR(EI_TRACE_INFO, "CVH_EI_ExportImport::InitialiseSession. Initialising Domino thread session!");
        if ((status = NotesInitThread()) != NOERROR) {
            return status;
        }
        TR(EI_TRACE_INFO, "CVH_EI_ExportImport::InitialiseSession. Initialised Domino thread session!");
    } else {
        TR(EI_TRACE_INFO, "CVH_EI_ExportImport::InitialiseSession. Initialising Domino session!");
        if ((status = NotesInitExtended(0, nullptr)) != NOERROR) {
            return status;
        }
        TR(EI_TRACE_INFO, "CVH_EI_ExportImport::InitialiseSession. Initialised Domino session!");
    }
    // Must be set before OpenDatabase, which refuses to work without a session. If the open then
    // fails, the session stays up and the caller still has to call UninitialiseSession.
    m_bSessionInitialised = 1;
    status = OpenDatabase(strDatabase, strServer);
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::InitialiseSession. Out. Exit code is %x (%d)", status,
       status);
    return status;
}

STATUS CVH_EI_ExportImport::OpenDatabase(const std::string& strDatabase, const std::string& strServer) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::OpenDatabase. In");
    // One object holds one database at a time: a second open without CloseDatabase is refused,
    // since it would overwrite the handle.
    if (m_hDb != NULLHANDLE || !m_bSessionInitialised || strDatabase.empty()) {
        TR(EI_TRACE_FUNCTION,
           "CVH_EI_ExportImport::OpenDatabase invalid function parameters passed to function");
        return EI_ERR_INVALID;
    }
    STATUS status = NOERROR;
    if (!strServer.empty()) {
        TR(EI_TRACE_INFO,
           "CVH_EI_ExportImport::OpenDatabase server name is not 0 length, using server to access "
           "database");
        // The Notes API expects names in LMBCS, its own character set, so the server name is
        // translated from the native one.
        std::string server = ToLmbcs(strServer);
        if (strDatabase.size() >= sizeof m_szDatabasePath) {
            status = EI_ERR_INVALID;
        } else {
            status = OSPathNetConstruct(nullptr, server.c_str(), strDatabase.c_str(), m_szDatabasePath);
        }
    } else {
        TR(EI_TRACE_INFO,
           "CVH_EI_ExportImport::OpenDatabase server name is 0 length, using database on local");
        // A path as long as the buffer is refused too, because the terminator needs a byte.
        // Letting snprintf cut it would open a different path.
        if (strDatabase.size() >= sizeof m_szDatabasePath) {
            status = EI_ERR_INVALID;
        } else {
            snprintf(m_szDatabasePath, sizeof m_szDatabasePath, "%s", strDatabase.c_str());
        }
    }
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_ExportImport::OpenDatabase failed to build database path. Error code is %x (%d)", status,
           status);
        return status;
    }
    if ((status = NSFDbOpen(m_szDatabasePath, &m_hDb)) != NOERROR) {
        // The other methods take NULLHANDLE as the sign for "not open", so no leftover value may
        // stay after a failed open.
        m_hDb = NULLHANDLE;
        TR(EI_TRACE_ERROR, "CVH_EI_ExportImport::OpenDatabase failed to open database. Error code is %x (%d)",
           status, status);
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::OpenDatabase. Out. Exit code is %x (%d)", status, status);
    return status;
}

// Has three outcomes: an open database is closed and the API status returned; a handle without a
// session cannot be closed and is reported as a leak; no handle gives EI_ERR_NOT_OPEN, which
// UninitialiseSession accepts as harmless.
STATUS CVH_EI_ExportImport::CloseDatabase() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::CloseDatabase. In");
    STATUS status;
    if (m_bSessionInitialised && m_hDb != NULLHANDLE) {
        status = NSFDbClose(m_hDb);
        // Cleared even if the close reported an error, so the same handle is not closed twice.
        m_hDb = NULLHANDLE;
    } else if (!m_bSessionInitialised && m_hDb != NULLHANDLE) {
        TR(EI_TRACE_ERROR, "CVH_EI_ExportImport::CloseDatabase. Session not initialised, database handle not "
                           "deallocated. Possible memory leak");
        status = EI_ERR_HANDLE_LEAK;
    } else {
        TR(EI_TRACE_WARNING, "CVH_EI_ExportImport::CloseDatabase. Database handle is not open!");
        status = EI_ERR_NOT_OPEN;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::CloseDatabase. Out. Exit code is %x (%d)", status, status);
    return status;
}

STATUS CVH_EI_ExportImport::UninitialiseSession() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::UninitialiseSession. In");
    // The database has to be closed while the runtime is still up, so this comes before the
    // termination calls.
    STATUS status = CloseDatabase();
    // Without a session there is nothing to end; the result of CloseDatabase is passed on and the
    // INI entries stay in memory.
    if (!m_bSessionInitialised) {
        return status;
    }
    // "Not open" is normal when InitialiseSession got the session but not the database. After
    // another close error the session is left up; as the handle is already cleared, a second call
    // gets "not open" and goes on to end it.
    if (status != NOERROR && status != EI_ERR_NOT_OPEN) {
        return status;
    }
    if (m_bThreadSession) {
        TR(EI_TRACE_INFO, "CVH_EI_ExportImport::UninitialiseSession. Domino thread session");
        NotesTermThread();
    } else {
        TR(EI_TRACE_INFO, "CVH_EI_ExportImport::UninitialiseSession. Domino session");
        NotesTerm();
    }
    m_bSessionInitialised = 0;
    m_bThreadSession = 0;
    TR(EI_TRACE_INFO, "CVH_EI_ExportImport::UninitialiseSession. Flusing INI data from memory");
    Clear();
    // This set mirrors the section list in the model and must go with it. Old names left here
    // would keep AddSectionKey from reading the list of a file loaded later.
    m_sectionNames.clear();
    if (m_pSpecialFields != nullptr) {
        TR(EI_TRACE_INFO,
           "CVH_EI_ExportImport::UninitialiseSession. Deallocating memory for special fields / forms table");
        delete[] m_pSpecialFields;
        m_pSpecialFields = nullptr;
        m_nSpecialFields = 0;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::UninitialiseSession. Out. Exit code is %x (%d)", 0, 0);
    return NOERROR;
}

void CVH_EI_ExportImport::SetTargetServer(const std::string& strName) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::SetTargetServer. In");
    // Shortening needs the Notes runtime and mode 1; otherwise the name is stored as given, as it
    // also is when DNAbbreviate fails.
    if (!m_bSessionInitialised || m_wMode != 1) {
        m_strTargetServer = strName;
        return;
    }
    std::string lmbcs = ToLmbcs(strName);
    char abbreviated[257] = {};
    if (DNAbbreviate(0, nullptr, lmbcs.c_str(), abbreviated, 256, nullptr) != NOERROR) {
        m_strTargetServer = strName;
        return;
    }
    std::string shortName = abbreviated;
    // A name like "CN=Mail1/O=Org" is abbreviated to "Mail1/Org" and cut to "Mail1". Without a
    // slash find gives npos, and substr keeps the whole name.
    m_strTargetServer = shortName.substr(0, shortName.find('/'));
}

STATUS CVH_EI_ExportImport::GetListOfServers(std::string* pstrList, DWORD* pdwCount,
                                             const std::string& strSeparator) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::GetListOfServers. In");
    // Without a session or database this returns NOERROR and leaves both outputs as they were, so
    // callers should set them beforehand.
    if (!m_bSessionInitialised || m_hDb == NULLHANDLE) {
        return NOERROR;
    }
    CVH_EI_ViewIndex view;
    STATUS status = view.Load(m_hDb, "(ServerSpecific)", {});
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_ExportImport::GetListOfServers. Failed to find the server view. Error code is %x "
           "(%d)",
           status, status);
        return status;
    }
    std::string list;
    DWORD count = 0;
    for (NOTEID id : view.NoteIds()) {
        std::string name = GetServerNameFromNote(&id);
        // Notes that cannot be opened or carry no name are neither listed nor counted. With "," as
        // separator, the names "A", "" and "B" give "A,B" and a count of 2.
        if (!name.empty()) {
            list += (count == 0 ? "" : strSeparator) + name;
            ++count;
        }
    }
    *pstrList = list;
    *pdwCount = count;
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::GetListOfServers. Out. Exit code is %x (%d)", status, status);
    return status;
}

// Failure has no code of its own here: a null or zero id, no open database, a note that will not
// open and a missing name all give an empty string.
std::string CVH_EI_ExportImport::GetServerNameFromNote(const NOTEID* pNoteId) {
    if (pNoteId == nullptr || *pNoteId == 0 || !m_bSessionInitialised || m_hDb == NULLHANDLE) {
        return std::string();
    }
    NOTEHANDLE note = NULLHANDLE;
    // The summary items are enough for the name, so the rest of the note need not be loaded.
    if (NSFNoteOpen(m_hDb, *pNoteId, OPEN_SUMMARY, &note) != NOERROR) {
        return std::string();
    }
    // Zeroed so that an item that is not found leaves an empty name.
    char name[256] = {};
    NSFItemGetText(note, "SS_ServerName", name, sizeof name);
    NSFNoteClose(note);
    return name;
}

// Appends the three keys without looking for existing ones. A second call would add duplicates,
// and lookups would go on finding the first set. If adding fails midway, the keys added before
// stay in the model.
STATUS CVH_EI_ExportImport::WriteGeneralSection(const std::string& strProductName,
                                                const std::string& strProductVersion) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::WriteGeneralSection. In");
    if (strProductName.empty() || strProductVersion.empty()) {
        TR(EI_TRACE_ERROR, "CVH_EI_ExportImport::WriteGeneralSection Invalid parameters passed to function");
        return EI_ERR_INVALID;
    }
    const std::pair<const char*, std::string> keys[] = {{"Product Name", strProductName},
                                                        {"Product Version", strProductVersion},
                                                        {"File Version", EI_FILE_VERSION}};
    for (const auto& [key, value] : keys) {
        CIniEntry entry;
        entry.SetSection(kGeneral);
        entry.SetKey(key);
        entry.SetValue(value);
        if (!AddEntry(entry)) {
            TR(EI_TRACE_ERROR, "CVH_EI_ExportImport::WriteGeneralSection. Failed to add %s", key);
            return EI_ERR_NO_MEMORY;
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::WriteGeneralSection. Out. Exit code is %x (%d)", 0, 0);
    return NOERROR;
}

// Adds a name to the list unless it is there already in some ASCII case; a duplicate also returns
// NOERROR. With the list "Mail", adding "Users" gives "Mail|Users", and adding "USERS" after that
// changes nothing.
STATUS CVH_EI_ExportImport::AddSectionKey(const std::string& strSection) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::AddSectionKey. In");
    STATUS status = NOERROR;
    CIniEntry* found = FindEntry(kGeneral, kSectionKey);
    if (found == nullptr) {
        CIniEntry entry;
        entry.SetSection(kGeneral);
        entry.SetKey(kSectionKey);
        entry.SetValue(strSection);
        if (!AddEntry(entry)) {
            TR(EI_TRACE_ERROR, "CVH_EI_ExportImport::AddSectionKey Failed to add entry to section key");
            status = EI_ERR_SECTION_KEY;
        } else {
            // The list starts anew with this one name, so leftovers in the set are replaced rather
            // than extended.
            m_sectionNames = {Folded(strSection)};
        }
    } else {
        TR(EI_TRACE_INFO,
           "CVH_EI_ExportImport::AddSectionKey. Section key exists, adding entry to list. Will check "
           "for duplicate entry");
        // The list can exist while the set is empty, for instance after Load; the set is then
        // rebuilt from the text once.
        if (m_sectionNames.empty()) {
            for (const std::string& name : SplitBars(found->GetValueText())) {
                m_sectionNames.insert(Folded(name));
            }
        }
        if (m_sectionNames.insert(Folded(strSection)).second) {
            // Appended in place: the list grows by one name per document.
            found->value->append("|").append(strSection);
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::AddSectionKey. Out. Exit code is %x (%d)", status, status);
    return status;
}

// Walks the list one name per call: for "Mail|Users", a restart gives "Mail", the next call
// "Users" and the one after it an empty string. An empty item in the list looks the same as the
// end. Names added during a walk appear after the next restart.
std::string CVH_EI_ExportImport::ParseSectionKey(DWORD bRestart) {
    m_dwSectionIndex = bRestart ? 0 : m_dwSectionIndex + 1;
    if (bRestart) {
        // Split once per walk: the list holds a name per document.
        CIniEntry* found = FindEntry(kGeneral, kSectionKey);
        m_sectionKeyNames = found != nullptr ? SplitBars(found->GetValueText()) : std::vector<std::string>();
    }
    std::string result;
    if (m_dwSectionIndex < m_sectionKeyNames.size()) {
        result = m_sectionKeyNames[m_dwSectionIndex];
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::ParseSectionKey. Out. Exit value %s", result.c_str());
    return result;
}

bool CVH_EI_ExportImport::IsFileVersionSupported() {
    if (First() == nullptr) {
        return false;
    }
    CIniEntry* version = FindEntry(kGeneral, "File Version");
    // The versions are compared as text, not as numbers, and a file passes if its version sorts at
    // or before EI_FILE_VERSION. A file without the key is not supported.
    return version != nullptr && strcasecmp(version->GetValueText().c_str(), EI_FILE_VERSION) <= 0;
}

void CVH_EI_ExportImport::DwordToHexText(DWORD dwValue, std::string* pstrText) {
    char text[16];
    // Lower-case digits without padding: 255 gives "ff" and 0 gives "0". At most eight digits are
    // needed, so the buffer is large enough.
    snprintf(text, sizeof text, "%x", dwValue);
    *pstrText = text;
}

DWORD CVH_EI_ExportImport::UnidToText(UNID unid, std::string* pstrText) {
    char text[40];
    // Each half is written with its high word, Innards[1], first. Padding to eight digits keeps
    // the text at 32 characters; a word of 1 appears as "00000001".
    snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
             unid.Note.Innards[1], unid.Note.Innards[0]);
    *pstrText = text;
    return 1;
}
