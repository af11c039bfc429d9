// Special-field rules: which forms and fields an export leaves out and which values it replaces.
#include "CVH_EI_ExportImport.h"

#include "VH_EI_Trace.h"

#include <cstring>

namespace {

// Decides what an export does with a form or field by name: leave it out, replace its value, or
// pass it unchanged. SetSpeicalFields copies one of the tables below into the object, and
// IgnoreForm, IgnoreField and ReplaceFieldValue test names against those rows through
// WildcardMatch. Field verdicts are cached in m_fieldRules through RuleFor, except while function
// or information tracing is on, when the rows are walked anew so that each comparison is logged.
// Without a table, nothing is ignored or replaced.
constexpr const char* kSource = ".\\Source\\CVH_EI_ExportImport";
#define TR(level, ...) EI_TRACE(kSource, level, __VA_ARGS__)

// Folds only A to Z, independent of the locale. Both strings must have at least n characters,
// which WildcardMatch checks by length before calling.
bool EqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

// Replaces the value of a server-name field with the %SERVERNAME% placeholder, so the exported
// value does not carry the source server's name.
#define PLACEHOLDER_ROW(name)                                                                                \
    { name, EI_PLACEHOLDER, 0, 0 }
// The replacement is null because an ignored field has no value to write.
#define IGNORED_FIELD(name)                                                                                  \
    { name, nullptr, 0, 1 }
#define IGNORED_FORM(name)                                                                                   \
    { name, nullptr, 1, 1 }

// Rows both tables hold, in their order.
#define PLACEHOLDER_AND_SYSTEM_ROWS                                                                          \
    PLACEHOLDER_ROW("SS_ServerName"), PLACEHOLDER_ROW("AU_ServerName"), PLACEHOLDER_ROW("EA_ServerName"),    \
        PLACEHOLDER_ROW("OA_DatabaseNames"), PLACEHOLDER_ROW("ServerName"),                                  \
        PLACEHOLDER_ROW("RU_AppliesToServer"), IGNORED_FIELD("$*"), IGNORED_FIELD("cLotusScriptChoices"),    \
        IGNORED_FIELD("cFormulaChoices")
// Matching covers the whole name, parentheses included, so "ActionProfile" here and
// "(ActionProfile)" in the next group are separate rows and both are needed.
#define BOOKKEEPING_ROWS                                                                                     \
    IGNORED_FIELD("OpenedOnServer"), IGNORED_FIELD("SaveOptions"), IGNORED_FORM("(WebDocument)"),            \
        IGNORED_FORM("ActionProfile"), IGNORED_FORM("Synchronize")
#define PROFILE_FORM_ROWS                                                                                    \
    IGNORED_FORM("(ActionProfile)"), IGNORED_FORM("GetLoginInfo"), IGNORED_FORM("Navigator"),                \
        IGNORED_FORM("(InstallProfile)")

// Used when all documents are exported. It differs from the server table in dropping two ban-list
// fields, where the other drops three whole forms. The null row at the end is required:
// SetSpeicalFields counts up to it.
const SPECIAL_FIELD g_SpecialFieldsAllDocuments[] = {PLACEHOLDER_AND_SYSTEM_ROWS,
                                                     IGNORED_FIELD("OA_BanContentList"),
                                                     IGNORED_FIELD("OD_BanContentList"),
                                                     BOOKKEEPING_ROWS,
                                                     PROFILE_FORM_ROWS,
                                                     {nullptr, nullptr, 0, 0}};

// Used when bAllDocuments is 0. The order of ignore rows does not affect the outcome, since one
// match is enough.
const SPECIAL_FIELD g_SpecialFieldsServerDocuments[] = {
    PLACEHOLDER_AND_SYSTEM_ROWS,  BOOKKEEPING_ROWS,  IGNORED_FORM("ODSConfig"), IGNORED_FORM("OASConfig"),
    IGNORED_FORM("ContentRules"), PROFILE_FORM_ROWS, {nullptr, nullptr, 0, 0}};

// Replaces the current rules; null just removes them. The rows are copied but their strings are
// not, so the names and replacements in pTable must outlive this object's use of them, as the
// literals in the built-in tables do.
void CVH_EI_ExportImport::SetSpeicalFields(const SPECIAL_FIELD* pTable) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::SetSpeicalFields. In");
    if (m_pSpecialFields != nullptr) {
        TR(EI_TRACE_INFO,
           "CVH_EI_ExportImport::SetSpeicalFields. Deallocating memory for existing speical fields table!");
        delete[] m_pSpecialFields;
        m_pSpecialFields = nullptr;
        m_nSpecialFields = 0;
    }
    // Cached verdicts belong to the old rows and may point at their replacement strings, so they
    // must go with the table.
    m_fieldRules.clear();
    if (pTable == nullptr) {
        return;
    }
    short count = 0;
    // The limit keeps count within a short. The closing null row is not counted, and the loops
    // over the copy rely on m_nSpecialFields instead.
    while (pTable[count].pszName != nullptr && count < 0x7FFF) {
        ++count;
    }
    m_pSpecialFields = new (std::nothrow) SPECIAL_FIELD[count > 0 ? count : 1];
    // The count is still 0 at this point, so after a failed allocation the loops do not touch the
    // null table.
    if (m_pSpecialFields == nullptr) {
        TR(EI_TRACE_ERROR,
           "CVH_EI_ExportImport::SetSpeicalFields. Failed to allocate memory for special fields table!");
        return;
    }
    memcpy(m_pSpecialFields, pTable, sizeof(SPECIAL_FIELD) * count);
    m_nSpecialFields = count;
}

