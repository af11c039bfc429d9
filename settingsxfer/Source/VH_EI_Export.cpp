// The settings export.
#include "VH_EI_Export.h"

#include "VH_EI_Trace.h"
#include "VH_EI_ValueText.h"

#include "notesrt/notesrt.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Collects the documents of an open configuration database into the entry model of the base class
// and saves that model as the settings file. InitialiseSession must succeed before Go, which
// builds a table of note ids, passes each live id to ProcessNote and calls SaveAs only when no
// note failed. ProcessNote decides by form, server name and the server-only switch whether a note
// is kept, then the item scan calls field_action for its items with a context that carries the
// section name. The id table belongs to this class and is released before a new query, at the end
// of the session or in the destructor.
constexpr const char* kSource = ".\\Source\\VH_EI_Export";
#define TR(level, ...) EI_TRACE(kSource, level, __VA_ARGS__)

// Item names longer than this are left out: the store keeps names of up to 255 bytes.
constexpr size_t kMaxItemName = 255;

// The text of an item, at most 255 bytes ("" when it has none).
std::string ItemText(NOTEHANDLE note, const char* item) {
    // Starts as zeros, so the result is an empty text even when the call writes nothing.
    char text[256] = {};
    NSFItemGetText(note, item, text, sizeof text);
    return text;
}

} // namespace

CVH_EI_Export::CVH_EI_Export(WORD wMode) : CVH_EI_ExportImport(wMode) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::CVH_EI_ExportImport. In");
}

CVH_EI_Export::~CVH_EI_Export() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::~CVH_EI_ExportImport. In");
    // Covers an object that is destroyed without UninitialiseSession; that method resets the
    // handle, so the table is not destroyed twice.
    if (m_hDocumentTable != NULLHANDLE) {
        IDDestroyTable(m_hDocumentTable);
    }
}

STATUS CVH_EI_Export::InitialiseSession(int bServerDocsOnly, const std::string& strDatabase,
                                        const std::string& strServer, const std::string& strSettingsFile,
                                        DWORD bThreadSession) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::InitialiseSession. In");
    // ProcessNote reads this switch to leave out notes that are not tied to a server.
    m_bServerDocsOnly = bServerDocsOnly;
    STATUS status =
        CVH_EI_ExportImport::InitialiseSession(strDatabase, strServer, strSettingsFile, bThreadSession);
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::InitialiseSession. Out. Exit code is %x (%d)", status, status);
    return status;
}

STATUS CVH_EI_Export::UninitialiseSession() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::UninitialiseSession. In");
    if (m_hDocumentTable != NULLHANDLE) {
        TR(EI_TRACE_INFO, "CVH_EI_Export::UninitialiseSession. Destroying document table handle");
        IDDestroyTable(m_hDocumentTable);
        // Without the reset the destructor or the next GetDatabaseDataDocuments would destroy the
        // same table again.
        m_hDocumentTable = NULLHANDLE;
    }
    return CVH_EI_ExportImport::UninitialiseSession();
}

