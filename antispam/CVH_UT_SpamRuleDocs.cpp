// Writing, finding and swapping the Rule documents of one server in the anti-spam configuration database.
#include "CVH_UT_SpamRuleDocs.h"
#include "base/text/CVH_UT_FormulaText.h"
#include <string>
#include "notesrt/idtable.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "base/text/CVH_UT_NotesText.h"
#include "CVH_UT_ScanSpam.h"
#include "base/diag/CVH_UT_Session.h"

namespace {

// Swaps one server's Rule documents for a new set in two phases. A selection formula is compiled
// and searched, the matching note ids go into an ID table, and the table is then walked with one
// action per id: collect a name, delete, or promote. A replacement clears old KVGTemp documents,
// writes the new rules under that form, deletes the Rule documents and finally changes the form of
// the new ones; the steps depend on this order. Note, table and formula handles sit in small
// owning classes, so every early return releases them.
constexpr WORD kMaxRuleName = 255;

// Owns one open note. The destructor drops the status of the close, so functions that must report
// it call Close themselves. Copying is deleted because two owners would close the same handle
// twice.
class NoteHandle {
  public:
    NoteHandle() = default;
    ~NoteHandle() { Close(); }
    NoteHandle(const NoteHandle&) = delete;
    NoteHandle& operator=(const NoteHandle&) = delete;
    // For calls that return a new handle. Use it on an empty holder: a handle already held would
    // be overwritten without being closed.
    NOTEHANDLE* Out() { return &m_h; }
    NOTEHANDLE Get() const { return m_h; }
    STATUS Close() {
        STATUS status = NOERROR;
        if (m_h != NULLHANDLE)
            status = NSFNoteClose(m_h);
        // Cleared even when the close failed, so the destructor does not close the handle again; a
        // further Close returns NOERROR.
        m_h = NULLHANDLE;
        return status;
    }

  private:
    NOTEHANDLE m_h = NULLHANDLE;
};

class IdTable {
  public:
    ~IdTable() {
        if (m_h != NULLHANDLE)
            IDDestroyTable(m_h);
    }
    // Call it once per object, since a second table would replace the handle of the first without
    // destroying it. FindDisabledRules therefore declares a new IdTable for each form.
    STATUS Create() { return IDCreateTable(sizeof(NOTEID), &m_h); }
    DHANDLE Get() const { return m_h; }

