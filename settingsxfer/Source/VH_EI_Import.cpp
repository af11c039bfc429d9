// The settings import run.
#include "VH_EI_Import.h"

#include "VH_EI_Trace.h"

#include "notesrt/nif.h"
#include "notesrt/notesrt.h"
#include "notesrt/nstatus.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Reads a settings file and writes its sections into the documents of a database, checking the
// whole file before the first write. InitialiseSession loads the file and prepares the form query;
// Go then lets CheckFile convert the wanted sections into PreparedSection records, LoadViews index
// the documents already there and WriteSection find or create a note for each record. WriteSection
// also collects the old and new ids of content rules, and in mode 1 a last step uses them to
// correct the lists that refer to those rules. UninitialiseSession drops the indexes and mappings,
// so they last for one session.
constexpr const char* kSource = ".\\Source\\VH_EI_Import";
#define TR(level, ...) EI_TRACE(kSource, level, __VA_ARGS__)

constexpr const char* kGeneral = "General";
// DeclaredType falls back on the fields of this form when the section's own form does not declare
// a key.
constexpr const char* kScheduler = "Scheduler";
// Default-value formulas; an error in one field does not stop the others.
constexpr DWORD kComputeFlags = 0x0001 | CWF_CONTINUE_ON_ERROR;

// The forms the import matches, the server documents with their server item.
struct KnownForm {
    const char* form;
    const char* serverItem; // NULL: no server document
    const char* matchKey;   // NULL: none
    const char* record;
};
// Where a match key is given, the server name alone does not pick the document, and FindDocument
// adds that item to its search.
const KnownForm kServerForms[] = {
    {"VHXConfig", "SS_ServerName", nullptr, "CVH_EI_Import::IsServerDocument. Is sever settings document"},
    {"(AUConfig)", "AU_ServerName", "AU_DATEngineUpdSwitch",
     "CVH_EI_Import::IsServerDocument. Is sever autoupdate document"},
    {"EMailAlertConfig", "EA_ServerName", "EA_Key",
     "CVH_EI_Import::IsServerDocument. Is sever alert configuration document"},
    {"OASConfig", "OA_DatabaseNames", nullptr, "CVH_EI_Import::IsServerDocument. Is sever mail.box document"},
    {"ServerDoc", "ServerName", nullptr,
     "CVH_EI_Import::IsServerDocument. Zembla server configuration document"},
    {"Rule", "RU_AppliesToServer", nullptr,
     "CVH_EI_Import::IsServerDocument. Spam rule configuration document"},
};

// Gives an empty list when the item has no entries. Each entry is read through a 64-byte buffer
// announced as 63, so a longer one comes back cut.
std::vector<std::string> TextList(NOTEHANDLE note, const char* item) {
    std::vector<std::string> entries;
    WORD count = NSFItemGetTextListEntries(note, item);
    for (WORD i = 0; i < count; ++i) {
        char entry[64] = {};
        WORD n = NSFItemGetTextListEntry(note, item, i, entry, sizeof entry - 1);
        entries.emplace_back(entry, n);
    }
    return entries;
}

// Parts A and B become A|B, and an empty list becomes an empty text.
std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : "|") + parts[i];
    }
    return out;
}

// Takes at most 32 characters after the first underscore, so Rule_ followed by an id gives the id.
// A name without an underscore gives an empty text, which TextToUnid and AddUnidMapping both turn
// down.
std::string UnidPart(const std::string& section) {
    size_t bar = section.find('_');
    return bar == std::string::npos ? std::string() : section.substr(bar + 1, 32);
}

WORD ComputeWithFormCallback(const char*, WORD, STATUS, void*) {
    return 1;
}

} // namespace

CVH_EI_Import::CVH_EI_Import(WORD wMode) : CVH_EI_ExportImport(wMode) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::CVH_EI_Import In");
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::CVH_EI_Import Out");
}

CVH_EI_Import::~CVH_EI_Import() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::~CVH_EI_Import In");
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::~CVH_EI_Import Out");
}