// An error in any step skips the later ones, so the settings file is written only after every note
// in the table went through.
STATUS CVH_EI_Export::Go() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::Go. In");
    if (!m_bSessionInitialised || m_hDb == NULLHANDLE) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_Export::Go. Invalid object, class must be initialised before calling this function");
        return EI_ERR_NOT_INITIALISED;
    }
    STATUS status = GetDatabaseDataDocuments();
    if (status == NOERROR) {
        NOTEID id = 0;
        // TRUE asks for the first id and FALSE for the one after the value in id, so id must stay
        // untouched between calls. An empty table runs the loop zero times.
        for (BOOL more = IDScan(m_hDocumentTable, TRUE, &id); more && status == NOERROR;
             more = IDScan(m_hDocumentTable, FALSE, &id)) {
            // The table also lists notes that were deleted, marked by this bit. They cannot be
            // opened as documents, and a failed open would end the run.
            if ((id & RRV_DELETED) == 0) {
                status = ProcessNote(id);
            }
        }
        if (status != NOERROR) {
            TR(EI_TRACE_ERROR, "CVH_EI_Export::Go. Failed while processing note. Exit code is %x (%d)",
               status, status);
        } else if (!SaveAs(m_strFileName)) {
            TR(EI_TRACE_ERROR, "CVH_EI_Export::Go. Failed commiting changes to the ini file");
            status = EI_ERR_INVALID;
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::Go. Out. Exit code is %x (%d)", status, status);
    return status;
}

STATUS CVH_EI_Export::GetDatabaseDataDocuments() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::GetDatabaseDataDocuments. In");
    if (!m_bSessionInitialised || m_hDb == NULLHANDLE) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_Export::GetDatabaseDataDocuments. Invalid class, class must be initialised. Exit "
           "code is %x (%d)",
           EI_ERR_NOT_INITIALISED, EI_ERR_NOT_INITIALISED);
        return EI_ERR_NOT_INITIALISED;
    }
    // A second call on the same object would otherwise lose the handle of the earlier table.
    if (m_hDocumentTable != NULLHANDLE) {
        IDDestroyTable(m_hDocumentTable);
        m_hDocumentTable = NULLHANDLE;
    }
    // The wildcard as starting time selects all documents, not just those modified after some
    // date.
    TIMEDATE wildcard;
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    STATUS status =
        NSFDbGetModifiedNoteTable(m_hDb, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &m_hDocumentTable);
    if (status != NOERROR) {
        // Keeps the cleanup code from destroying a table that was not made.
        m_hDocumentTable = NULLHANDLE;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::GetDatabaseDataDocuments. Out. Exit code is %x (%d)", status,
       status);
    return status;
}

// Returns NOERROR for a note that the rules leave out, so only a failed open, item scan or section
// entry ends the run in Go.
STATUS CVH_EI_Export::ProcessNote(NOTEID noteId) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::ProcessNote. In");
    if (!m_bSessionInitialised || m_hDb == NULLHANDLE) {
        TR(EI_TRACE_ERROR, "CVH_EI_Export::ProcessNote. Invalid class, class must be initialised");
        return EI_ERR_NOT_INITIALISED;
    }
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteOpen(m_hDb, noteId, 0, &note);
    if (status != NOERROR) {
        TR(EI_TRACE_ERROR, "CVH_EI_Export::ProcessNote. Failed to open note %x. Exit code is %x (%d)", noteId,
           status, status);
        return status;
    }
    std::string form = ItemText(note, "Form");
    // A note without a form gives no section name and matches no rule, so it is left out from the
    // start.
    bool exported = !form.empty();
    std::string serverName;
    int serverDocument = exported ? IsVHXServerDocument(note, form.c_str(), &serverName) : 0;
    bool onAccess = strcasecmp(form.c_str(), "OASConfig") == 0;
    // The order decides. An ignored form is dropped unless it is the on-access document that names
    // a server, then a server document must match the target server, and last the server-only
    // switch drops the rest. With target server A and a form that is not ignored, a VHXConfig for
    // server B falls to the second test; one without a server name counts as an ordinary document
    // and is kept unless the switch is set.
    if (exported && IgnoreForm(form.c_str()) && !(serverDocument && onAccess)) {
        exported = false;
    } else if (exported && serverDocument && !ExportDocument(serverName)) {
        exported = false;
    } else if (exported && !serverDocument && m_bServerDocsOnly) {
        exported = false;
    }
    if (exported) {
        ORIGINATORID oid{};
        // The universal id is made of the File and Note parts only. The sequence parts of the
        // originator id change when a note is saved and would give the same document a new section
        // name.
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        std::string unid;
        UnidToText(UNID{oid.File, oid.Note}, &unid);
        ExportItemContext context{};
        context.owner = this;
        context.note = note;
        snprintf(context.formName, sizeof context.formName, "%s", form.c_str());
        snprintf(context.sectionName, sizeof context.sectionName, "%s_%s", form.c_str(), unid.c_str());
        // Makes field_action bypass ReplaceFieldValue for on-access documents that name no server.
        context.skipPlaceholder = onAccess && !serverDocument;
        // The scan stops at the first item for which the callback returns an error and hands that
        // error back here.
        status = NSFItemScan(note, field_action, &context);
        if (status == NOERROR) {
            // Done last, so a document whose scan failed is not listed as a section.
            status = AddSectionKey(context.sectionName);
        }
    }
    NSFNoteClose(note);
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::ProcessNote. Out. Exit code is %x (%d)", status, status);
    return status;
}