  private:
    DHANDLE m_h = NULLHANDLE;
};

class Formula {
  public:
    ~Formula() {
        if (m_h != NULLHANDLE)
            OSMemFree(m_h);
    }
    STATUS Compile(const CVH_UT_String& strFormula) {
        CVH_UT_LMBCSText text(strFormula);
        // The formula gets no name and the outputs for the position of a syntax error are not
        // requested, so the status alone tells of a bad formula.
        return NSFFormulaCompile(nullptr, 0, text.c_str(), text.length(), &m_h, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    FORMULAHANDLE Get() const { return m_h; }

  private:
    FORMULAHANDLE m_h = NULLHANDLE;
};

STATUS SetText(NOTEHANDLE hNote, const char* pszItem, const CVH_String& strValue) {
    CVH_UT_LMBCSText text(strValue);
    return NSFItemSetText(hNote, pszItem, text.c_str(), text.length());
}

// Called by NSFSearch for each note it reports. The search can also report notes that do not
// match, so the SE_FMATCH flag decides. pTable is the address of the table handle in SearchIds.
STATUS AddMatchToTable(void* pTable, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    if ((pMatch->SERetFlags & SE_FMATCH) == 0)
        return NOERROR;
    BOOL bInserted = FALSE;
    return IDInsert(*static_cast<DHANDLE*>(pTable), pMatch->ID.NoteID, &bInserted);
}

// The ids of the documents the formula selects; they are acted on only after the search has ended.
STATUS SearchIds(DBHANDLE hDb, const CVH_UT_String& strFormula, IdTable& rTable) {
    Formula formula;
    STATUS status = formula.Compile(strFormula);
    if (status == NOERROR)
        status = rTable.Create();
    if (status == NOERROR) {
        DHANDLE hTable = rTable.Get();
        // The null start time makes the search cover all documents instead of those changed since
        // a given time.
        status = NSFSearch(hDb, formula.Get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddMatchToTable,
                           &hTable, nullptr);
    }
    return status;
}

struct CollectContext {
    DBHANDLE hDb;
    std::vector<CVH_UT_String>* pList;
};

// Called by IDEnumerate for each id. A nonzero return ends the walk and reaches FindDisabledRules,
// so one document that cannot be opened fails the whole collection. A document without a rule name
// adds nothing.
STATUS CollectRuleName(void* pParameter, DWORD dwId) {
    auto* pContext = static_cast<CollectContext*>(pParameter);
    NoteHandle note;
    STATUS status = NSFNoteOpen(pContext->hDb, dwId, 0, note.Out());
    if (status != NOERROR)
        return status;
    char szName[kMaxRuleName + 1] = {};
    WORD wLength = NSFItemGetText(note.Get(), VH_RU_RULENAME, szName, sizeof szName);
    if (wLength > 0)
        pContext->pList->push_back(vhStringFromLMBCS(szName, wLength));
    return note.Close();
}

struct SweepContext {
    DBHANDLE hDb;
};

// Shares its signature and context with PromoteTempRuleDoc, so that ActOnServerDocs can pass
// either one to IDEnumerate.
STATUS DeleteRuleDoc(void* pParameter, DWORD dwId) {
    return NSFNoteDelete(static_cast<SweepContext*>(pParameter)->hDb, dwId, 0);
}

// Changes just the form; the remaining fields, including the enabled flag chosen in
// ReplaceRuleDocs, stay as WriteRuleDoc stored them. MAXWORD as the length means that the text is
// terminated.
STATUS PromoteTempRuleDoc(void* pParameter, DWORD dwId) {
    NoteHandle note;
    STATUS status = NSFNoteOpen(static_cast<SweepContext*>(pParameter)->hDb, dwId, 0, note.Out());
    if (status == NOERROR)
        status = NSFItemSetText(note.Get(), "Form", VH_RULE_FORM, MAXWORD);
    if (status == NOERROR)
        status = NSFNoteUpdate(note.Get(), 0);
    // The note is closed whether or not the update worked, and the earlier failure takes
    // precedence over that of the close.
    STATUS closeStatus = note.Close();
    return status != NOERROR ? status : closeStatus;
}

// The server's documents of the form, deleted or promoted.
STATUS ActOnServerDocs(const char* pszForm, BOOL bDelete, DBHANDLE hDb, const CVH_UT_String& strServer) {
    IdTable table;
    STATUS status = SearchIds(hDb, CVH_UT_SpamRuleDocs::BuildFormula(pszForm, strServer, FALSE), table);
    if (status != NOERROR)
        return status;
    SweepContext context{hDb};
    // The first failing action ends the walk. Documents handled before it stay deleted or
    // promoted; nothing is rolled back here.
    return IDEnumerate(table.Get(), bDelete ? DeleteRuleDoc : PromoteTempRuleDoc, &context);
}

} // namespace

std::vector<CVH_UT_SpamRule> CVH_UT_SpamRuleDocs::ReadRules(CVH_UT_ScanSpam& rBinding) {
    std::vector<CVH_UT_SpamRule> rules;
    CVH_UT_SpamRule rule;
    // The same rule object is refilled each round and push_back stores a copy. Any nonzero return
    // ends the list, and the rules read until then are returned.
    while (rBinding.NextRule(rule.strName, rule.strDescription, rule.strApplyTo, &rule.dScore, rule.strRule,
                             rule.strVersion) == 0)
        rules.push_back(rule);
    return rules;
}

// For the form "Rule", a server named A and bDisabledOnly set, the result is SELECT (Form = "Rule"
// & RU_AppliesToServer = "A" & RU_Enabled = "0"). Without bDisabledOnly the last condition is left
// out.
CVH_UT_String CVH_UT_SpamRuleDocs::BuildFormula(const char* pszForm, const CVH_UT_String& strServer,
                                                BOOL bDisabledOnly) {
    // The server name is outside text: inside the formula's quotes a quote and a backslash are escaped.
    const CVH_UT_String strQuoted = vhQuoteFormulaText(strServer);
    const std::u16string quoted(strQuoted.GetWide(), strQuoted.GetLength());
    // Widens one char at a time, which suits the plain ASCII form and field names; the server name
    // is already wide and does not pass through here.
    auto widen = [](const char* psz) {
        return std::u16string(psz, psz + std::char_traits<char>::length(psz));
    };
    std::u16string formula = u"SELECT (Form = \"" + widen(pszForm) + u"\" & " + widen(VH_RU_APPLIESTOSERVER) +
                             u" = \"" + quoted + u"\"";
    if (bDisabledOnly)
        formula += u" & " + widen(VH_RU_ENABLED) + u" = \"0\"";
    formula += u")";
    return CVH_UT_String(formula.c_str());
}

// Each step runs only while the status is still NOERROR. A field that fails therefore skips
// NSFNoteUpdate too, and no partly filled document is saved.
STATUS CVH_UT_SpamRuleDocs::WriteRuleDoc(DBHANDLE hDb, BOOL bRuleForm, BOOL bEnabled,
                                         const CVH_UT_String& strServer, const CVH_UT_SpamRule& rule) {
    NoteHandle note;
    STATUS status = NSFNoteCreate(hDb, note.Out());
    if (status != NOERROR)
        return status;
    NOTEHANDLE h = note.Get();
    status = NSFItemSetText(h, "Form", bRuleForm ? VH_RULE_FORM : VH_RULE_TEMP_FORM, MAXWORD);
    if (status == NOERROR)
        status = NSFItemSetText(h, VH_RU_ENABLED, bEnabled ? "1" : "0", MAXWORD);
    if (status == NOERROR)
        status = SetText(h, VH_RU_RULENAME, rule.strName);
    if (status == NOERROR)
        status = SetText(h, VH_RU_LONGDESCRIPTION, rule.strDescription);
    if (status == NOERROR)
        status = SetText(h, VH_RU_APPLYTO, rule.strApplyTo);
    if (status == NOERROR)
        status = SetText(h, VH_RU_RULE, rule.strRule);
    if (status == NOERROR)
        status = NSFItemSetNumber(h, VH_RU_SCORE, &rule.dScore);
    if (status == NOERROR)
        status = SetText(h, VH_RU_APPLIESTOSERVER, strServer);
    if (status == NOERROR)
        status = SetText(h, VH_RU_VERSION, rule.strVersion);
    if (status == NOERROR)
        status = NSFNoteUpdate(h, 0);
    STATUS closeStatus = note.Close();
    return status != NOERROR ? status : closeStatus;
}

// Looks under both forms, so the same name can be listed twice; that does no harm, as IsRuleInList
// just needs one hit.
STATUS CVH_UT_SpamRuleDocs::FindDisabledRules(DBHANDLE hDb, const CVH_UT_String& strServer,
                                              std::vector<CVH_UT_String>& rDisabled) {
    rDisabled.clear();
    // KVGTemp documents left by a run that stopped after its old documents went hold the only copy.
    for (const char* pszForm : {VH_RULE_FORM, VH_RULE_TEMP_FORM}) {
        IdTable table;
        STATUS status = SearchIds(hDb, BuildFormula(pszForm, strServer, TRUE), table);
        CollectContext context{hDb, &rDisabled};
        if (status == NOERROR)
            status = IDEnumerate(table.Get(), CollectRuleName, &context);
        if (status != NOERROR) {
            // A partial list would make the missing rules look enabled, so the caller gets an
            // empty list along with the failure.
            rDisabled.clear();
            return status;
        }
    }
    return NOERROR;
}

// The two calls here are the two halves of the swap, and ReplaceRuleDocs makes them in the order
// TRUE, then FALSE.
STATUS CVH_UT_SpamRuleDocs::SweepRuleDocs(BOOL bRuleForm, DBHANDLE hDb, const CVH_UT_String& strServer) {
    return bRuleForm ? ActOnServerDocs(VH_RULE_FORM, TRUE, hDb, strServer)
                     : ActOnServerDocs(VH_RULE_TEMP_FORM, FALSE, hDb, strServer);
}

// Compares upper-case copies, so a rule whose name changed only in case since the last run keeps
// its disabled state.
BOOL CVH_UT_SpamRuleDocs::IsRuleInList(const CVH_UT_String& strName,
                                       const std::vector<CVH_UT_String>& rList) {
    CVH_UT_String strUpper(strName);
    strUpper.MakeUpper();
    for (const CVH_UT_String& strEntry : rList) {
        CVH_UT_String strEntryUpper(strEntry);
        strEntryUpper.MakeUpper();
        if (strEntryUpper == strUpper)
            return TRUE;
    }
    return FALSE;
}

STATUS CVH_UT_SpamRuleDocs::ReplaceRuleDocs(DBHANDLE hDb, const CVH_UT_String& strServer,
                                            const std::vector<CVH_UT_String>& rDisabled) {
    // Leftovers of an interrupted run would be promoted beside the new documents.
    STATUS status = ActOnServerDocs(VH_RULE_TEMP_FORM, TRUE, hDb, strServer);
    if (status != NOERROR)
        return status;
    for (const CVH_UT_SpamRule& rule : m_Rules) {
        // A rule that the disabled list does not name is written as enabled, which includes rules
        // new to the set.
        status = WriteRuleDoc(hDb, FALSE, !IsRuleInList(rule.strName, rDisabled), strServer, rule);
        if (status != NOERROR) {
            // The old documents stay as they are; the partial replacement goes.
            ActOnServerDocs(VH_RULE_TEMP_FORM, TRUE, hDb, strServer);
            return status;
        }
    }
    // The deletion must come before the promotion. Both sets carry the same server name, so once
    // promoted the new documents would match the selection used here and be deleted with the old
    // ones.
    status = SweepRuleDocs(TRUE, hDb, strServer);
    if (status != NOERROR)
        return status;
    return SweepRuleDocs(FALSE, hDb, strServer);
}

STATUS CVH_UT_SpamRuleDocs::UpdateRuleDocs(DBHANDLE hDb, const CVH_UT_String& strServer) {
    // An empty rule set leaves the documents alone; going on would delete the old ones and write
    // none.
    if (m_Rules.empty())
        return NOERROR;
    // With an empty disabled list every rule is written as enabled, whatever the old documents
    // said.
    return ReplaceRuleDocs(hDb, strServer, {});
}

STATUS CVH_UT_SpamRuleDocs::SyncRuleDocs(DBHANDLE hDb) {
    // Checked before the user name is fetched, so an empty set returns NOERROR even where the name
    // lookup would fail.
    if (m_Rules.empty())
        return NOERROR;
    CVH_UT_String strServer;
    STATUS status = CVH_UT_Session::GetUsername(&strServer);
    if (status != NOERROR)
        return status;
    return SyncRuleDocs(hDb, strServer);
}

STATUS CVH_UT_SpamRuleDocs::SyncRuleDocs(DBHANDLE hDb, const CVH_UT_String& strServer) {
    if (m_Rules.empty())
        return NOERROR;
    std::vector<CVH_UT_String> disabled;
    // Without the disabled list every rule would come back enabled: nothing is changed.
    STATUS status = FindDisabledRules(hDb, strServer, disabled);
    if (status != NOERROR)
        return status;
    // The list was read before this call because the replacement deletes the documents that hold
    // the disabled flags.
    return ReplaceRuleDocs(hDb, strServer, disabled);
}