STATUS CVH_EI_Import::InitialiseSession(int bServerDocsOnly, const std::string& strDatabase,
                                        const std::string& strServer, const std::string& strSettingsFile,
                                        DWORD bThreadSession) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::InitialiseSession In");
    STATUS status =
        CVH_EI_ExportImport::InitialiseSession(strDatabase, strServer, strSettingsFile, bThreadSession);
    // Each step runs only if the one before it worked. A file that cannot be loaded and one with
    // an unsupported version give different codes.
    if (status == NOERROR) {
        m_bIniLoaded = Load(strSettingsFile);
        if (!m_bIniLoaded) {
            status = EI_ERR_LOAD;
        } else if (!IsFileVersionSupported()) {
            status = EI_ERR_FILE_VERSION;
        }
    }
    if (status == NOERROR) {
        m_bServerDocsOnly = bServerDocsOnly;
        // Needs the database handle of the base session, so it cannot come before the base call.
        status = m_FormsQuery.Initialise(m_hDb);
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::InitialiseSession. Out. Exit code is %x (%d)", status, status);
    return status;
}

STATUS CVH_EI_Import::UninitialiseSession() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::UninitialiseSession In");
    // The indexes and the form query were built from the open database, so they are dropped before
    // the base class ends the session.
    for (CVH_EI_ViewIndex* view :
         {&m_ServerDocsView, &m_OnAccessView, &m_OnDemandView, &m_ContentRulesView}) {
        view->Clear();
    }
    m_FormsQuery.Uninitialise();
    m_UnidMappings.clear();
    // The map holds positions in m_UnidMappings, so both are cleared together; a leftover entry
    // would point past the end of the vector.
    m_mappingByOldUnid.clear();
    m_bIniLoaded = false;
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::UninitialiseSession Out");
    return CVH_EI_ExportImport::UninitialiseSession();
}

