// The %variables% of notification messages, their values, and the generic text that replaces a
// message naming a virus the finding does not have.
#include "CVH_UT_MailAlertTexts.h"

#include <unistd.h>
#include <climits>
#include <cstring>
#include <string>
#include <vector>
#include "notesrt/ostime.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Settings.h"

namespace {

// Message numbers of the variable names, in the order they are compared.
enum : STATUS {
    VAR_OBJECT = 0x3765,
    VAR_TASK = 0x3766,
    VAR_VIRUS = 0x3767,
    VAR_COMPUTER = 0x3768,
    VAR_VIRUS2 = 0x3769,
    VAR_DATE = 0x376A,
    VAR_TIME = 0x376B,
    VAR_SENDER = 0x376C,
    VAR_RECIPIENT = 0x376D,
};
constexpr STATUS MSG_UNKNOWN = 0x3774;
constexpr STATUS MSG_NO_VIRUS = 0x3775;
constexpr STATUS MSG_NO_OBJECT = 0x3776;
constexpr STATUS MSG_GENERIC_HEAD = 0x378C;
constexpr STATUS MSG_GENERIC_TYPE = 0x378D;
constexpr STATUS MSG_GENERIC_OBJECT = 0x378E;
constexpr UINT GENERIC_TEXT_MAX = 1024;
constexpr size_t COMPUTER_NAME_MAX = 15;

// A null pointer and an empty string count alike as a missing value.
bool Missing(const CVH_UT_String* pText) {
    return !pText || pText->IsEmpty();
}

// The computer's name as the alerts show it: at most 15 characters; empty when it cannot be read.
CVH_UT_String ComputerName() {
    // gethostname need not terminate a name it cuts short. The zeroed buffer and the size reduced
    // by one keep the last byte a terminator.
    char szHost[HOST_NAME_MAX + 1] = {};
    if (gethostname(szHost, sizeof szHost - 1) != 0)
        return CVH_UT_String();
    // Cuts long names: "ALERTSERVER-NORTH-01" becomes "ALERTSERVER-NOR".
    szHost[COMPUTER_NAME_MAX] = '\0';
    return CVH_UT_String(szHost);
}

// cStructure picks the date or the time part. On FALSE, LookupVariable fails too, and the variable
// stays in the message between its percent signs.
BOOL TimeText(const TIMEDATE& time, BYTE cStructure, CVH_UT_String& strValue) {
    TFMT format{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, cStructure};
    char szText[81] = {};
    WORD wLength = 0;
    if (ConvertTIMEDATEToText(nullptr, &format, &time, szText, sizeof szText - 1, &wLength) != NOERROR)
        return FALSE;
    szText[wLength < sizeof szText ? wLength : sizeof szText - 1] = '\0';
    strValue = CVH_UT_String();
    char* pszBuffer = strValue.GetLMBCSBuffer(static_cast<UINT>(wLength));
    if (!pszBuffer)
        return FALSE;
    std::memcpy(pszBuffer, szText, static_cast<size_t>(wLength) + 1);
    strValue.ReleaseLMBCSBuffer();
    return TRUE;
}

} // namespace

// Besides giving a value, this can set m_dwGenericAlert, which SubstituteVariables reads after its
// loop and clears. Kinds 1 and 2 may lack a name without that effect: their variable just becomes
// empty.
CVH_UT_String CVH_UT_MailAlertTexts::VirusValue() {
    if (!Missing(m_pVirusName))
        return *m_pVirusName;
    if (m_wFindingKind == 1 || m_wFindingKind == 2)
        return CVH_UT_String();
    // The message names a virus this finding does not have: the generic text takes over.
    m_dwGenericAlert = TRUE;
    return GetText(MSG_NO_VIRUS);
}

BOOL CVH_UT_MailAlertTexts::LookupVariable(const CVH_UT_String& strName, CVH_UT_String& strValue) {
    // An empty name comes from "%%" in a message. Refusing it here also keeps it from matching the
    // empty texts that GetText gives without the message strings.
    if (strName.IsEmpty())
        return FALSE;
    static constexpr STATUS names[] = {VAR_OBJECT, VAR_TASK, VAR_VIRUS,  VAR_COMPUTER, VAR_VIRUS2,
                                       VAR_DATE,   VAR_TIME, VAR_SENDER, VAR_RECIPIENT};
    for (STATUS wName : names) {
        if (!strName.Equals(GetText(wName), TRUE))
            continue;
        switch (wName) {
        case VAR_OBJECT:
            strValue = Missing(m_pObjectName) ? GetText(MSG_NO_OBJECT) : *m_pObjectName;
            return TRUE;
        case VAR_TASK:
            strValue = !m_strTaskName.IsEmpty() ? m_strTaskName
                       : m_bOnAccess            ? CVH_UT_String("ntalvexoascan")
                                                : CVH_UT_String("ntalvexodscan");
            return TRUE;
        // Two names lead to the same value, so a message may use either one.
        case VAR_VIRUS:
        case VAR_VIRUS2:
            strValue = VirusValue();
            return TRUE;
        case VAR_COMPUTER: {
            CVH_UT_String strComputer = ComputerName();
            strValue = strComputer.IsEmpty() ? GetText(MSG_UNKNOWN) : strComputer;
            return TRUE;
        }
        case VAR_DATE:
            return TimeText(m_RecordTime, TSFMT_DATE, strValue);
        case VAR_TIME:
            return TimeText(m_RecordTime, TSFMT_TIME, strValue);
        case VAR_SENDER:
            strValue = Missing(m_pSender) ? GetText(MSG_UNKNOWN) : *m_pSender;
            return TRUE;
        case VAR_RECIPIENT: {
            CVH_UT_AlertMemo* pMemo = GetCurrentMemo();
            // Without a memo or a recipient list the "unknown" text is shown, while a list whose
            // first entry cannot be read gives an empty value. Both return TRUE, so the variable's
            // name does not remain in the message.
            if (!pMemo || !pMemo->HasRecipientList()) {
                strValue = GetText(MSG_UNKNOWN);
                return TRUE;
            }
            CVH_UT_String strFirst;
            strValue = pMemo->GetFirstRecipient(&strFirst) == NOERROR ? strFirst : CVH_UT_String();
            return TRUE;
        }
        }
    }
    return FALSE;
}

