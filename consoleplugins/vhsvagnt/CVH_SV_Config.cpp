// Reading and writing the anti-virus configuration documents of the local server for the console.
#include "consoleplugins/vhsvagnt/CVH_SV_Config.h"

#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvWaits.h"
#include "consoleplugins/vhsvagnt/SvValueText.h"
#include "notesrt/kfm.h"
#include "notesrt/names.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "notesrt/osenv.h"
#include "winrt/registry.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <thread>

namespace {

// Fallbacks for String() when the string source is absent or answers with empty text. The first
// serves id 1, the second any other id.
const char kDefaultText1[] = "All databases in Data ..., and its subdirectories";
const char kDefaultText2[] = "Stv Managed Scan";

#pragma pack(push, 1)
// The record goes to the queue as raw bytes, so its layout is fixed: 2 + 4 + 2 bytes. Without the
// packing the DWORD would be aligned to offset 4 and the size would grow to 12.
struct SvMessage {
    WORD wMessage;
    DWORD dwNoteId;
    WORD wUnread;
};
#pragma pack(pop)
static_assert(sizeof(SvMessage) == 8, "the tasks read 8-byte records");

// Callback for NSFNoteComputeWithForm that gives the same answer whichever field or status is
// reported.
WORD AnswerOne(const char*, WORD, STATUS, void*) {
    return 1;
}

// Closes the note it holds when the scope ends, so early returns need no cleanup. Out() hands the
// bare handle to an open call and closes nothing first, so use it once per object. There is no way
// to give the handle up, which is why code that passes a note to its caller works with a plain
// NOTEHANDLE.
class NoteHandle {
  public:
    NoteHandle() = default;
    ~NoteHandle() {
        if (m_h)
            NSFNoteClose(m_h);
    }
    NoteHandle(const NoteHandle&) = delete;
    NoteHandle& operator=(const NoteHandle&) = delete;
    NOTEHANDLE* Out() { return &m_h; }
    NOTEHANDLE Get() const { return m_h; }

  private:
    NOTEHANDLE m_h = NULLHANDLE;
};

// Caps the length at what a WORD can hold. A bare cast would wrap: 70000 would become 4464, where
// this gives 65535.
WORD Len(const std::string& text) {
    return static_cast<WORD>(text.size() > 0xFFFF ? 0xFFFF : text.size());
}

// An item that is missing reads as empty text, the same as one that is present but empty. Callers
// for whom the difference matters must check for presence first.
std::string ReadText(NOTEHANDLE hNote, const char* name, size_t limit) {
    std::vector<char> buffer(limit + 1, 0);
    WORD got = NSFItemGetText(hNote, name, buffer.data(), static_cast<WORD>(buffer.size()));
    return std::string(buffer.data(), got);
}

// A text list's entries joined by ';', as the Notes text of the item reads.
std::string ReadListText(NOTEHANDLE hNote, const char* name) {
    std::string joined;
    // The separator depends on the index and not on the text so far, so empty entries keep their
    // place: "a", "" and "b" give "a;;b".
    WORD entries = NSFItemGetTextListEntries(hNote, name);
    for (WORD i = 0; i < entries; ++i) {
        char entry[4096] = {0};
        WORD got = NSFItemGetTextListEntry(hNote, name, i, entry, sizeof(entry));
        if (i > 0)
            joined += ';';
        joined.append(entry, got);
    }
    return joined;
}

// Removes the old item first and ignores that status, since an item that does not exist yet is no
// failure. Text beyond 65535 bytes is cut by Len.
STATUS SetText(NOTEHANDLE hNote, const std::string& name, const std::string& value) {
    NSFItemDelete(hNote, name.c_str(), Len(name));
    return NSFItemSetText(hNote, name.c_str(), value.c_str(), Len(value));
}

// The first entry creates the list and the others are appended, with duplicates allowed. An empty
// vector just removes the item and gives NOERROR. A failure stops the loop and leaves the entries
// written so far.
STATUS SetList(NOTEHANDLE hNote, const std::string& name, const std::vector<std::string>& entries) {
    NSFItemDelete(hNote, name.c_str(), Len(name));
    STATUS status = NOERROR;
    for (size_t i = 0; i < entries.size() && status == NOERROR; ++i)
        status = i == 0
                     ? NSFItemCreateTextList(hNote, name.c_str(), entries[i].c_str(), Len(entries[i]))
                     : NSFItemAppendTextList(hNote, name.c_str(), entries[i].c_str(), Len(entries[i]), TRUE);
    return status;
}

// Names the two items whose values are turned from rule names into note ids by
// ProcessBannedContent. The match is case-sensitive.
bool IsBannedList(const std::string& name) {
    return name == "OA_BanContentList" || name == "OD_BanContentList";
}

// Gives empty text when the key or value cannot be read or is not REG_SZ. In those cases *size is
// left untouched, so the caller must set it to zero beforehand to detect failure.
std::string RegistryText(const char* keyName, const char* valueName, DWORD limit, DWORD* size) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    // The API is told of one byte less than the buffer holds, so stored text that lacks a
    // terminator still ends in a zero.
    std::vector<char> buffer(limit + 1, 0);
    DWORD got = limit;
    DWORD type = 0;
    LSTATUS status =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    if (size)
        *size = got;
    return std::string(buffer.data());
}

} // namespace

