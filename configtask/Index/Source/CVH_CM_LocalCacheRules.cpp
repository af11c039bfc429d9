// The names of this server's disabled anti-spam rules, from the rule documents of the anti-spam
// configuration database, and single rules switched off and on.
#include <algorithm>
#include <cstring>
#include <vector>
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osmem.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

// RU_Enabled is compared as the text "0", so a rule document without that item, or with another
// value in it, is not selected.
constexpr char kDisabledRules[] = "SELECT (Form = \"Rule\" & RU_Enabled = \"0\")";
constexpr WORD kRuleNameBuffer = 256;
constexpr WORD kServerNameBuffer = 1024;

// The buffer size bounds the result: NSFItemGetText cuts a longer text to fit. It returns length 0
// for a missing item as well as for an empty one, so a caller that must tell them apart has to
// test for the item itself.
CVH_UT_String ItemText(NOTEHANDLE hNote, const char* pszItem, WORD wBuffer) {
    std::vector<char> buffer(wBuffer, '\0');
    const WORD wLength = NSFItemGetText(hNote, pszItem, buffer.data(), wBuffer);
    return vhStringFromLMBCS(buffer.data(), wLength);
}

} // namespace

STATUS CVH_CM_LocalCache::CreateDisabledRulesList() {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::CreateDisabledRulesList");
    if (m_ASDb.GetDbHandle() == NULLHANDLE)
        return VHERR_MISSING_ARGUMENT;
    // The server is tested on each rule's own name, not put into the formula: the documents carry
    // the name as the console wrote it, and the formula compares exactly.
    FORMULAHANDLE hFormula = NULLHANDLE;
    STATUS compileError = NOERROR;
    STATUS status =
        NSFFormulaCompile(nullptr, 0, kDisabledRules, static_cast<WORD>(std::strlen(kDisabledRules)),
                          &hFormula, nullptr, &compileError, nullptr, nullptr, nullptr, nullptr);
    if (status != NOERROR)
        return status;
    // NSFSearch calls CollectDisabledRule for the notes it meets, and "this" travels as the
    // context because the callback is static. Names are appended to what m_DisabledRules already
    // holds, so a fresh list needs DeleteDisabledRulesList first.
    status = NSFSearch(m_ASDb.GetDbHandle(), hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                       CollectDisabledRule, this, nullptr);
    OSMemFree(hFormula);
    return status;
}

// NOERROR is returned on every path because any other status would end the whole search. A note
// that can't be opened therefore costs only its own rule.
STATUS CVH_CM_LocalCache::CollectDisabledRule(void* pContext, SEARCH_MATCH* pMatch,
                                              ITEM_TABLE* /*pSummary*/) {
    auto* pThis = static_cast<CVH_CM_LocalCache*>(pContext);
    if (!(pMatch->SERetFlags & SE_FMATCH))
        return NOERROR;
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(pThis->m_ASDb.GetDbHandle(), pMatch->ID.NoteID, 0, &hNote) != NOERROR)
        return NOERROR;
    BOOL bOurs = FALSE;
    // The presence test keeps a rule document without a name from adding an empty string to the
    // list. If Denotes fails, the rule is passed over as if it were another server's.
    if (pThis->m_Server.Denotes(ItemText(hNote, "RU_AppliesToServer", kServerNameBuffer), &bOurs) ==
            NOERROR &&
        bOurs && NSFItemIsPresent(hNote, "RU_RuleName", WORD(std::strlen("RU_RuleName"))))
        pThis->m_DisabledRules.push_back(ItemText(hNote, "RU_RuleName", kRuleNameBuffer));
    NSFNoteClose(hNote);
    return NOERROR;
}

void CVH_CM_LocalCache::DeleteDisabledRulesList() {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DeleteDisabledRulesList");
    m_DisabledRules.clear();
}

// Changes only the list in memory, not the rule document. A name that isn't listed is ignored.
void CVH_CM_LocalCache::EnableARule(CVH_UT_String strName) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::EnableARule");
    auto it = std::find(m_DisabledRules.begin(), m_DisabledRules.end(), strName);
    if (it != m_DisabledRules.end())
        m_DisabledRules.erase(it);
}

// The search first keeps a second call for the same name from adding it twice.
void CVH_CM_LocalCache::DisableARule(CVH_UT_String strName) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::DisableARule");
    if (std::find(m_DisabledRules.begin(), m_DisabledRules.end(), strName) == m_DisabledRules.end())
        m_DisabledRules.push_back(strName);
}

// Sorts the member list itself, then returns a vector of its own. The order is by UTF-16 code
// unit, so "B" (0x42) comes before "a" (0x61).
std::vector<CVH_UT_String> CVH_CM_LocalCache::GetDisabledRulesArray() {
    m_DisabledRules.sort([](const CVH_UT_String& a, const CVH_UT_String& b) {
        return std::u16string_view(a.GetWide(), a.GetLength()) <
               std::u16string_view(b.GetWide(), b.GetLength());
    });
    return std::vector<CVH_UT_String>(m_DisabledRules.begin(), m_DisabledRules.end());
}