// Case-insensitive comparison of a whole name with a pattern, returning 1 or 0. A null on either
// side is a non-match.
int CVH_EI_ExportImport::WildcardMatch(const char* pszPattern, const char* pszText) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::WildcardMatch. In");
    if (pszPattern == nullptr || pszText == nullptr) {
        TR(EI_TRACE_WARNING,
           "CVH_EI_ExportImport::WildcardMatch. Function parameters are invalid. Returing non-match (FALSE)");
        return 0;
    }
    size_t n = strlen(pszPattern), length = strlen(pszText);
    int result;
    // n includes the star, and the text must be longer than n. For "$*" n is 2 and one character
    // is compared, so "$Rev" (4) matches while "$A" (2) does not. A star elsewhere is compared
    // literally.
    if (n > 0 && pszPattern[n - 1] == '*') {
        // Only a final star is a wildcard, and it stands for at least one character.
        result = length > n && EqualNoCase(pszPattern, pszText, n - 1) ? 1 : 0;
    } else {
        result = length == n && EqualNoCase(pszPattern, pszText, n) ? 1 : 0;
    }
    TR(EI_TRACE_INFO, "CVH_EI_ExportImport::WildcardMatch Result of %s compared to %s is %d", pszPattern,
       pszText, result);
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::WildcardMatch. Out. Return code %d", result);
    return result;
}

