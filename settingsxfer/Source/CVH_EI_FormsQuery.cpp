// Form field discovery: form notes found by name or alias in $TITLE, field records collected from
// every $Body item.
#include "CVH_EI_FormsQuery.h"

#include "VH_EI_Trace.h"

#include "notesrt/compound.h"
#include "notesrt/notesrt.h"
#include "notesrt/nstatus.h"
#include "notesrt/ods.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Reads a database's form designs to learn which data type each field declares. Initialise takes a
// database handle and builds an ID table of its form notes. QueryForm looks a form up in that
// table, opens its note and walks the note's $Body items, with EnumFields as the callback that
// turns field records into FORM_FIELD_INFO entries. The result is cached in m_forms, from which
// GetForm and GetFormFieldInformation answer without touching the database. A form must therefore
// have been queried before its fields can be looked up, and Initialise must come before QueryForm.
constexpr const char* kSource = ".\\Source\\CVH_EI_FormsQuery";
#define TR(level, ...) EI_TRACE(kSource, level, __VA_ARGS__)

// The test on a[0] keeps a note without a title from matching: an empty a is unequal even to an
// empty b. Case is ignored.
bool SameName(const char* a, const char* b) {
    return a[0] != 0 && strcasecmp(a, b) == 0;
}

} // namespace

CVH_EI_FormsQuery::CVH_EI_FormsQuery() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::CVH_EI_FormsQuery In");
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::CVH_EI_FormsQuery Out");
}

CVH_EI_FormsQuery::~CVH_EI_FormsQuery() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::~CVH_EI_FormsQuery In");
    Uninitialise();
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::~CVH_EI_FormsQuery Out");
}

// Can be called again for another database, since the earlier table and cached forms are released
// first. If building the table fails, m_hFormTable stays null and FindFormID refuses to search.
STATUS CVH_EI_FormsQuery::Initialise(DBHANDLE hDb) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::Initialise In");
    if (hDb == NULLHANDLE) {
        TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::Initialise Invalid function parameter");
        return EI_ERR_INVALID;
    }
    // Must precede the assignment of m_hDb, because Uninitialise resets that member.
    Uninitialise();
    m_hDb = hDb;
    TIMEDATE wildcard;
    // The wildcard time puts no lower limit on the modification date, so the table covers the form
    // notes whatever their age.
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    STATUS status = NSFDbGetModifiedNoteTable(m_hDb, NOTE_CLASS_FORM, wildcard, nullptr, &m_hFormTable);
    if (status != NOERROR) {
        m_hFormTable = NULLHANDLE;
        TR(EI_TRACE_ERROR, "CVH_EI_FormsQuery::Initialise Failed to get modified note table");
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::Initialise. Out. Exit code is %x (%d)", status, status);
    return status;
}

// Frees the ID table, which this object owns, but only forgets the database handle, which stays
// the caller's to close. A repeated call is harmless because the table handle is nulled after it
// is destroyed.
void CVH_EI_FormsQuery::Uninitialise() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::Uninitialise In");
    m_hDb = NULLHANDLE;
    if (m_hFormTable != NULLHANDLE) {
        TR(EI_TRACE_INFO, "CVH_EI_FormsQuery::Uninitialise Destroying form collection");
        IDDestroyTable(m_hFormTable);
        m_hFormTable = NULLHANDLE;
    }
    ClearForms();
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::Uninitialise Out");
}

// Destroys the FORM_INFO objects, so pointers handed out by GetForm and GetFormFieldInformation
// dangle afterwards. The ID table is kept, and forms can be queried again.
void CVH_EI_FormsQuery::ClearForms() {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::ClearForms In");
    m_forms.clear();
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::ClearForms Out");
}

// Loads one form into the cache. A null or empty name counts as success with nothing loaded, and a
// cached name returns at once. Failures are not cached, so asking again for a form that was not
// found repeats the whole scan.
STATUS CVH_EI_FormsQuery::QueryForm(const char* pszForm) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::QueryForm In");
    if (pszForm == nullptr || pszForm[0] == 0) {
        return NOERROR;
    }
    if (IsFormAlreadyQueryed(pszForm)) {
        TR(EI_TRACE_INFO, "CVH_EI_FormsQuery::QueryForm %s already queryed", pszForm);
        return NOERROR;
    }
    NOTEID noteId = 0;
    if (!FindFormID(pszForm, &noteId)) {
        TR(EI_TRACE_WARNING, "CVH_EI_FormsQuery::QueryForm could not find %s form", pszForm);
        return EI_ERR_FORM_NOT_FOUND;
    }
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteOpen(m_hDb, noteId, 0, &note);
    if (status != NOERROR) {
        TR(EI_TRACE_WARNING, "CVH_EI_FormsQuery::QueryForm Failed to open form note for form %s", pszForm);
        return status;
    }
    std::unique_ptr<FORM_INFO> form(new (std::nothrow) FORM_INFO);
    if (!form) {
        TR(EI_TRACE_WARNING, "CVH_EI_FormsQuery::QueryForm No fields found for form %s", pszForm);
        NSFNoteClose(note);
        return EI_ERR_FORM_MEMORY;
    }
    // The entry is stored under the name asked for, not the note's title. A form requested once by
    // name and once by alias thus gets two entries with the same noteId. Names over 255 characters
    // are cut.
    snprintf(form->szName, sizeof form->szName, "%s", pszForm);
    form->noteId = noteId;
    status = QueryFields(note, &form->fields);
    // Only a completely read form enters the cache. On failure the unique_ptr frees the partial
    // field list, and a later call tries again.
    if (status == NOERROR) {
        m_forms.push_back(std::move(form));
    } else {
        TR(EI_TRACE_WARNING, "CVH_EI_FormsQuery::QueryForm Failed querying form fields for form %s", pszForm);
    }
    // Reached after both outcomes of QueryFields, so the note opened above is closed either way.
    NSFNoteClose(note);
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::QueryForm. Out. Exit code is %x (%d)", status, status);
    return status;
}