// Opens the queue anew for each request. The queue class reports failure by throwing a WORD, which
// is turned into a returned status here so that callers need no handler.
STATUS SvSendRequest(const char* queue, WORD message, NOTEID noteId) {
    try {
        CVH_UT_MessageQ mq{CVH_UT_String(queue), 0};
        SvMessage record{message, noteId, 0};
        return mq.MQSendStructMsg(&record, sizeof(record), 0xFFFF);
    } catch (WORD status) {
        return status;
    }
}

// The kind picks the table of entries that NotetoINI and INItoNote walk, so it decides which items
// and sections are exchanged. A kind not listed leaves the table as it was default-constructed.
CVH_SV_Config::CVH_SV_Config(int kind, StvDebugLog* log, SvStringSource strings)
    : m_nKind(kind), m_pLog(log), m_Strings(std::move(strings)) {
    switch (kind) {
    case kSvOnAccess:
        m_Table = SvOnAccessTable();
        break;
    case kSvOnDemand:
        m_Table = SvOnDemandTable();
        break;
    case kSvMailbox:
        m_Table = SvMailboxTable();
        break;
    case kSvServer:
        m_Table = SvServerTable();
        break;
    case kSvAutoUpdate:
        m_Table = SvAutoUpdateTable("AUDATSettings");
        break;
    case kSvContentRule:
        m_Table = SvContentRuleTable("ContentRule1");
        break;
    case kSvEmailAlert:
        m_Table = SvEmailAlertTable("EmailAlert1");
        break;
    }
}

CVH_SV_Config::~CVH_SV_Config() {
    if (m_hDb)
        NSFDbClose(m_hDb);
}

// Formats into a fixed buffer first, cutting longer text, and logs the result through "%s".
// Passing the finished text as the format would make any percent sign in a setting's value be read
// as a conversion.
void CVH_SV_Config::Trace(const char* format, ...) {
    if (!m_pLog)
        return;
    char text[StvDebugLog::kEntryBuffer];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof(text), format, values);
    va_end(values);
    m_pLog->Stamped("%s", text);
}

std::string CVH_SV_Config::String(unsigned id) {
    std::string text = m_Strings ? m_Strings(id) : std::string();
    if (!text.empty())
        return text;
    return id == 1 ? kDefaultText1 : kDefaultText2;
}

