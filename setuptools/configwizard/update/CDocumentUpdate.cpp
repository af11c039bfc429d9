// Writing template documents into the configuration database.
#include "CDocumentUpdate.h"

#include "CWTrace.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "notesrt/ostrans.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Expands the values of a numbered template document and writes them as typed items into a Notes
// note. Initialise supplies the database and the table, and the format variables must be in place
// before Create or Update, which both go straight to Write. Write finds the template, creates or
// opens the note and hands it to WriteItems, which passes values through FormatValue to the writer
// for their type. The note is saved only after that succeeds, so a failing item leaves the stored
// document as it was.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* text = copy.GetNative();
    return text ? text : "";
}

// Native text to LMBCS in a buffer of twice its length plus one.
bool ToLmbcs(const std::string& strValue, std::string& rOut) {
    // The runtime takes lengths as 16-bit WORDs, so the doubled size must fit: 32767 bytes need a
    // buffer of 65535 and pass, 32768 would need 65537 and are refused before a cast could cut the
    // number short.
    if (strValue.size() * 2 + 1 > 0xFFFF)
        return false;
    rOut.assign(strValue.size() * 2 + 1, '\0');
    WORD wLength =
        OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, strValue.data(), static_cast<WORD>(strValue.size()),
                    rOut.data(), static_cast<WORD>(rOut.size()));
    // OSTranslate returns the length it wrote; without this cut the padding zeros would be stored
    // in the item.
    rOut.resize(wLength);
    return true;
}

// Write gives this to NSFNoteComputeWithForm, so that a field whose formula fails does not stop
// the computation of the others.
WORD ContinueOnFieldError(const char*, WORD, STATUS, void*) {
    return CWF_CONTINUE_ON_ERROR;
}

} // namespace

// Forgets the database without closing it, since the handle belongs to the caller. Write then
// refuses to run until Initialise is called again.
void CDocumentUpdate::InitialiseDataMembers() {
    m_hDb = NULLHANDLE;
    m_pTable = nullptr;
    m_vars.clear();
}

// Missing input is only traced here; the caller gets the error later, as CW_ERR_NOT_INITIALISED
// from Write. Variables added earlier are kept.
void CDocumentUpdate::Initialise(DBHANDLE hDb, const CCWDocumentTable* pTable) {
    CWTraceScope trace("CDocumentUpdate::Initialise()");
    m_hDb = hDb;
    m_pTable = pTable;
    if (hDb == NULLHANDLE || !pTable)
        CW_TRACE(function, "CDocumentUpdate::Initialise() Input parameters incorrect");
}

// Appends without looking for the name, so a repeated name hides the earlier entry from GetVarible
// instead of replacing it. Returns the new entry's index, or -1 for a null or empty name.
int CDocumentUpdate::AddFormatVar(const char* pszName, const char* pszValue) {
    CWTraceScope trace("CDocumentUpdate::AddFormatVar()");
    if (!pszName || !*pszName)
        return -1;
    m_vars.emplace_back(pszName, pszValue ? pszValue : "");
    CW_TRACE(info, "CDocumentUpdate::AddFormatVar() Varible added to list.");
    return static_cast<int>(m_vars.size() - 1);
}

// Names match without regard to case. The pointer leads into m_vars, so adding or removing
// variables can leave it dangling.
const std::pair<std::string, std::string>* CDocumentUpdate::GetVarible(const char* pszName) const {
    const std::pair<std::string, std::string>* found = nullptr;
    if (!pszName)
        return nullptr;
    for (const auto& var : m_vars)
        if (strcasecmp(var.first.c_str(), pszName) == 0)
            found = &var; // the last match wins
    return found;
}

bool CDocumentUpdate::GetVaribleValue(const char* pszName, std::string& rValue) const {
    const auto* var = GetVarible(pszName);
    if (!var)
        return false;
    rValue = var->second;
    return true;
}

bool CDocumentUpdate::UpdateFormatVar(const char* pszName, const char* pszValue, bool bAdd) {
    CWTraceScope trace("CDocumentUpdate::UpdateFormatVar()");
    // Only the constness added by GetVarible is cast away, so the entry can be changed in place.
    // For a repeated name this is the entry that lookups return.
    auto* var = const_cast<std::pair<std::string, std::string>*>(GetVarible(pszName));
    if (var) {
        CW_TRACE(info, "CDocumentUpdate::UpdateFormatVar() Varible found in current list");
        var->second = pszValue ? pszValue : "";
        return true;
    }
    if (!bAdd) {
        CW_TRACE(info, "CDocumentUpdate::UpdateFormatVar() Varible not found in current list");
        return false;
    }
    CW_TRACE(info,
             "CDocumentUpdate::UpdateFormatVar() Varible not found in current list, attempting to add.");
    bool bAdded = AddFormatVar(pszName, pszValue) >= 0;
    CW_TRACE(info, bAdded ? "CDocumentUpdate::UpdateFormatVar() Varible added to list"
                          : "CDocumentUpdate::UpdateFormatVar() Varible could not be added");
    return bAdded;
}