bool CVH_EI_Import::ValidateINIFile() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::ValidateINIFile In");
    bool valid = false;
    if (m_bIniLoaded) {
        // The presence of the key decides. Its value is traced but not compared with anything.
        if (CIniEntry* name = FindEntry(kGeneral, "Product Name")) {
            TR(EI_TRACE_FUNCTION,
               "CVH_EI_Import::ValidateINIFile. Get product name %s. Treating file as valid",
               name->GetValueText().c_str());
            valid = true;
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::ValidateINIFile. Out. Exit code is %d", valid ? 1 : 0);
    return valid;
}

// Judges by the entries of the loaded file, not by the database, so CheckFile and FindDocument
// reach the same answer for a section. The output string is set only when the result is true.
bool CVH_EI_Import::IsServerDocument(const std::string& strSection, std::string* pstrServerItem) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::IsServerDocument. In");
    bool result = false;
    CIniEntry* form = First() != nullptr ? FindEntry(strSection, "Form") : nullptr;
    if (form != nullptr) {
        std::string name = form->GetValueText();
        for (const KnownForm& known : kServerForms) {
            if (strcasecmp(name.c_str(), known.form) != 0) {
                continue;
            }
            // This form has two uses, and only flag 2 marks the one tied to a server. A missing
            // flag or another value ends the search with false.
            if (strcasecmp(known.form, "OASConfig") == 0) {
                CIniEntry* flag = FindEntry(strSection, "OA_DefaultDocFlag");
                if (flag == nullptr) {
                    break;
                }
                if (flag->GetValueText() != "2") {
                    TR(EI_TRACE_INFO,
                       "CVH_EI_Import::IsServerDocument. Is sever OnAccess document, not a server "
                       "document");
                    break;
                }
            }
            TR(EI_TRACE_INFO, "%s", known.record);
            *pstrServerItem = known.serverItem;
            result = true;
            break;
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::IsServerDocument. Out. Exit code is %d", result ? 1 : 0);
    return result;
}

// Relies on CheckFile having queried the forms before. The section's own form comes first, so its
// declaration wins over one for the same key in the Scheduler form.
WORD CVH_EI_Import::DeclaredType(const std::string& strForm, const std::string& strKey) {
    const FORM_FIELD_INFO* field = m_FormsQuery.GetFormFieldInformation(strForm.c_str(), strKey.c_str());
    if (field == nullptr) {
        field = m_FormsQuery.GetFormFieldInformation(kScheduler, strKey.c_str());
    }
    if (field == nullptr) {
        TR(EI_TRACE_WARNING,
           "CVH_EI_Import::WriteINIKeyToDatabase. (1) Data type of field (%s) unknown using text",
           strKey.c_str());
        return EI_TYPE_UNDECLARED;
    }
    // Only traced here. The declared type is still returned, and ConvertKeyValue decides what
    // becomes of the value.
    if (field->wDataType == 0x0100 || field->wDataType == 0x0200) {
        TR(EI_TRACE_WARNING,
           "CVH_EI_Import::WriteINIKeyToDatabase. (2) Data type of field (%s) unknown using text",
           strKey.c_str());
    }
    return field->wDataType;
}

// Before anything is written: every named section is there with a form, and every value converts.
STATUS CVH_EI_Import::CheckFile(std::vector<PreparedSection>* pSections) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::CheckFile In");
    STATUS status = NOERROR;
    for (std::string name = ParseSectionKey(TRUE); !name.empty() && status == NOERROR;
         name = ParseSectionKey(FALSE)) {
        PreparedSection section{name, GetValue(name, "Form"), {}};
        if (section.form.empty()) {
            TR(EI_TRACE_ERROR,
               "CVH_EI_Import::Go. Section %s is not in the file or has no Form, nothing imported",
               name.c_str());
            status = EI_ERR_DOCUMENT;
            break;
        }
        std::string serverItem;
        // Comes after the form test, so even a section that a server-only run leaves out must have
        // a form.
        if (!IsServerDocument(name, &serverItem) && m_bServerDocsOnly) {
            continue;
        }
        // Must precede the key loop, where DeclaredType looks up the fields of this form.
        m_FormsQuery.QueryForm(section.form.c_str());
        if (m_wMode == 1) {
            m_FormsQuery.QueryForm(kScheduler);
        }
        for (CIniEntry* entry = FindNextInSection(name, nullptr); entry != nullptr;
             entry = FindNextInSection(name, entry)) {
            PreparedKey key{entry->key, {}};
            WORD type = DeclaredType(section.form, key.key);
            STATUS converted = ConvertKeyValue(entry->GetValueText(), type, m_strTargetServer, &key.value);
            // An unsupported type costs only this key. Any other conversion error ends the check,
            // and Go then writes nothing.
            if (converted == EI_ERR_UNSUPPORTED_TYPE) {
                TR(EI_TRACE_ERROR,
                   "CVH_EI_Import::WriteINIKeyToDatabase. Data type of field (%s) unsupported",
                   key.key.c_str());
                continue;
            }
            if (converted != NOERROR) {
                TR(EI_TRACE_ERROR,
                   "CVH_EI_Import::Go. Value of key %s in section %s does not convert, nothing imported. "
                   "Error "
                   "code %x (%d)",
                   key.key.c_str(), name.c_str(), converted, converted);
                status = converted;
                break;
            }
            section.keys.push_back(std::move(key));
        }
        // After a failed key the incomplete section is appended too, but Go reads the list only
        // when the returned status is NOERROR.
        pSections->push_back(std::move(section));
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::CheckFile. Out. Exit code is %x (%d)", status, status);
    return status;
}

// The server view is required, and without it the run ends before any write. The other three are
// loaded only in mode 1 without the server-only switch, and a missing one is just traced.
STATUS CVH_EI_Import::LoadViews() {
    // Holds the server items and match keys of kServerForms. A form added to that table needs its
    // items here too, since FindDocument searches by them.
    static const std::vector<std::string> kServerItems = {
        "SS_ServerName", "AU_ServerName",      "EA_ServerName",         "OA_DatabaseNames",
        "ServerName",    "RU_AppliesToServer", "AU_DATEngineUpdSwitch", "EA_Key"};
    STATUS status = m_ServerDocsView.Load(m_hDb, "(ServerDocuments)", kServerItems);
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_Import::GetServerDocumentCollection Unable to find (ServerDocuments) view");
        return status;
    }
    // Cleared before the early return, so a second run on the same object does not match against
    // indexes left by the first.
    m_OnAccessView.Clear();
    m_OnDemandView.Clear();
    m_ContentRulesView.Clear();
    if (m_bServerDocsOnly || m_wMode != 1) {
        return NOERROR;
    }
    const std::pair<CVH_EI_ViewIndex*, const char*> others[] = {{&m_OnAccessView, "(OnAccess)"},
                                                                {&m_OnDemandView, "(OnDemand)"},
                                                                {&m_ContentRulesView, "(ContentRules)"}};
    for (const auto& [view, name] : others) {
        // Must name the same item that FindDocument uses as match key for the view.
        const char* item = view == &m_ContentRulesView ? "CR_Description" : "ConfigName";
        if (view->Load(m_hDb, name, {item}) != NOERROR) {
            TR(EI_TRACE_WARNING, "CVH_EI_Import::GetOtherDocumentCollections Unable to find %s view", name);
        }
    }
    return NOERROR;
}

// Returns the id of the matching note, or 0 for a form that has no view here. The server flag is
// set in either case.
NOTEID CVH_EI_Import::FindDocument(const PreparedSection& section, bool* pbServerDocument) {
    auto value = [this, &section](const char* key) {
        CIniEntry* entry = FindEntry(section.name, key);
        return entry != nullptr ? entry->GetValueText() : std::string();
    };
    std::string serverItem;
    *pbServerDocument = IsServerDocument(section.name, &serverItem);
    const char* form = section.form.c_str();
    if (*pbServerDocument) {
        TR(EI_TRACE_INFO, "CVH_EI_Import::GetDocument document identified as a server document (%s)", form);
        // The search uses the target server, not the server named in the file. A VHXConfig section
        // exported from server A and imported with target B looks for the document whose
        // SS_ServerName is B.
        CVH_EI_ViewIndex::Criteria criteria = {{serverItem, m_strTargetServer}};
        for (const KnownForm& known : kServerForms) {
            // For (AUConfig) this adds AU_DATEngineUpdSwitch with the value from the file, while
            // VHXConfig has no match key and is found by its server alone.
            if (strcasecmp(form, known.form) == 0 && known.matchKey != nullptr) {
                criteria.emplace_back(known.matchKey, value(known.matchKey));
            }
        }
        return m_ServerDocsView.Find(criteria, m_written);
    }
    const CVH_EI_ViewIndex* view = nullptr;
    const char* matchKey = nullptr;
    if (strcasecmp(form, "OASConfig") == 0) {
        view = &m_OnAccessView, matchKey = "ConfigName";
    } else if (strcasecmp(form, "ODSConfig") == 0) {
        view = &m_OnDemandView, matchKey = "ConfigName";
    } else if (strcasecmp(form, "ContentRules") == 0) {
        view = &m_ContentRulesView, matchKey = "CR_Description";
    }
    // For other forms the 0 sends GetDocument on to the universal id in the section name.
    return view != nullptr ? view->Find({{matchKey, value(matchKey)}}, m_written) : 0;
}

// Tries the view match, then the universal id from the section name, then a new note. The caller
// owns the returned handle and closes it; NULLHANDLE means failure, with the reason in pStatus.
NOTEHANDLE CVH_EI_Import::GetDocument(const PreparedSection& section, bool* pbExisted, STATUS* pStatus) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::GetDocument In");
    bool serverDocument = false;
    NOTEID id = FindDocument(section, &serverDocument);
    NOTEHANDLE note = NULLHANDLE;
    UNID unid{};
    // Server documents are not looked up by id. In the database the file came from, that id
    // belongs to the source server's document, which would then receive the settings meant for the
    // target server.
    const bool hasUnid = !serverDocument && TextToUnid(UnidPart(section.name), &unid);
    *pStatus = NOERROR;
    if (id != 0) {
        *pbExisted = true;
        *pStatus = NSFNoteOpen(m_hDb, id, 0, &note);
    } else if (hasUnid && NSFNoteOpenByUNID(m_hDb, &unid, 0, &note) == NOERROR) {
        // The document this section was imported into before (or its source, in the same database).
        *pbExisted = true;
    } else {
        *pbExisted = false;
        TR(EI_TRACE_WARNING, "CVH_EI_Import::GetDocument document will be created");
        *pStatus = NSFNoteCreate(m_hDb, &note);
        if (*pStatus == NOERROR && hasUnid) {
            // The section's id, so that a second run finds it, unless another note holds it.
            ORIGINATORID oid{};
            // Read first so that the sequence parts of the new note are kept and only File and
            // Note change.
            NSFNoteGetInfo(note, _NOTE_OID, &oid);
            oid.File = unid.File;
            oid.Note = unid.Note;
            NSFNoteSetInfo(note, _NOTE_OID, &oid);
        }
        if (*pStatus == NOERROR) {
            ImportValue form;
            form.kind = ImportKind::Text;
            form.texts = {section.form};
            if (WriteImportValue(note, "Form", form) != NOERROR) {
                TR(EI_TRACE_WARNING, "CVH_EI_Import::GetDocument Failed to set form name %s",
                   section.form.c_str());
            }
        }
    }
    if (*pStatus != NOERROR) {
        TR(EI_TRACE_WARNING,
           "CVH_EI_Import::GetDocument returning a NULL handle, i.e. document not found or created ");
        // Lets the caller test the handle alone, whatever the failed call left in it.
        note = NULLHANDLE;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::GetDocument Out");
    return note;
}

// The changes stay in memory until NSFNoteUpdate, so a key that cannot be written leaves the
// stored document as it was.
STATUS CVH_EI_Import::WriteSection(const PreparedSection& section) {
    bool existed = false;
    STATUS status = NOERROR;
    NOTEHANDLE note = GetDocument(section, &existed, &status);
    if (note == NULLHANDLE) {
        TR(EI_TRACE_ERROR, "CVH_EI_Import::Go. Faield to get form, NULLHANDLE returned");
        // The fallback code keeps a missing note from being reported as success.
        return status != NOERROR ? status : EI_ERR_DOCUMENT;
    }
    for (const PreparedKey& key : section.keys) {
        TR(EI_TRACE_ERROR, "CVH_EI_Import::WriteINIKeyToDatabase. Data type of field (%s) is %s",
           key.key.c_str(),
           key.value.kind == ImportKind::Number ? "Number"
           : key.value.kind == ImportKind::Time ? "time"
                                                : "text");
        if ((status = WriteImportValue(note, key.key.c_str(), key.value)) != NOERROR) {
            TR(EI_TRACE_ERROR, "CVH_EI_Import::Go. Failed to update fields on document. Error Code = %x (%d)",
               status, status);
            NSFNoteClose(note);
            return status;
        }
    }
    // The form note found for the section is given, so that it is not looked up once per document.
    FORM_INFO* form = nullptr;
    NOTEHANDLE formNote = NULLHANDLE;
    // If the form is unknown or cannot be opened, the handle stays null and the compute call finds
    // the form through the note itself.
    if (m_FormsQuery.GetForm(section.form.c_str(), &form) &&
        NSFNoteOpen(m_hDb, form->noteId, 0, &formNote) != NOERROR) {
        formNote = NULLHANDLE;
    }
    // Runs after the keys are set, because the formulas can refer to them, and before the save, so
    // that computed values are stored with the rest.
    NSFNoteComputeWithForm(note, formNote, kComputeFlags, ComputeWithFormCallback, this);
    if (formNote != NULLHANDLE) {
        NSFNoteClose(formNote);
    }
    // The force flag saves the note even if someone else changed it since it was opened.
    if ((status = NSFNoteUpdate(note, UPDATE_FORCE)) != NOERROR) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_Import::Go. Failed to update (save) the document , not updating document. Error Code = %x "
           "(%d)",
           status, status);
        NSFNoteClose(note);
        return status;
    }
    // Read after the save because a new note has no id until it is first stored.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    m_written.insert(id);
    // The indexes date from before the first write, so a created note is added by hand.
    // FindDocument is called again just for the server flag, and its id is dropped.
    if (!existed) {
        bool serverDocument = false;
        FindDocument(section, &serverDocument);
        // The server test comes first because OASConfig can be either kind: with flag 2 it belongs
        // to the server index, otherwise to the on-access one.
        CVH_EI_ViewIndex* view = serverDocument                                          ? &m_ServerDocsView
                                 : strcasecmp(section.form.c_str(), "OASConfig") == 0    ? &m_OnAccessView
                                 : strcasecmp(section.form.c_str(), "ODSConfig") == 0    ? &m_OnDemandView
                                 : strcasecmp(section.form.c_str(), "ContentRules") == 0 ? &m_ContentRulesView
                                                                                         : nullptr;
        if (view != nullptr) {
            view->Add(id, note);
        }
    }
    // The ban lists refer to content rules by universal id. When a section was matched by its
    // description, the document found has another id than the section name, and this pair records
    // the change.
    if (strcasecmp(section.form.c_str(), "ContentRules") == 0) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        AddUnidMapping(section.name, UNID{oid.File, oid.Note});
    }
    NSFNoteClose(note);
    return NOERROR;
}