// The result does not follow the other methods: 1 means ready, 0 means no server name was found,
// and anything else is the error from finding or opening the database. A caller that takes NOERROR
// for success would go on without a database.
STATUS CVH_SV_Config::Initialise(const std::string& softwareId, const std::string& taskId,
                                 GetPolicyValueCallback policy, GetTaskValueCallback task) {
    m_strSoftwareId = softwareId;
    m_strTaskId = taskId;
    m_pPolicy = policy;
    m_pTask = task;
    m_bConvertBanned = true;

    char idFile[261] = {0};
    // The server's own ID file setting goes before the general one. The size passed is one less
    // than the zeroed buffer, so the text stays terminated.
    if (!OSGetEnvironmentString("ServerKeyFilename", idFile, sizeof(idFile) - 1) || !idFile[0])
        OSGetEnvironmentString("KeyFilename", idFile, sizeof(idFile) - 1);
    char name[MAXUSERNAME + 1] = {0};
    // Without a configured ID file the runtime's own (server.id, else the server's name) serves.
    STATUS status = idFile[0] ? SECKFMGetIDFileName(idFile, name) : SECKFMGetUserName(name);
    if (status != NOERROR || !name[0]) {
        Trace("CVH_SV_Config::Initialise() - Failed to retrieve server name.");
        return 0;
    }
    m_strFullName = name;
    // The common name is the key for the view lookups and the server name written into new
    // documents. The full name is kept for expanding placeholders.
    m_strCommonName = svvalue::CommonName(m_strFullName);

    CVH_UT_String path;
    if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_CONFIG, &path, TRUE)) {
        Trace("CVH_SV_Config::Initialise() - Failed to open config DB %s. Error %d.", "", ERR_NOT_FOUND_FILE);
        return ERR_NOT_FOUND_FILE;
    }
    std::string dbPath = path.GetNative();
    status = NSFDbOpen(dbPath.c_str(), &m_hDb);
    if (status != NOERROR) {
        Trace("CVH_SV_Config::Initialise() - Failed to open config DB %s. Error %d.", dbPath.c_str(), status);
        // Resets the handle so that the destructor does not try to close a database that failed to
        // open.
        m_hDb = NULLHANDLE;
        return status;
    }
    NOTEID serverDoc = 0;
    // Managed mode needs a server document whose StvManaged item reads exactly "1". If the
    // document is missing or cannot be opened the flag stays false and Initialise still returns 1,
    // after which GetSettings, EnforceSettings and Notify do nothing.
    m_bManaged = false;
    if (FindInView("(ServerSpecific)", m_strCommonName, &serverDoc) == NOERROR) {
        NoteHandle note;
        if (NSFNoteOpen(m_hDb, serverDoc, 0, note.Out()) == NOERROR)
            m_bManaged = ReadText(note.Get(), "StvManaged", 128) == "1";
    }
    return 1;
}

STATUS CVH_SV_Config::FindInView(const char* view, const std::string& key, NOTEID* noteId) {
    *noteId = 0;
    // The view is opened before the key is looked at, so a view that cannot be opened is reported
    // with its own error even when the key is empty. OpenOrCreate depends on the difference,
    // because it creates a document on ERR_NOT_FOUND.
    CVH_UT_ViewFolder folder;
    STATUS status = folder.Open(m_hDb, CVH_UT_String(view), 0);
    if (status != NOERROR)
        return status;
    // An empty key (a server name without "CN=") matches no document.
    if (key.empty())
        return ERR_NOT_FOUND;
    status = folder.FindDoc(CVH_UT_String(key.c_str()), noteId);
    // A lookup that succeeds with a zero id counts as not found, so NOERROR guarantees a usable
    // note id.
    return status == NOERROR && *noteId == 0 ? ERR_NOT_FOUND : status;
}

// Reports the document's items through the callback, creating the document first if the server has
// none. An unmanaged server, or a kind that is not reported, gives NOERROR without a single
// callback, so success does not prove that properties were delivered.
STATUS CVH_SV_Config::GetSettings(SetPropertyCallback callback) {
    if (!m_bManaged) {
        Trace("CVH_SV_Config::GetSettings is doing nothing because Stv is not enabled.");
        return NOERROR;
    }
    if (m_nKind != kSvOnAccess && m_nKind != kSvOnDemand && m_nKind != kSvMailbox && m_nKind != kSvServer)
        return NOERROR;
    NoteHandle note;
    STATUS status = OpenOrCreate(note.Out());
    if (status != NOERROR) {
        Trace("CVH_SV_Config::GetSettings() - An error was thrown - %d.", status);
        return status;
    }
    status = NotetoINI(note.Get(), callback);
    if (status != NOERROR) {
        Trace("CVH_SV_Config::GetSettings() - NotetoINI() failed.");
        return status;
    }
    // Must follow NotetoINI, which collects the engine, DAT and extra DAT texts that are reported
    // here.
    if (m_nKind == kSvServer)
        AddServerProperties(callback);
    return NOERROR;
}