void CDocumentUpdate::RemoveAllFormatVars() {
    m_vars.clear();
}

// Each round replaces the leftmost pair of percent signs and searches again from the start, so
// variables inside a value are expanded too: with A set to x%B% and B to y, %A% becomes x%B% and
// then xy. A lone percent sign has no partner and stays.
size_t CDocumentUpdate::FormatValue(const std::string& strInput, std::string& rOutput) const {
    rOutput.clear();
    if (strInput.empty()) {
        CW_TRACE(warning, "CDocumentUpdate::FormatValue() OUT Input has no data");
        return 0;
    }
    std::string text = strInput;
    bool bUnknown = false;
    int nReplacements = 0;
    for (;;) {
        size_t open = text.find('%');
        size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        std::string name = text.substr(open + 1, close - open - 1);
        const auto* var = GetVarible(name.c_str());
        // An unknown name goes back between carets, because with its percent signs the next search
        // would find the same pair again.
        std::string replacement = var ? var->second : "^" + name + "^";
        // A value that refers to itself, or to a chain of others, would expand for ever.
        if (nReplacements == kMaxReplacements ||
            text.size() - (close - open + 1) + replacement.size() > kMaxExpansion) {
            CW_TRACE(warning,
                     "CDocumentUpdate::FormatValue() Expansion stopped after %d replacements at %zu bytes",
                     nReplacements, text.size());
            break;
        }
        bUnknown = bUnknown || !var;
        text.replace(open, close - open + 1, replacement);
        ++nReplacements;
    }
    if (bUnknown && !text.empty()) {
        // Carets at the two ends become percent signs again, so a value that is just one unknown
        // name, such as %X%, comes out unchanged; within a longer text the carets stay, as in a
        // ^X^ b.
        if (text.front() == '^')
            text.front() = '%';
        if (text.back() == '^')
            text.back() = '%';
    }
    CW_TRACE(function, "CDocumentUpdate::FormatValue(INPUT, %s) OUT", text.c_str());
    rOutput = text;
    return rOutput.size();
}

STATUS CDocumentUpdate::WriteTextItem(NOTEHANDLE hNote, const char* pszName, const std::string& strValue) {
    if (hNote == NULLHANDLE || !pszName || !*pszName)
        return NOERROR;
    std::string lmbcs;
    if (!ToLmbcs(strValue, lmbcs))
        return CW_ERR_MEMORY;
    return NSFItemSetText(hNote, pszName, lmbcs.data(), static_cast<WORD>(lmbcs.size()));
}

