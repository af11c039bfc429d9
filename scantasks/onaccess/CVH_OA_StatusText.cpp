/*
 * Turns the product flags and versions into display text, with the wording coming from a lookup
 * function the caller passes in. OA_StatusLine joins one part per active product, and
 * OA_StatusCommandLines picks from a numbered run of texts. Each text used as a format is first
 * checked against its arguments, and a part that does not fit is left out.
 */
#include "CVH_OA_StatusText.h"
#include "CVH_OA_Task.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "codes/VH_Codes.h"

namespace {

constexpr UINT kStatusPartMax = 256;

// The text with one %s filled in; empty when the value is empty or the text takes no single text.
CVH_UT_String WithValue(const CVH_UT_String& strText, const CVH_UT_String& strValue) {
    CVH_UT_String strLine;
    if (!strValue.IsEmpty() && vhFormatMatches(strText.GetWide(), "s"))
        strLine.Format(kStatusPartMax, strText.GetWide(), strValue.GetWide());
    return strLine;
}

} // namespace

CVH_UT_String OA_StatusLine(const OA_MessageLookup& message, const OA_StatusState& rState) {
    if (!rState.bAntiVirus && !rState.bAntiSpam)
        return message(VHMSG_OA_NO_PRODUCT);
    // With mail stopped, notes scanned and the spam engine not loaded, the first part gets the
    // stopped and the scanning text, the second the stopped text. The space goes in only if both
    // parts have text.
    CVH_UT_String strStatus;
    if (rState.bAntiVirus) {
        const CVH_UT_String strMail = message(rState.bMailStopped ? VHMSG_OA_STOPPED : VHMSG_OA_SCANNING);
        const CVH_UT_String strNotes = message(rState.bNotesStopped ? VHMSG_OA_STOPPED : VHMSG_OA_SCANNING);
        const CVH_UT_String strFormat = message(VHMSG_OA_STATUS_AV);
        if (vhFormatMatches(strFormat.GetWide(), "ss"))
            strStatus.Format(kStatusPartMax, strFormat.GetWide(), strMail.GetWide(), strNotes.GetWide());
    }
    if (rState.bAntiSpam) {
        const CVH_UT_String strPart = WithValue(
            message(VHMSG_OA_STATUS_AS), message(rState.bSpamReady ? VHMSG_OA_SCANNING : VHMSG_OA_STOPPED));
        if (!strStatus.IsEmpty() && !strPart.IsEmpty())
            strStatus += " ";
        strStatus += strPart;
    }
    return strStatus;
}

std::vector<CVH_UT_String> OA_StatusCommandLines(const OA_MessageLookup& message,
                                                 const OA_StatusState& rState,
                                                 const OA_StatusVersions& rVersions) {
    std::vector<CVH_UT_String> lines;
    // The first empty text ends the list, so a gap would hide the texts after it.
    for (WORD i = 0; i < 10; ++i) {
        const CVH_UT_String strText = message(static_cast<WORD>(VHMSG_OA_STATUS_FIRST + i));
        if (strText.IsEmpty())
            break;
        // Texts 0, 3, 4 and 9 do not depend on a product. Text 2 is for anti-spam alone: such a
        // server skips 1, 5 and 6 and keeps 2, 7 and 8.
        if ((i == 1 && !rState.bAntiVirus) || (i == 2 && (rState.bAntiVirus || !rState.bAntiSpam)) ||
            ((i == 5 || i == 6) && !rState.bAntiVirus) || ((i == 7 || i == 8) && !rState.bAntiSpam))
            continue;
        if (i >= 5 && i <= 8) {
            const CVH_UT_String* values[] = {&rVersions.strEngine, &rVersions.strDat,
                                             &rVersions.strSpamEngine, &rVersions.strSpamRules};
            // Text 7, for example, takes values[2], the spam engine's version.
            const CVH_UT_String strLine = WithValue(strText, *values[i - 5]);
            if (!strLine.IsEmpty())
                lines.push_back(strLine);
            continue;
        }
        lines.push_back(strText);
    }
    return lines;
}