// On success the caller owns the open note and must close it. A document made here has already
// been saved once.
STATUS CVH_SV_Config::OpenOrCreate(NOTEHANDLE* hNote) {
    const char* view = SvKindView(m_nKind);
    NOTEID noteId = 0;
    STATUS status = FindInView(view, m_strCommonName, &noteId);
    // Creating a document also retires the unmanaged ones, so it happens only when the lookup
    // really found nothing and not on other errors. The server document is never created here; its
    // absence goes back as an error.
    if (status == ERR_NOT_FOUND && m_nKind != kSvServer) {
        status = CreateManagedConfigNote(hNote);
        if (status == NOERROR)
            Trace("CVH_SV_Config::GetSettings() - Failed to find note in view - %s so created new one.",
                  view);
        return status;
    }
    if (status != NOERROR) {
        Trace("CVH_SV_Config::GetSettings() - Failed to open view - %s.", view);
        return status;
    }
    status = NSFNoteOpen(m_hDb, noteId, 0, hNote);
    if (status != NOERROR)
        Trace("CVH_SV_Config::GetSettings() - Failed to open note %u.", noteId);
    return status;
}

// Walks the table and reports each item under its section. Missing text items are skipped, while a
// missing number is reported as zero. Any other item error ends the walk, but properties already
// passed to the callback stay reported.
STATUS CVH_SV_Config::NotetoINI(NOTEHANDLE hNote, SetPropertyCallback callback) {
    std::string section;
    for (const SvEntry& entry : m_Table) {
        if (entry.section != section) {
            section = entry.section;
            Trace("CVH_SV_Config::NotetoINI() - Writing section %s...", section.c_str());
        }
        const char* name = entry.name.c_str();
        if (entry.item == SvItem::Number) {
            double number = 0;
            NSFItemGetNumber(hNote, name, &number);
            int32_t value = svvalue::NumberToConsole(number);
            // The callback gets a pointer to a local variable, so it must copy the value before it
            // returns. The same holds for the text values below.
            callback(kSvSoftwareId, section.c_str(), name, &value, entry.valueType, sizeof(value));
            continue;
        }
        WORD type = 0;
        DWORD length = 0;
        STATUS status = NSFItemInfo(hNote, name, Len(entry.name), nullptr, &type, nullptr, &length);
        if (status == ERR_ITEM_NOT_FOUND) {
            Trace("CVH_SV_Config::NotetoINI() - Field %s did not exist", name);
            continue;
        }
        if (status != NOERROR) {
            Trace("CVH_SV_Config::NotetoINI() - Error while retrieving note info (%d).", status);
            return status;
        }
        // The type stored in the note decides how the item is read, while the table's type decides
        // how it is converted. A list item that was saved as plain text, as happens with a single
        // entry, is therefore still read.
        std::string text =
            type == TYPE_TEXT_LIST ? ReadListText(hNote, name) : ReadText(hNote, name, length + 8);
        std::string value =
            entry.item == SvItem::TextList ? svvalue::ListToConsole(text) : svvalue::TextToConsole(text);
        callback(kSvSoftwareId, section.c_str(), name, value.c_str(), entry.valueType,
                 static_cast<DWORD>(value.size()));
        // These copies for AddServerProperties hold the text as stored in the note, not the form
        // converted for the console.
        if (m_nKind == kSvServer) {
            if (strcasecmp(name, "SS_CurrentEngineVersion") == 0)
                m_strEngineVersion = text;
            else if (strcasecmp(name, "SS_CurrentDATVersion") == 0) {
                // The dots are dropped and a fixed prefix is added, so a stored "43.21" becomes
                // "4.0.4321".
                m_strDatVersion = "4.0.";
                for (char c : text)
                    if (c != '.')
                        m_strDatVersion += c;
            } else if (strcasecmp(name, "SS_CurrentExtraDATVirusList") == 0) {
                m_bHaveExtraDat = true;
                m_strExtraDat = text;
            }
        }
    }
    return NOERROR;
}