bool CVH_EI_FormsQuery::IsFormAlreadyQueryed(const char* pszForm) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::IsFormAlreadyQueryed In");
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::IsFormAlreadyQueryed Out");
    FORM_INFO* form = nullptr;
    return GetForm(pszForm, &form);
}

// Linear, case-insensitive search of the cache; it does not load anything. *ppForm is written only
// when the result is true. The pointer stays owned by m_forms, and it survives later QueryForm
// calls because the vector holds unique_ptrs, so growth moves the pointers and not the objects.
bool CVH_EI_FormsQuery::GetForm(const char* pszForm, FORM_INFO** ppForm) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::GetForm In");
    bool found = false;
    if (pszForm != nullptr && pszForm[0] != 0) {
        for (const auto& form : m_forms) {
            if (strcasecmp(form->szName, pszForm) == 0) {
                *ppForm = form.get();
                found = true;
                break;
            }
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::GetForm Out. Exit Code %d", found ? 1 : 0);
    return found;
}

// Returns null alike for a form not yet queried, an unknown field and an empty name. If a form
// holds several records of the same name, the first one read wins.
const FORM_FIELD_INFO* CVH_EI_FormsQuery::GetFormFieldInformation(const char* pszForm, const char* pszField) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::GetFormFieldInformation In");
    const FORM_FIELD_INFO* result = nullptr;
    FORM_INFO* form = nullptr;
    if (pszField != nullptr && pszField[0] != 0 && GetForm(pszForm, &form)) {
        for (const auto& field : form->fields) {
            if (strcasecmp(field->szName, pszField) == 0) {
                result = field.get();
                break;
            }
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::GetFormFieldInformation Out. Exit Code %d", result ? 1 : 0);
    return result;
}

// Opens the form notes one after another until a title matches, so the cost grows with the number
// of forms. With duplicate titles the first in ID table order is taken. *pNoteId is left alone
// when nothing matches.
bool CVH_EI_FormsQuery::FindFormID(const char* pszForm, NOTEID* pNoteId) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::FindFormID In");
    if (m_hDb == NULLHANDLE || m_hFormTable == NULLHANDLE) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_FormsQuery::FindFormID. Invalid class objects! Class should be intiailised "
           "before calling function.");
        return false;
    }
    bool found = false;
    NOTEID id = 0;
    for (BOOL more = IDScan(m_hFormTable, TRUE, &id); more && !found;
         more = IDScan(m_hFormTable, FALSE, &id)) {
        // The modified-note table also lists deleted notes, marked by this flag; they cannot be
        // opened as forms.
        if (id & RRV_DELETED) {
            continue;
        }
        NOTEHANDLE note = NULLHANDLE;
        // An unreadable note is passed over, so that one bad form does not hide the others.
        if (NSFNoteOpen(m_hDb, id, 0, &note) != NOERROR) {
            TR(EI_TRACE_ERROR, "CVH_EI_FormsQuery::FindFormID. Failed to open form note!");
            continue;
        }
        char title[256] = {};
        // More than one entry means the title has aliases. For the list "Server Config", "SC",
        // "Old", the code compares entry 1 ("SC") and then entry 0 ("Server Config"); "Old" would
        // not be found.
        if (NSFItemGetTextListEntries(note, "$TITLE") > 1) {
            // The first alias, then the name; later aliases are not compared.
            NSFItemGetTextListEntry(note, "$TITLE", 1, title, sizeof title - 1);
            found = SameName(title, pszForm);
            if (!found) {
                // Clears the alias before the name is read into the same buffer, so none of its
                // characters can be left behind.
                memset(title, 0, sizeof title);
                NSFItemGetTextListEntry(note, "$TITLE", 0, title, sizeof title - 1);
                found = SameName(title, pszForm);
            }
        } else {
            NSFItemGetText(note, "$TITLE", title, sizeof title);
            found = SameName(title, pszForm);
        }
        if (found) {
            *pNoteId = id;
        }
        NSFNoteClose(note);
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::FindFormID Out");
    return found;
}