STATUS CDocumentUpdate::WriteTextListItem(NOTEHANDLE hNote, const char* pszName,
                                          const std::string& strValue) {
    if (hNote == NULLHANDLE || !pszName || !*pszName)
        return NOERROR;
    // The pieces are appended below, so the old list has to go first. The status is not checked,
    // as a new note has no such item yet.
    NSFItemDelete(hNote, pszName, static_cast<WORD>(strlen(pszName)));
    size_t start = 0;
    for (;;) {
        // The value a,,b gives three entries, the middle one empty, while a,b, gives two. An empty
        // value appends nothing, so the item ends up removed. Spaces around commas are kept.
        size_t comma = strValue.find(',', start);
        if (comma == std::string::npos && start == strValue.size())
            break; // nothing after the last comma
        std::string piece =
            strValue.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string lmbcs;
        if (!ToLmbcs(piece, lmbcs))
            return CW_ERR_MEMORY;
        if (STATUS status =
                NSFItemAppendTextList(hNote, pszName, lmbcs.data(), static_cast<WORD>(lmbcs.size()), TRUE);
            status != NOERROR)
            return status;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return NOERROR;
}

STATUS CDocumentUpdate::WriteNumberItem(NOTEHANDLE hNote, const char* pszName, const std::string& strValue) {
    if (hNote == NULLHANDLE || !pszName || !*pszName)
        return NOERROR;
    // strtod reads a leading number and gives 0 when there is none, so 12abc is stored as 12 and
    // abc as 0, without an error.
    double number = std::strtod(strValue.c_str(), nullptr);
    return NSFItemSetNumber(hNote, pszName, &number);
}

STATUS CDocumentUpdate::WriteTimeItem(NOTEHANDLE hNote, const char* pszName, const std::string& strValue) {
    if (hNote == NULLHANDLE || !pszName || !*pszName)
        return NOERROR;
    std::string text = strValue.substr(0, 80);
    char* p = text.data();
    TIMEDATE time;
    if (STATUS status = ConvertTextToTIMEDATE(nullptr, nullptr, &p, static_cast<WORD>(text.size()), &time);
        status != NOERROR)
        return status;
    return NSFItemSetTime(hNote, pszName, &time);
}

// Only values are expanded; item names are taken literally. The first writer that fails ends the
// loop with earlier items already changed in the open note, which Write then closes unsaved.
STATUS CDocumentUpdate::WriteItems(NOTEHANDLE hNote, const CCWTemplateDocument& rDocument,
                                   const char* pszOperation) {
    for (const CCWTemplateItem& item : rDocument.items) {
        std::string name = Native(item.strName), value;
        FormatValue(Native(item.strValue), value);
        STATUS status = NOERROR;
        switch (item.wType) {
        case CCWDocumentTable::kText:
            status = WriteTextItem(hNote, name.c_str(), value);
            break;
        case CCWDocumentTable::kTextList:
            status = WriteTextListItem(hNote, name.c_str(), value);
            break;
        case CCWDocumentTable::kNumber:
            status = WriteNumberItem(hNote, name.c_str(), value);
            break;
        case CCWDocumentTable::kTime:
            status = WriteTimeItem(hNote, name.c_str(), value);
            break;
        default:
            CW_TRACE(warning, "%s Unhandled data type encountered while processing fields!", pszOperation);
            continue;
        }
        if (status != NOERROR) {
            CW_TRACE(error, "%s Error while updating/creating field: %s", pszOperation,
                     CW_StatusText(status).c_str());
            return status;
        }
    }
    return NOERROR;
}

STATUS CDocumentUpdate::Write(NOTEID noteId, uint32_t dwDocumentNumber, bool bCreate) {
    const char* op = bCreate ? "CDocumentUpdate::Create()" : "CDocumentUpdate::Update()";
    CWTraceScope trace(op);
    if (m_hDb == NULLHANDLE || !m_pTable || (!bCreate && noteId == 0)) {
        CW_TRACE(error, "%s: %s", op, CW_StatusText(CW_ERR_NOT_INITIALISED).c_str());
        return CW_ERR_NOT_INITIALISED;
    }
    uint16_t at = m_pTable->FindDocumentByNumber(dwDocumentNumber);
    if (at == CCWDocumentTable::kNotFound) {
        CW_TRACE(error, "%s Error: Document index %d is not valid or not found", op,
                 static_cast<int>(dwDocumentNumber));
        return CW_ERR_PARAMETERS;
    }
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = bCreate ? NSFNoteCreate(m_hDb, &hNote) : NSFNoteOpen(m_hDb, noteId, 0, &hNote);
    if (status != NOERROR) {
        CW_TRACE(error, "%s Error while %s note: %s", op, bCreate ? "creating" : "opening",
                 CW_StatusText(status).c_str());
        return status;
    }
    if (status = WriteItems(hNote, m_pTable->GetDocument(at), op); status != NOERROR) {
        NSFNoteClose(hNote); // not saved: a half-written document never reaches the database
        return status;
    }
    // Runs after the items are set, so that the form's formulas can use them, and only for new
    // documents. Its status is not checked, so a failed computation does not keep the document
    // from being saved.
    if (bCreate)
        NSFNoteComputeWithForm(hNote, NULLHANDLE, CWF_CONTINUE_ON_ERROR, ContinueOnFieldError, nullptr);
    if (status = NSFNoteUpdate(hNote, 0); status != NOERROR) {
        CW_TRACE(error, "%s Error while saving note: %s", op, CW_StatusText(status).c_str());
        NSFNoteClose(hNote);
        return status;
    }
    // The document is already saved at this point, so a failure to close is returned although the
    // changes are in the database.
    if (status = NSFNoteClose(hNote); status != NOERROR)
        CW_TRACE(error, "%s Error while closing note: %s", op, CW_StatusText(status).c_str());
    return status;
}

STATUS CDocumentUpdate::Create(uint32_t dwDocumentNumber) {
    return Write(0, dwDocumentNumber, true);
}

STATUS CDocumentUpdate::Update(NOTEID noteId, uint32_t dwDocumentNumber) {
    return Write(noteId, dwDocumentNumber, false);
}