// Reports values that have no table entry of their own, all as type 0 under "General". The engine
// and DAT versions are sent even when empty, whereas the extra DAT names and the install folder
// are left out if there is nothing to send.
void CVH_SV_Config::AddServerProperties(SetPropertyCallback callback) {
    auto report = [&](const char* name, const std::string& value, DWORD size) {
        callback(kSvSoftwareId, "General", name, value.c_str(), 0, size);
    };
    report("szProductVer", kSvProductVersion, static_cast<DWORD>(std::strlen(kSvProductVersion)));
    report("szEngineVer", m_strEngineVersion, static_cast<DWORD>(m_strEngineVersion.size()));
    report("szDatVersion", m_strDatVersion, static_cast<DWORD>(m_strDatVersion.size()));
    // Only this exact phrase is replaced by "N/A"; any other text is passed on as the list of
    // names.
    if (m_bHaveExtraDat && !m_strExtraDat.empty()) {
        std::string names = m_strExtraDat == "no extra viruses found" ? "N/A" : m_strExtraDat;
        report("szExtraDATNames", names, static_cast<DWORD>(names.size()));
    }
    // Stays zero unless the registry read succeeds, and so serves as the test for success. The
    // size reported is the registry's byte count, not the string's length.
    DWORD size = 0;
    std::string dir =
        RegistryText("SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino", "Installed Location", 522, &size);
    if (size > 0)
        report("szInstallDir", dir, size);
}

// The task callback takes precedence: when it is set, the policy callback is not asked even if the
// task has no value. With neither set every property counts as absent.
bool CVH_SV_Config::Fetch(const std::string& section, const std::string& name, void* buffer, DWORD type,
                          DWORD* size, const std::string& softwareId) {
    if (m_pTask)
        return m_pTask(softwareId.c_str(), m_strTaskId.c_str(), section.c_str(), name.c_str(), buffer, type,
                       size) != 0;
    if (m_pPolicy)
        return m_pPolicy(softwareId.c_str(), section.c_str(), name.c_str(), buffer, type, size) != 0;
    return false;
}

// The buffer starts zeroed and the result ends at the first zero, so the size the callback gives
// back is not needed. When there is no value *value is left unchanged.
bool CVH_SV_Config::FetchText(const std::string& section, const std::string& name, std::string* value) {
    std::vector<char> buffer(svvalue::kValueLimit + 1, 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!Fetch(section, name, buffer.data(), 0, &size))
        return false;
    buffer.back() = 0; // a callback that filled the whole buffer still ends inside it
    *value = buffer.data();
    return true;
}

// Copies the properties that have a value into the open note and leaves the items of the others as
// they are. Failures on single items are only traced and the result is NOERROR regardless. Nothing
// is saved here; the caller must update the note.
STATUS CVH_SV_Config::INItoNote(NOTEHANDLE hNote, const SvTable& table) {
    std::string section;
    for (const SvEntry& entry : table) {
        if (entry.section != section) {
            section = entry.section;
            Trace("CVH_SV_Config::INItoNote - Getting section %s from INI file.", section.c_str());
        }
        const std::string& name = entry.name;
        if (entry.item == SvItem::Number) {
            uint32_t value = 0;
            DWORD size = sizeof(value);
            if (!Fetch(section, name, &value, entry.valueType, &size))
                continue;
            // The value is stored as unsigned, so 0xFFFFFFFF becomes 4294967295 in the note
            // although the trace below shows it as -1.
            double number = value;
            Trace("CVH_SV_Config::INItoNote - Setting property %s, value is %d.", name.c_str(),
                  static_cast<int>(value));
            NSFItemDelete(hNote, name.c_str(), Len(name));
            NSFItemSetNumber(hNote, name.c_str(), &number);
            continue;
        }
        std::string value;
        if (!FetchText(section, name, &value))
            continue;
        STATUS status = NOERROR;
        // The null marker clears the item, unlike a property without a value, which leaves it
        // alone. A banned list goes through ProcessBannedContent with no names, so that its
        // note-id and universal-id items are emptied together.
        if (value == svvalue::kNull) {
            status = IsBannedList(name) && m_bConvertBanned ? ProcessBannedContent(hNote, "")
                                                            : SetText(hNote, name, "");
        } else {
            // Placeholders are expanded before the value is split, so they work inside list
            // entries and banned rule names too.
            value = svvalue::ExpandPlaceholders(value, m_strCommonName, m_strFullName);
            Trace("CVH_SV_Config::INItoNote - Setting property %s, value is %s.", name.c_str(),
                  value.c_str());
            if (entry.item == SvItem::Text)
                status = SetText(hNote, name, value);
            else if (IsBannedList(name) && m_bConvertBanned)
                status = ProcessBannedContent(hNote, value);
            else
                status = SetList(hNote, name, svvalue::ListEntries(value));
        }
        if (status != NOERROR)
            Trace("CVH_SV_Config::INItoNote - Error (%d) while setting property %s.", status, name.c_str());
    }
    return NOERROR;
}