// Walks the rows on each call, with no cache as for fields. Only rows with both bForm and bIgnore
// set count, so a field row of the same name has no effect. A null name gives 0.
int CVH_EI_ExportImport::IgnoreForm(const char* pszForm) {
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::IgnoreForm. In");
    int result = 0;
    for (short i = 0; i < m_nSpecialFields && result == 0; ++i) {
        const SPECIAL_FIELD& row = m_pSpecialFields[i];
        if (row.bForm && row.pszName != nullptr && row.bIgnore && WildcardMatch(row.pszName, pszForm)) {
            result = 1;
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::IgnoreForm. Out. Return code %d (%s)", result,
       pszForm ? pszForm : "");
    return result;
}

// The walk writes function and information records only (its warning needs a null name).
bool CVH_EI_ExportImport::RulesTraced() {
    // True if either level is wanted. The cached path would skip the comparisons and with them
    // their trace records, so callers then take the full walk.
    const CTraceLog& log = EI_TraceLog();
    return log.Wants(EI_TRACE_FUNCTION) || log.Wants(EI_TRACE_INFO);
}

// Answers both questions at once, so one cached entry serves IgnoreField and ReplaceFieldValue.
// For "ServerName" it gives ignore false, replace true and "%SERVERNAME%"; for "$Revisions",
// ignore true and replace false. Its row conditions must stay equal to those in these two methods,
// or results would change with tracing.
CVH_EI_ExportImport::FieldRule CVH_EI_ExportImport::WalkRows(const char* pszField) {
    FieldRule rule;
    for (short i = 0; i < m_nSpecialFields && !rule.ignore; ++i) {
        const SPECIAL_FIELD& row = m_pSpecialFields[i];
        if (!row.bForm && row.pszName != nullptr && row.bIgnore && WildcardMatch(row.pszName, pszField)) {
            rule.ignore = true;
        }
    }
    // A separate pass, so an ignore match does not suppress a replacement. The first matching row
    // supplies the value.
    for (short i = 0; i < m_nSpecialFields && !rule.replace; ++i) {
        const SPECIAL_FIELD& row = m_pSpecialFields[i];
        if (!row.bForm && row.pszName != nullptr && !row.bIgnore && WildcardMatch(row.pszName, pszField)) {
            rule.replace = true;
            rule.replacement = row.pszReplacement;
        }
    }
    return rule;
}

// The name must not be null, since it becomes a std::string key. Keys are case-sensitive although
// matching is not, so "ServerName" and "SERVERNAME" get two entries with the same verdict. The
// reference survives later insertions but not SetSpeicalFields.
const CVH_EI_ExportImport::FieldRule& CVH_EI_ExportImport::RuleFor(const char* pszField) {
    auto found = m_fieldRules.find(pszField);
    if (found == m_fieldRules.end()) {
        found = m_fieldRules.emplace(pszField, WalkRows(pszField)).first;
    }
    return found->second;
}

// A null name takes the long path, where WildcardMatch rejects it and the result is 0.
int CVH_EI_ExportImport::IgnoreField(const char* pszField) {
    if (pszField != nullptr && !RulesTraced()) {
        return RuleFor(pszField).ignore ? 1 : 0;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::IgnoreField. In");
    int result = 0;
    for (short i = 0; i < m_nSpecialFields && result == 0; ++i) {
        const SPECIAL_FIELD& row = m_pSpecialFields[i];
        if (!row.bForm && row.pszName != nullptr && row.bIgnore && WildcardMatch(row.pszName, pszField)) {
            result = 1;
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::IgnoreField. Out. Return code %d (%s)", result,
       pszField ? pszField : "");
    return result;
}

// Returns 1 and overwrites *pstrValue on a match, with an empty string if the row has no
// replacement; otherwise the value is untouched. It does not consult the ignore rows, so callers
// ask IgnoreField separately.
int CVH_EI_ExportImport::ReplaceFieldValue(const char* pszField, std::string* pstrValue) {
    if (pszField != nullptr && !RulesTraced()) {
        const FieldRule& rule = RuleFor(pszField);
        if (rule.replace) {
            *pstrValue = rule.replacement ? rule.replacement : "";
        }
        return rule.replace ? 1 : 0;
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::ReplaceFieldValue. In");
    int result = 0;
    for (short i = 0; i < m_nSpecialFields && result == 0; ++i) {
        const SPECIAL_FIELD& row = m_pSpecialFields[i];
        if (!row.bForm && row.pszName != nullptr && !row.bIgnore && WildcardMatch(row.pszName, pszField)) {
            *pstrValue = row.pszReplacement ? row.pszReplacement : "";
            result = 1;
        }
    }
    TR(EI_TRACE_FUNCTION, "CVH_EI_ExportImport::ReplaceFieldValue. Out. Return code %d (%s)", result,
       pszField ? pszField : "");
    return result;
}
