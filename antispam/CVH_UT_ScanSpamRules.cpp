// The engine's rule set as one wide text held by the binding, read back line by line and six lines
// (name, description, apply-to, score, rule text, version) to a rule.
#include <cstdlib>
#include <new>
#include <string>
#include "CVH_UT_ScanSpam.h"
#include "codes/VH_Codes.h"

namespace {

// The engine's text grows with its rule set; these are the sizes it is asked to fit, in characters.
constexpr DWORD kRulesCapacities[] = {131072, 147456, 163840};

// Counts the carriage return as blank, so that lines ending in CR LF lose it; the line feed is
// missing because it separates the lines.
bool IsLineBlank(WCHAR ch) {
    return ch == u' ' || ch == u'\t' || ch == u'\r';
}

} // namespace

STATUS CVH_UT_ScanSpam::LoadRulesText() {
    // Dropping the old text first means that after a failure ReadRulesLine and NextRule report the
    // end instead of stale rules.
    m_dwRulesCursor = 0;
    m_dwRulesLength = 0;
    m_pwszRules.reset();
    if (m_hPolicy == 0 || m_pfnPrefsNew == nullptr)
        return VHERR_SPAM_NO_PREFS;
    sa_handle_t hPrefs = m_pfnPrefsNew(m_hPolicy);
    if (hPrefs == 0)
        return VHERR_SPAM_NO_PREFS;

    // Stays the result when the text fits none of the capacities.
    STATUS status = VHERR_SPAM_NO_RULES_TEXT;
    // The defaults are restored in these preferences before the text is taken from them; they are
    // deleted below without being saved.
    if (m_pfnPrefsRestoreDefaultRules(hPrefs) == 0) {
        status = VHERR_SPAM_NO_DEFAULT_RULES;
    } else {
        for (DWORD dwCapacity : kRulesCapacities) {
            std::unique_ptr<WCHAR[]> pwszBuffer(new (std::nothrow) WCHAR[dwCapacity]);
            if (!pwszBuffer) {
                status = VHERR_SPAM_NO_MUTEX; // 0x3303: no memory
                break;
            }
            // An engine that reports success but writes nothing then yields an empty text, not
            // random memory.
            pwszBuffer[0] = 0;
            if (m_pfnPrefsGetRulesAsStringWide(hPrefs, pwszBuffer.get(), dwCapacity) != 0) {
                // Never past the buffer, even when the engine leaves it unterminated.
                DWORD dwLength = 0;
                while (dwLength < dwCapacity && pwszBuffer[dwLength] != 0)
                    ++dwLength;
                // A buffer without a terminator may hold a cut text, so the next larger one is
                // tried.
                if (dwLength == dwCapacity)
                    continue;
                m_pwszRules = std::move(pwszBuffer);
                m_dwRulesLength = dwLength;
                status = NOERROR;
                break;
            }
        }
    }
    // Every path after the handle was created comes through here, which is why the failures above
    // set a status and break instead of returning.
    m_pfnPrefsDelete(hPrefs);
    return status;
}

DWORD CVH_UT_ScanSpam::ReadRulesLine(CVH_UT_String& rstrLine) {
    // A cursor on the last character already counts as the end, so a closing line feed gives no
    // extra line: "AB\nCD\n" has two lines. The test for length 0 keeps length - 1 from wrapping
    // around.
    if (!m_pwszRules || m_dwRulesLength == 0 || m_dwRulesCursor >= m_dwRulesLength - 1)
        return 1;
    DWORD dwStart = m_dwRulesCursor;
    DWORD dwEnd = dwStart;
    while (dwEnd < m_dwRulesLength && m_pwszRules[dwEnd] != u'\n')
        ++dwEnd;
    m_dwRulesCursor = dwEnd < m_dwRulesLength ? dwEnd + 1 : dwEnd;

    while (dwStart < dwEnd && IsLineBlank(m_pwszRules[dwStart]))
        ++dwStart;
    while (dwEnd > dwStart && IsLineBlank(m_pwszRules[dwEnd - 1]))
        --dwEnd;
    // A blank line appends nothing but still returns 0, so an empty field keeps its place among a
    // rule's six lines.
    if (dwEnd > dwStart)
        rstrLine += CVH_UT_String(std::u16string(&m_pwszRules[dwStart], dwEnd - dwStart).c_str());
    return 0;
}

DWORD CVH_UT_ScanSpam::NextRule(CVH_UT_String& rstrName, CVH_UT_String& rstrDescription,
                                CVH_UT_String& rstrApplyTo, double* pdScore, CVH_UT_String& rstrRule,
                                CVH_UT_String& rstrVersion) {
    auto emptyAll = [&] {
        rstrName.Empty();
        rstrDescription.Empty();
        rstrApplyTo.Empty();
        rstrRule.Empty();
        rstrVersion.Empty();
        if (pdScore != nullptr)
            *pdScore = 0.0;
    };
    // ReadRulesLine appends, so leftovers from the previous rule must go first.
    emptyAll();
    if (!m_pwszRules || m_dwRulesLength == 0 || m_dwRulesCursor >= m_dwRulesLength - 1)
        return 1;

    CVH_UT_String strScore;
    // The order of this array is the order of the lines in the text.
    CVH_UT_String* apstrLines[] = {&rstrName, &rstrDescription, &rstrApplyTo,
                                   &strScore, &rstrRule,        &rstrVersion};
    for (CVH_UT_String* pstrLine : apstrLines)
        if (ReadRulesLine(*pstrLine) != 0) {
            // The text ended inside a rule; the fields read so far are dropped, so the caller
            // never sees half a rule.
            emptyAll();
            return 1;
        }
    // An empty score line leaves the 0.0 set above.
    if (pdScore != nullptr && !strScore.IsEmpty())
        *pdScore = std::strtod(strScore.GetNative(), nullptr);
    return 0;
}