// Both lists of banned content name exactly the rules found, in the order named, so the note-id
// list and the universal-id list never disagree.  A piece that already is a rule's note id (the
// value as the properties reported it) names that rule.
STATUS CVH_SV_Config::ProcessBannedContent(NOTEHANDLE hNote, const std::string& value) {
    // The mailbox kind shares the "OA" items with on-access scanning.
    const char* prefix = m_nKind == kSvOnDemand ? "OD" : "OA";
    if (m_nKind != kSvOnAccess && m_nKind != kSvMailbox && m_nKind != kSvOnDemand)
        return NOERROR;
    std::vector<svvalue::BannedEntry> found;
    CVH_UT_ViewFolder rules;
    // A failure to open the view does not end the method. It becomes the lookup status of each
    // name, so pieces that are note ids can still be resolved below.
    STATUS status = rules.Open(m_hDb, CVH_UT_String("(ContentRules)"), 0);
    for (const std::string& name : svvalue::BannedNames(value)) {
        NOTEID noteId = 0;
        STATUS lookup = status == NOERROR ? rules.FindDoc(CVH_UT_String(name.c_str()), &noteId) : status;
        if (lookup == NOERROR && noteId == 0)
            lookup = ERR_NOT_FOUND;
        // The name lookup comes first, so a rule whose name happens to be eight hex digits is
        // found by name. Otherwise such a piece is read as an id: "0000092A" is note 2346. The
        // digit check keeps stoul from throwing, and the Form check keeps the id of some other
        // kind of document out of the list.
        if (lookup != NOERROR && name.size() == 8 &&
            name.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos) {
            NOTEID byId = static_cast<NOTEID>(std::stoul(name, nullptr, 16));
            NoteHandle rule;
            if (NSFNoteOpen(m_hDb, byId, 0, rule.Out()) == NOERROR &&
                strcasecmp(ReadText(rule.Get(), "Form", 64).c_str(), "ContentRules") == 0) {
                noteId = byId;
                lookup = NOERROR;
            }
        }
        if (lookup != NOERROR) {
            if (lookup == ERR_NOT_FOUND)
                Trace("CVH_SV_Config::ReplaceTextToNoteIDs() - Failed to find the rule %s.", name.c_str());
            else
                Trace("CVH_SV_Config::ReplaceTextToNoteIDs() - Unexpected error (%d) while tyring to find "
                      "rule %s.",
                      lookup, name.c_str());
            continue;
        }
        ORIGINATORID oid{};
        // A rule whose universal id cannot be read is left out altogether, since adding only its
        // note id would break the pairing of the two lists.
        if (NSFDbGetNoteInfo(m_hDb, noteId, &oid, nullptr, nullptr) != NOERROR)
            continue;
        // The high half of each pair goes first, which is the order in which Notes writes a
        // universal id as text.
        found.push_back(
            svvalue::MakeBannedEntry(noteId, svvalue::Unid{oid.File.Innards[1], oid.File.Innards[0],
                                                           oid.Note.Innards[1], oid.Note.Innards[0]}));
    }
    // Within the value's buffer, by whole entries.
    std::string joined = svvalue::JoinBanned(found);
    // Cuts the vector to the entries that made it into the joined text: two bars mean three
    // entries. Empty text needs its own case, because zero bars would otherwise count as one
    // entry.
    found.resize(joined.empty() ? 0 : std::count(joined.begin(), joined.end(), '|') + 1);

    const std::string unidItem = std::string(prefix) + "_BanContentListUNID";
    const std::string idItem = std::string(prefix) + "_BanContentList";
    std::vector<std::string> ids, unids;
    for (const auto& entry : found) {
        ids.push_back(entry.noteId);
        unids.push_back(entry.unid);
        Trace("CVH_SV_Config::ProcessBannedContent - Setting property %s, value is %s.", idItem.c_str(),
              entry.noteId.c_str());
    }
    // None or one is stored as plain text and only several as a list. With no rules this leaves an
    // empty item, where SetList would have removed it.
    STATUS result = ids.size() == 1 || ids.empty() ? SetText(hNote, idItem, ids.empty() ? "" : ids[0])
                                                   : SetList(hNote, idItem, ids);
    STATUS second = unids.size() == 1 || unids.empty()
                        ? SetText(hNote, unidItem, unids.empty() ? "" : unids[0])
                        : SetList(hNote, unidItem, unids);
    // Both items are written even if the first fails, and the first error is the one returned.
    if (result != NOERROR || second != NOERROR)
        Trace("CVH_SV_Config::ProcessBannedContent - Error (%d) while setting property %s.",
              result != NOERROR ? result : second, result != NOERROR ? idItem.c_str() : unidItem.c_str());
    return result != NOERROR ? result : second;
}