// Appends the fields of the note's $Body items to pFields, in item order. A large form can be
// split over several items of that name, hence the loop after the first one. If a later item
// fails, fields already appended remain in the vector, and the caller must discard them by the
// status.
STATUS CVH_EI_FormsQuery::QueryFields(NOTEHANDLE hNote,
                                      std::vector<std::unique_ptr<FORM_FIELD_INFO>>* pFields) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::QueryFields In");
    if (hNote == NULLHANDLE) {
        TR(EI_TRACE_ERROR, "CVH_EI_FormsQuery::QueryFields. Invalid parameters passed to function!");
        return EI_ERR_INVALID;
    }
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    // The 5 is the length of "$Body", which the call takes separately from the name.
    STATUS status = NSFItemInfo(hNote, "$Body", 5, &item, &type, &value, &length);
    if (status != NOERROR || type != TYPE_COMPOSITE) {
        TR(EI_TRACE_ERROR, "CVH_EI_FormsQuery::QueryFields. Failed to get information from item!");
        return status;
    }
    EnumCompositeBuffer(value, length, EnumFields, pFields);
    for (;;) {
        BLOCKID next{};
        status = NSFItemInfoNext(hNote, item, "$Body", 5, &next, &type, &value, &length);
        // Running out of items is the normal end of the loop and becomes NOERROR. ERR strips the
        // flag bits from the status before the comparison.
        if (ERR(status) == ERR_ITEM_NOT_FOUND) {
            TR(EI_TRACE_INFO, "CVH_EI_FormsQuery::QueryFields. No more $Body items found!");
            status = NOERROR;
            break;
        }
        if (status != NOERROR) {
            TR(EI_TRACE_ERROR, "CVH_EI_FormsQuery::QueryFields. Failed to get information from item!");
            break;
        }
        TR(EI_TRACE_INFO, "CVH_EI_FormsQuery::QueryFields. Another $Body for form found");
        EnumCompositeBuffer(value, length, EnumFields, pFields);
        // The next search continues from this item; without the step the same successor would be
        // returned forever.
        item = next;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_FormsQuery::QueryFields. Out. Exit code is %x (%d)", status, status);
    return status;
}

// Callback of EnumCompositeBuffer, run once per record; pContext is the vector given to
// QueryFields. NOERROR lets the enumeration go on, which is why records of other types and
// malformed ones return it, while a real error ends it.
STATUS CVH_EI_FormsQuery::EnumFields(char* pRecord, WORD wRecordType, DWORD dwRecordLength, void* pContext) {
    TR(EI_TRACE_FUNCTION, "EnumFields In");
    if (wRecordType != SIG_CD_FIELD) {
        return NOERROR;
    }
    auto* fields = static_cast<std::vector<std::unique_ptr<FORM_FIELD_INFO>>*>(pContext);
    if (fields == nullptr) {
        TR(EI_TRACE_ERROR, "EnumFields Object is invalid");
        return EI_ERR_NOT_INITIALISED;
    }
    if (dwRecordLength < sizeof(CDFIELD)) {
        return NOERROR; // cut short: no field to read
    }
    CDFIELD field;
    void* p = pRecord;
    // Converts the fixed part from its on-disk layout to the host's. This moves p, so the offsets
    // below are counted from pRecord.
    ODSReadMemory(&p, _CDFIELD, &field, 1);
    // Offset of the name: it follows the fixed part and three variable parts. With lengths 10, 0
    // and 4 it is sizeof(CDFIELD) + 14. Widening to DWORD first keeps the sum from overflowing.
    DWORD at = sizeof(CDFIELD) + DWORD{field.DVLength} + field.ITLength + field.IVLength;
    // The order matters: only when at lies within the record is the unsigned subtraction free of
    // wraparound.
    if (at > dwRecordLength || field.NameLength > dwRecordLength - at) {
        return NOERROR;
    }
    std::unique_ptr<FORM_FIELD_INFO> info(new (std::nothrow) FORM_FIELD_INFO{});
    if (!info) {
        TR(EI_TRACE_ERROR, "EnumFields Failed to allocate memory for new field information");
        return EI_ERR_NO_MEMORY;
    }
    // Names past 255 bytes are cut: the record holds no more.
    size_t nameLength = std::min<size_t>(field.NameLength, sizeof info->szName - 1);
    memcpy(info->szName, pRecord + at, nameLength);
    info->szName[nameLength] = 0;
    // The declared type follows the name, padded to an even offset; a record without one declares 0.
    DWORD typeAt = at + field.NameLength + field.NameLength % 2;
    // For a name of 5 bytes one pad byte is skipped, so the type is at + 6; for 6 bytes it is also
    // at + 6. If it would run past the record, wDataType keeps the 0 from the braces above.
    if (typeAt + sizeof(WORD) <= dwRecordLength) {
        memcpy(&info->wDataType, pRecord + typeAt, sizeof(WORD));
    }
    TR(EI_TRACE_INFO, "EnumFields Field = %s, data type = %d", info->szName, info->wDataType);
    fields->push_back(std::move(info));
    TR(EI_TRACE_FUNCTION, "EnumFields Out");
    return NOERROR;
}