STATUS CVH_EI_Import::Go() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::Go. In");
    STATUS status = NOERROR;
    std::vector<PreparedSection> sections;
    if (First() == nullptr || !m_bSessionInitialised) {
        TR(EI_TRACE_ERROR, "CVH_EI_Import::Go. Invalid object, session or INI file not opened ");
        status = EI_ERR_NOT_INITIALISED;
    } else if (!ValidateINIFile()) {
        TR(EI_TRACE_FUNCTION, "CVH_EI_Import::Go. INI file is not valid");
        status = EI_ERR_PRODUCT_NAME;
    } else if (m_strTargetServer.empty()) {
        // Server documents would be made without a server.
        TR(EI_TRACE_ERROR, "CVH_EI_Import::Go. No target server name, nothing imported");
        status = EI_ERR_INVALID;
    } else if ((status = CheckFile(&sections)) == NOERROR && (status = LoadViews()) == NOERROR) {
        // Ids left from an earlier run would otherwise be passed to the view lookups of this one.
        m_written.clear();
        for (const PreparedSection& section : sections) {
            // Documents saved before the failing section stay in the database.
            if ((status = WriteSection(section)) != NOERROR) {
                TR(EI_TRACE_ERROR, "CVH_EI_Import::Go. Run ended at section %s. Error code %x (%d)",
                   section.name.c_str(), status, status);
                break;
            }
        }
        // Must wait for all sections, since a document with a ban list can come before the rule it
        // names, and the mapping is complete only here.
        if (status == NOERROR && m_wMode == 1) {
            status = UpdateBannedContentReferences();
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Import::Go. Out. Exit code is %x (%d)", status, status);
    return status;
}

// Keyed by the id in upper case, so that UpdateBannedContentLists finds it however the digits are
// written. Returns false for a section name without an id.
bool CVH_EI_Import::AddUnidMapping(const std::string& strSection, const UNID& newUnid) {
    std::string old = UnidPart(strSection);
    if (old.empty()) {
        return false;
    }
    std::string folded = old;
    for (char& c : folded) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    UNID_MAPPING record{};
    // UnidPart returns at most 32 characters, which bounds this copy.
    memcpy(record.szOldUnid, old.data(), old.size());
    record.NewUnid = newUnid;
    // The current size is the position the record gets if it is new: 0 for the first rule, 1 for
    // the second. For an id already known, emplace keeps the old position and the record there is
    // replaced.
    auto [at, added] = m_mappingByOldUnid.emplace(folded, m_UnidMappings.size());
    if (added) {
        m_UnidMappings.push_back(record);
    } else {
        m_UnidMappings[at->second] = record; // the latest run's document
    }
    return true;
}

// Reads four groups of one to eight hex digits, with spaces allowed before each, so 32 digits in a
// row split into eights. An empty group or anything left over, even a space, gives false, and the
// output is then untouched.
bool CVH_EI_Import::TextToUnid(const std::string& strText, UNID* pUnid) {
    DWORD words[4];
    size_t at = 0;
    for (DWORD& word : words) {
        while (at < strText.size() && strText[at] == ' ') {
            ++at;
        }
        size_t digits = 0;
        word = 0;
        while (digits < 8 && at < strText.size() && isxdigit(static_cast<unsigned char>(strText[at]))) {
            char c = strText[at++];
            // The text 1F gives 1 and then 1 * 16 + 15 = 31. With at most eight digits the value
            // fits a DWORD.
            word = word * 16 + static_cast<DWORD>(isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10));
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
    }
    if (at != strText.size()) {
        return false;
    }
    // The first group of each half goes to index 1 and the second to index 0. Groups with the
    // values 10, 11, 12 and 13 give File {11, 10} and Note {13, 12}.
    pUnid->File.Innards[1] = words[0];
    pUnid->File.Innards[0] = words[1];
    pUnid->Note.Innards[1] = words[2];
    pUnid->Note.Innards[0] = words[3];
    return true;
}

// Opens the note just to read its id, so NOERROR also shows that the document exists here. On
// failure the output keeps its old value.
STATUS CVH_EI_Import::GetNoteIdByUnid(const UNID& unid, NOTEID* pNoteId) {
    if (!m_bSessionInitialised) {
        return EI_ERR_NOT_INITIALISED;
    }
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteOpenByUNID(m_hDb, &unid, 0, &note);
    if (status == NOERROR) {
        NSFNoteGetInfo(note, _NOTE_ID, pNoteId);
        NSFNoteClose(note);
    }
    return status;
}

// Entries that name an imported rule take its id in this database; the others stay while they name
// a document here.  Both lists are written together, and only when they change.
STATUS CVH_EI_Import::UpdateBannedContentLists(NOTEHANDLE hNote, bool bOnAccess) {
    if (hNote == NULLHANDLE) {
        return EI_ERR_INVALID;
    }
    // The two items are parallel lists, one of universal ids and one of note ids, where the same
    // position means the same rule.
    const char* unidItem = bOnAccess ? "OA_BanContentListUNID" : "OD_BanContentListUNID";
    const char* idItem = bOnAccess ? "OA_BanContentList" : "OD_BanContentList";
    std::vector<std::string> entries = TextList(hNote, unidItem);
    if (entries.empty()) {
        return NOERROR;
    }
    std::vector<std::string> unids, ids;
    for (const std::string& entry : entries) {
        // Folded in the same way as in AddUnidMapping; otherwise an entry in lower case would miss
        // its mapping.
        std::string folded = entry;
        for (char& c : folded) {
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        UNID unid{};
        auto mapped = m_mappingByOldUnid.find(folded);
        if (mapped != m_mappingByOldUnid.end()) {
            unid = m_UnidMappings[mapped->second].NewUnid;
        } else if (!TextToUnid(entry, &unid)) {
            TR(EI_TRACE_WARNING,
               "CVH_EI_Import::UpdateBannedContentReferences %s names no document, left out", entry.c_str());
            continue;
        }
        NOTEID id = 0;
        // Mapped and parsed ids both pass through here. The call supplies the note id for the
        // second list and sorts out entries whose document is gone.
        if (GetNoteIdByUnid(unid, &id) != NOERROR) {
            TR(EI_TRACE_WARNING,
               "CVH_EI_Import::UpdateBannedContentReferences %s names no document, left out", entry.c_str());
            continue;
        }
        std::string text, idText;
        UnidToText(unid, &text);
        DwordToHexText(id, &idText);
        unids.push_back(text);
        ids.push_back(idText);
    }
    // Compares the exact text, so the same id in another spelling counts as a change. An unchanged
    // document is not saved and keeps its modification time.
    if (unids == entries && ids == TextList(hNote, idItem)) {
        return NOERROR;
    }
    STATUS status = WriteTextListItem(hNote, unidItem, Joined(unids));
    if (status == NOERROR) {
        status = WriteTextListItem(hNote, idItem, Joined(ids));
    }
    if (status == NOERROR) {
        // Saved without the force flag, unlike in WriteSection, so a change made by someone else
        // in the meantime comes back as an error.
        status = NSFNoteUpdate(hNote, 0);
    }
    return status;
}

// Corrects the ban lists view by view. An error ends the work on that view and the next one still
// runs; the outcome of the mail box view becomes the result.
STATUS CVH_EI_Import::UpdateBannedContentReferences() {
    const std::pair<const char*, bool> views[] = {
        {"(OnAccess)", true}, {"(OnDemand)", false}, {"(Mailbox)", true}};
    STATUS result = NOERROR;
    for (const auto& [name, onAccess] : views) {
        bool mailbox = strcmp(name, "(Mailbox)") == 0;
        CVH_EI_ViewIndex view;
        // No items are named because only the note ids of the view are used.
        STATUS status = view.Load(m_hDb, name, {});
        if (status != NOERROR) {
            TR(EI_TRACE_WARNING, "CVH_EI_Import::UpdateBannedContentReferences Unable to find %s view", name);
            if (mailbox) {
                result = status;
            }
            continue;
        }
        for (NOTEID id : view.NoteIds()) {
            NOTEHANDLE note = NULLHANDLE;
            if ((status = NSFNoteOpen(m_hDb, id, 0, &note)) != NOERROR) {
                break;
            }
            status = UpdateBannedContentLists(note, onAccess);
            // Closed before the status is tested, so both outcomes release the handle.
            NSFNoteClose(note);
            if (status != NOERROR) {
                break;
            }
        }
        if (mailbox) {
            result = status;
        }
    }
    return result;
}