int CVH_EI_Export::ExportDocument(const std::string& strServerName) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::ExportDocument. In");
    // An empty name on either side counts as a match, so without a target server the documents of
    // all servers are exported. Case is ignored.
    int result = strServerName.empty() || m_strTargetServer.empty() ||
                 strcasecmp(strServerName.c_str(), m_strTargetServer.c_str()) == 0;
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::ExportDocument. Out. Exit code is %d", result);
    return result;
}

// Returns 1 only when the form is in the table and its server item holds text. The output string
// is written only in that case, so the caller starts with an empty one.
int CVH_EI_Export::IsVHXServerDocument(NOTEHANDLE hNote, const char* pszForm, std::string* pstrServerName) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::IsVHXServerDocument. In");
    struct Kind {
        const char* form;
        const char* item;
        const char* record;
    };
    // A null record marks the on-access form, where the form name alone does not settle the kind
    // and a flag item must be read.
    static const Kind kKinds[] = {
        {"VHXConfig", "SS_ServerName", "CVH_EI_Export::IsVHXServerDocument. Is sever settings document"},
        {"(AUConfig)", "AU_ServerName", "CVH_EI_Export::IsVHXServerDocument. Is sever autoupdate document"},
        {"EMailAlertConfig", "EA_ServerName",
         "CVH_EI_Export::IsVHXServerDocument. Is sever alert configuration document"},
        {"OASConfig", "OA_DatabaseNames", nullptr},
        {"ServerDoc", "ServerName", "CVH_EI_Export::IsServerDocument. Zembla server document"},
        {"Rule", "RU_AppliesToServer", "CVH_EI_Export::IsServerDocument. Zembla rule document"},
    };
    int result = 0;
    for (const Kind& kind : kKinds) {
        if (strcasecmp(pszForm, kind.form) != 0) {
            continue;
        }
        if (kind.record == nullptr) {
            // Only the server's mail box document of the on-access form names a server.
            std::string flag = ItemText(hNote, "OA_DefaultDocFlag");
            if (flag.empty()) {
                break;
            }
            if (flag != "2") {
                TR(EI_TRACE_INFO,
                   "CVH_EI_Export::IsVHXServerDocument. Is sever OnAccess document, not a server document");
                break;
            }
            TR(EI_TRACE_INFO, "CVH_EI_Export::IsVHXServerDocument. Is sever mail.box document");
        } else {
            TR(EI_TRACE_INFO, "%s", kind.record);
        }
        std::string server = ItemText(hNote, kind.item);
        // The result stays 0, so ProcessNote goes on to treat the note as one without a server.
        if (server.empty()) {
            TR(EI_TRACE_WARNING,
               "CVH_EI_Export::IsVHXServerDocument. Server name could not be got from document, "
               "could be bad document!");
            break;
        }
        *pstrServerName = server;
        TR(EI_TRACE_INFO, "CVH_EI_Export::IsVHXServerDocument. Document for server %s", server.c_str());
        result = 1;
        break;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_Export::IsVHXServerDocument. Out. Exit code is %d", result);
    return result;
}