// Pairs percent signs from left to right, asks LookupVariable for each name between them, and
// afterwards lets the generic text replace the whole result if a lookup asked for it. A null pText
// counts as an empty message. strOut is written last, so it may be the same string as *pText.
STATUS CVH_UT_MailAlertTexts::SubstituteVariables(CVH_UT_String* pText, CVH_UT_String& strOut) {
    std::u16string result;
    if (pText) {
        // The copy has to be made before Empty, which discards the caller's text.
        std::u16string rest(pText->GetWide(), pText->GetLength());
        pText->Empty();
        while (!rest.empty()) {
            size_t uOpen = rest.find(u'%');
            if (uOpen == std::u16string::npos) {
                result += rest;
                break;
            }
            result += rest.substr(0, uOpen);
            rest.erase(0, uOpen + 1);
            // Without a closing sign the remainder is taken over as text: "a %b c" becomes "a b
            // c".
            size_t uClose = rest.find(u'%');
            if (uClose == std::u16string::npos) {
                result += rest; // the lone "%" stays dropped
                break;
            }
            std::u16string name = rest.substr(0, uClose);
            rest.erase(0, uClose + 1);
            CVH_UT_String strValue;
            // Values go to the result and not back into rest, so percent signs inside an object
            // name are not looked up in turn.
            if (LookupVariable(CVH_UT_String(name.c_str()), strValue))
                result.append(strValue.GetWide(), strValue.GetLength());
            else
                result += u"%" + name + u"%";
        }
    }
    CVH_UT_String strResult(result.c_str());
    if (m_dwGenericAlert) {
        CVH_UT_String strGeneric;
        // If no generic text can be built, the substituted text stays, with the "no virus" wording
        // in the variable's place.
        if (BuildGenericText(strGeneric)) {
            ApplyGenericAlertSwitch();
            strResult = strGeneric;
        }
        // Cleared whether or not the generic text was used, so that one message does not decide
        // the wording of the next.
        m_dwGenericAlert = FALSE;
    }
    strOut = strResult;
    return NOERROR;
}

// Joins the head with one further text. The result depends on the type text alone: without it the
// function returns FALSE even though strOut has been filled, and SubstituteVariables then drops
// that text.
BOOL CVH_UT_MailAlertTexts::BuildGenericText(CVH_UT_String& strOut) {
    strOut = GetText(MSG_GENERIC_HEAD);
    CVH_UT_String strText;
    BOOL bResult = FALSE;
    // A text whose conversions do not fit its arguments is shown as it stands, never formatted.
    if (!m_strTypeText.IsEmpty()) {
        CVH_UT_String strFormat = GetText(MSG_GENERIC_TYPE);
        if (vhFormatMatches(strFormat.GetWide(), "s"))
            strText.Format(GENERIC_TEXT_MAX, strFormat.GetWide(), m_strTypeText.GetWide());
        else
            strText = strFormat;
        bResult = TRUE;
    }
    // Replaces the text made from the type instead of adding to it, since the two-argument form
    // names both type and object.
    if (!Missing(m_pObjectName)) {
        CVH_UT_String strFormat = GetText(MSG_GENERIC_OBJECT);
        if (vhFormatMatches(strFormat.GetWide(), "ss"))
            strText.Format(GENERIC_TEXT_MAX, strFormat.GetWide(), m_strTypeText.GetWide(),
                           m_pObjectName->GetWide());
        else
            strText = strFormat;
    }
    strOut += strText;
    return bResult;
}

// Can only switch memo kinds off, never on. It changes m_bNotify while a text is being prepared,
// and for all four kinds, not just the one whose message is in work. FALSE means the setting could
// not be read.
BOOL CVH_UT_MailAlertTexts::ApplyGenericAlertSwitch() {
    CVH_UT_String strValue;
    if (!CVH_UT_Settings::Text(TxSetting::VHX_DISABLE_GENERIC_ALERT, &strValue))
        return FALSE;
    // Runs of commas count as one; the first four tokens stand for sender, recipient, admin, other.
    std::vector<CVH_UT_String> tokens;
    UINT uStart = 0;
    const UINT uLength = strValue.GetLength();
    while (uStart < uLength) {
        UINT uEnd = uStart;
        while (uEnd < uLength && strValue.GetAt(uEnd) != u',')
            ++uEnd;
        // Empty stretches take no place: "1,,0" gives the tokens "1" and "0", so the 0 falls to
        // the recipient and not to the administrator. A stretch of blanks does take a place,
        // because trimming comes after this test.
        if (uEnd > uStart) {
            CVH_UT_String strToken = strValue.Mid(uStart, uEnd - uStart);
            strToken.Trim();
            tokens.push_back(strToken);
        }
        uStart = uEnd + 1;
    }
    // Tokens other than "0" leave their switch as it was, and tokens past the fourth are ignored.
    for (size_t i = 0; i < tokens.size() && i < VH_EA_MEMO_KINDS; ++i)
        if (tokens[i] == "0")
            m_bNotify[i] = FALSE;
    return TRUE;
}