// Writes the console's policy into the documents. Content rules and e-mail alerts have their own
// routines, and the remaining kinds without a branch here return NOERROR untouched.
STATUS CVH_SV_Config::EnforceSettings(GetPolicyValueCallback callback) {
    if (!m_bManaged)
        return NOERROR;
    // Must be set before INItoNote runs, since Fetch reads the callback from this member.
    m_pPolicy = callback;
    if (m_nKind == kSvContentRule)
        return EnforceContentRules(callback, nullptr);
    if (m_nKind == kSvEmailAlert)
        return EnforceEmailAlertSettings(callback);
    if (m_nKind != kSvOnAccess && m_nKind != kSvOnDemand && m_nKind != kSvMailbox)
        return NOERROR;
    NoteHandle note;
    STATUS status = OpenOrCreate(note.Out());
    if (status != NOERROR)
        return status;
    // Changes only the note in memory; the update that follows is what stores it, and its status
    // is the one that counts.
    INItoNote(note.Get(), m_Table);
    status = NSFNoteUpdate(note.Get(), 0);
    if (status != NOERROR)
        Trace("CVH_SV_Config::EnforceSettings() - Failed to update the note. Error - %d", status);
    return status;
}

// Sends nothing for an unmanaged server. The send status is dropped, so callers carry on whether
// or not the message was queued.
void CVH_SV_Config::Notify(WORD message, NOTEID noteId) {
    if (!m_bManaged)
        return;
    SvSendRequest("KVG$MQ_CM", message, noteId);
}