// Static because the item scan takes a plain function; the exporting object comes back through
// pContext. NOERROR moves on to the next item, also when this one is left out, while any other
// value ends the scan and the run.
STATUS CVH_EI_Export::field_action(WORD /*wSpare*/, WORD /*wItemFlags*/, char* pszName, WORD wNameLength,
                                   void* pValue, DWORD dwValueLength, void* pContext) {
    TR(EI_TRACE_FUNCTION, "field_action. In");
    auto* context = static_cast<ExportItemContext*>(pContext);
    // The name comes with a length, so the read is bounded by it and does not count on a
    // terminator.
    std::string name(pszName, strnlen(pszName, wNameLength));
    if (name.size() > kMaxItemName) {
        TR(EI_TRACE_WARNING, "field_action. Field name of %zu bytes is too long, ignoring", name.size());
        return NOERROR;
    }
    CVH_EI_Export* owner = context->owner;
    if (owner->IgnoreField(name.c_str())) {
        TR(EI_TRACE_INFO, "field_action. Ignoring field %s", name.c_str());
        return NOERROR;
    }
    CIniEntry entry;
    entry.SetSection(context->sectionName);
    entry.SetKey(name);
    std::string value;
    // Comes before the value is decoded, so a replaced key is written whatever the type of its
    // item.
    if (!context->skipPlaceholder && owner->ReplaceFieldValue(name.c_str(), &value)) {
        entry.SetValue(value);
        if (!owner->AddEntry(entry)) {
            return ERR_MEMORY;
        }
        TR(EI_TRACE_INFO, "field_action. Replacing field %s value with %s", name.c_str(), value.c_str());
        return NOERROR;
    }
    // A value starts with a WORD for its type. The test also keeps the subtraction for length from
    // wrapping round to a huge number.
    if (dwValueLength < sizeof(WORD)) {
        TR(EI_TRACE_WARNING, "field_action. Unknown data item encountered, ignoring item");
        return NOERROR;
    }
    WORD type;
    // Copied rather than cast, as the value need not be aligned. A number item of 10 bytes leaves
    // 8 bytes of data after the type.
    memcpy(&type, pValue, sizeof type);
    const char* data = static_cast<const char*>(pValue) + sizeof type;
    size_t length = dwValueLength - sizeof type;
    // Chooses a trace text only; the result of ItemValueText below decides whether the item is
    // written.
    switch (type) {
    case TYPE_TEXT:
        TR(EI_TRACE_INFO, "field_action. Field %s is of type text", name.c_str());
        break;
    case TYPE_TEXT_LIST:
        TR(EI_TRACE_INFO, "field_action. Field %s is of type text list", name.c_str());
        break;
    case TYPE_NUMBER:
        TR(EI_TRACE_INFO, "field_action. Field %s is of type number", name.c_str());
        break;
    case TYPE_NUMBER_RANGE:
        TR(EI_TRACE_INFO, "field_action. Field %s is of type number range", name.c_str());
        break;
    case TYPE_TIME:
        TR(EI_TRACE_INFO, "field_action. Field %s is of type time", name.c_str());
        break;
    case TYPE_TIME_RANGE:
        TR(EI_TRACE_INFO, "field_action. Field %s is of type time range", name.c_str());
        break;
    default:
        break;
    }
    // Written and PairsDropped go on to add the entry. The other results leave the item out but
    // return NOERROR, so one unreadable item does not end the export.
    switch (ItemValueText(type, data, length, &value)) {
    case ValueTextResult::Written:
        break;
    case ValueTextResult::PairsDropped:
        TR(EI_TRACE_WARNING,
           "field_action. Field %s is of type number range, its range pairs are not written", name.c_str());
        break;
    case ValueTextResult::BadLength:
        TR(EI_TRACE_WARNING,
           "field_action. Field %s is of type number, but value length does not match, ignoring",
           name.c_str());
        return NOERROR;
    case ValueTextResult::TimeFailed:
        TR(EI_TRACE_WARNING, "field_action. Field %s holds a time without a text form, ignoring",
           name.c_str());
        return NOERROR;
    case ValueTextResult::Unsupported:
        if (type == TYPE_COMPOSITE) {
            TR(EI_TRACE_WARNING, "field_action. Composite data item encountered, ignoring item");
        } else {
            TR(EI_TRACE_WARNING, "field_action. Unknown data item encountered, ignoring item");
        }
        return NOERROR;
    }
    entry.SetValue(std::move(value));
    // A key the model cannot take ends the run rather than leave the file short of it.
    if (!owner->AddEntry(std::move(entry))) {
        TR(EI_TRACE_CRITICAL, "field_action. Failed to add field %s", name.c_str());
        return ERR_MEMORY;
    }
    TR(EI_TRACE_FUNCTION, "field_action. Out");
    return NOERROR;
}