// Retires the unmanaged documents first and creates nothing if that fails. *hNote is set only on
// full success, and from then on the caller must close the note. Until then a plain handle is
// used, so the failure path after the update closes it by hand.
STATUS CVH_SV_Config::CreateManagedConfigNote(NOTEHANDLE* hNote) {
    const std::string databases = String(1);
    const std::string configName = String(2);
    STATUS status = RetireUnmanagedConfigDocs();
    if (status != NOERROR)
        return status;
    NOTEHANDLE note = NULLHANDLE;
    status = NSFNoteCreate(m_hDb, &note);
    if (status != NOERROR)
        return status;
    const std::string& cn = m_strCommonName;
    // Marks the document as managed, which is what makes RetireUnmanagedConfigDocs pass over it on
    // a later run.
    SetText(note, "STV_ManagedFlag", "1");
    SetText(note, "CfN", "1");
    SetText(note, "CfDatabaseList", databases);
    SetText(note, "CfServerList", cn);
    SetText(note, "ExServerList", "");
    SetText(note, "ExDatabaseList", "");
    SetText(note, "ConfigName", configName);
    SetText(note, "ScheduleType", "1");
    // With the common name "Hub1" this reads "&*#Hub1&*#[NOTESDATA]&*#1&*# &*#R&*#".
    SetText(note, "StoreSettings", "&*#" + cn + "&*#[NOTESDATA]&*#1&*# &*#R&*#");
    if (m_nKind == kSvOnDemand) {
        SetText(note, "OD_DatabaseNames", cn + "![NOTESDATA]/+");
        SetText(note, "Form", "ODSConfig");
    } else if (m_nKind == kSvOnAccess) {
        SetText(note, "OA_DatabaseNames", cn + "![NOTESDATA]/+");
        SetText(note, "Form", "OASConfig");
    } else if (m_nKind == kSvMailbox) {
        // The mailbox document the other readers of the database take: the default-flag "2" form.
        SetText(note, "Form", "OASConfig");
        SetText(note, "OA_DefaultDocFlag", "2");
        SetText(note, "OA_DatabaseNames", cn);
    }
    // Runs after the items are set, because with a null form handle the note's own Form item
    // selects the form. Its status is not checked, and the update below decides the outcome.
    NSFNoteComputeWithForm(note, NULLHANDLE, 0, AnswerOne, nullptr);
    status = NSFNoteUpdate(note, 0);
    if (status != NOERROR) {
        NSFNoteClose(note);
        return status;
    }
    *hNote = note;
    return NOERROR;
}

// Takes scan configurations out of use by renaming their form, not by deleting them: "ODSConfig"
// becomes "EX_ODSConfig". A renamed document no longer matches the form check, so a repeated walk
// leaves it alone.
STATUS CVH_SV_Config::RetireUnmanagedConfigDocs() {
    CVH_UT_ViewFolder all;
    STATUS status = all.Open(m_hDb, CVH_UT_String("(AllForCM)"), 0);
    if (status != NOERROR)
        return status;
    // The callback is a lambda without captures, as a plain function pointer requires, so the
    // object travels through the context pointer. A local is enough because the walk finishes
    // before this method returns.
    struct Walk {
        CVH_SV_Config* self;
    } walk{this};
    return all.GetNextConfig(
        [](NOTEID noteId, void* context) -> STATUS {
            CVH_SV_Config* self = static_cast<Walk*>(context)->self;
            NoteHandle note;
            STATUS status = NSFNoteOpen(self->m_hDb, noteId, 0, note.Out());
            if (status != NOERROR)
                return status;
            // Presence is checked apart from the value because a missing item reads as "", which
            // differs from "0" and would make an unmarked document look managed. The 15 is the
            // length of the item's name.
            if (NSFItemIsPresent(note.Get(), "STV_ManagedFlag", 15) &&
                ReadText(note.Get(), "STV_ManagedFlag", 64) != "0")
                return NOERROR;
            // Default-flag "2" marks the mailbox document, which shares the "OASConfig" form and
            // would otherwise be retired with the on-access ones.
            if (ReadText(note.Get(), "OA_DefaultDocFlag", 64) == "2")
                return NOERROR;
            std::string form = ReadText(note.Get(), "Form", 128);
            if (strcasecmp(form.c_str(), "OASConfig") != 0 && strcasecmp(form.c_str(), "ODSConfig") != 0)
                return NOERROR;
            SetText(note.Get(), "Form", "EX_" + form);
            // The message goes out before the rename is saved, so a task that opens the document
            // during the wait still finds the old form. The wait is repeated for each retired
            // document, and the whole walk takes correspondingly longer.
            self->Notify(MSG_CM_CONFIG_DELETED, noteId);
            std::this_thread::sleep_for(std::chrono::milliseconds(CurrentStvWaits().retire));
            return NSFNoteUpdate(note.Get(), 0);
        },
        &walk);
}
