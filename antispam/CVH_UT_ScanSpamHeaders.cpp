// Writing the anti-spam result headers and the subject prefix into a mail note.
#include "CVH_UT_ScanSpamHeaders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "notesrt/nsfitem.h"
#include "notesrt/ods.h"
#include "CVH_NS_ScanSpamData.h"
#include "base/store/CVH_UT_ItemValue.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "CVH_UT_ScanSpamText.h"
#include "CVH_UT_SpamMark.h"
#include "CVH_UT_SpamSettings.h"
#include "base/text/CVH_UT_String.h"
#include "codes/VH_Codes.h"

namespace {

// Goes between the header name and its body; sizeof kDelimiter - 1, that is 2, is the length put
// into the item descriptor.
constexpr char kDelimiter[] = ": ";
// Opens each value after the first: a line that begins with blanks continues the header above it,
// while one without them would read as a header of its own.
constexpr char kIndent[] = "        ";
constexpr DWORD kHeaderFlags = 10;
// Everything after the type word of one item value.
constexpr size_t kMaxPayload = 0xFFFF - sizeof(WORD);
// A soft limit in characters, tested after a rule has been added. The item holds the text twice,
// in LMBCS and in native form, so 2 * 31500 = 63000 stays below kMaxPayload; WriteHeaderItem
// enforces the hard limit.
constexpr size_t kReportLimit = 31500;
constexpr int kMaxLevel = 200;
constexpr DWORD kMaxSubject = 0xFFFF;

// 4.25 gives "4.250". The width of 2 never pads, as three decimals already take five characters,
// and snprintf keeps even a huge number terminated inside the buffer.
std::string Score(double dScore) {
    char szText[64];
    std::snprintf(szText, sizeof szText, "%02.3f", dScore);
    return szText;
}

// Converts a copy, so the caller's string stays as it is. A null pointer and a failed conversion
// both give an empty text.
std::string Native(const CVH_String* pstr) {
    if (pstr == nullptr)
        return std::string();
    CVH_UT_String copy(*pstr);
    const char* psz = copy.GetNative();
    return psz != nullptr ? psz : "";
}

std::string LMBCS(const std::string& strNative) {
    if (strNative.empty())
        return std::string();
    CVH_UT_String str(strNative.c_str());
    const char* psz = str.GetLMBCS();
    return psz != nullptr ? psz : "";
}

// The longest start of a native text of at most nBytes bytes that ends on a whole character.
std::string CutNative(const std::string& str, size_t nBytes) {
    if (str.size() <= nBytes)
        return str;
    // str[nBytes] is the first byte to go. While it has the form 10xxxxxx it continues a UTF-8
    // character, so the cut moves back to that character's lead byte: 61 C3 A9 cut at 2 would
    // split C3 A9 and gives 61 alone.
    while (nBytes > 0 && (static_cast<unsigned char>(str[nBytes]) & 0xC0) == 0x80)
        --nBytes;
    return str.substr(0, nBytes);
}

// Zero is excluded because strchr also finds the terminator of the set. The limit of 128 keeps the
// narrowing cast from folding a wide character into the set: U+0164 would otherwise pass as 'd'
// (0x64).
bool InSet(WCHAR c, const char* pszSet) {
    return c != 0 && c < 128 && std::strchr(pszSet, static_cast<char>(c)) != nullptr;
}

// The format of the count line has to take one number and nothing else: a text of the message file
// is no reason to read an argument that was never passed.
bool IsCountFormat(const CVH_UT_String& strFormat) {
    int nConversions = 0;
    const WCHAR* p = strFormat.GetWide();
    const UINT uLength = strFormat.GetLength();
    for (UINT i = 0; i < uLength; ++i) {
        if (p[i] != u'%')
            continue;
        // "%%" prints a percent sign and reads no argument, so it isn't counted.
        if (++i < uLength && p[i] == u'%')
            continue;
        while (i < uLength && InSet(p[i], "-+ 0#"))
            ++i;
        while (i < uLength && InSet(p[i], "0123456789"))
            ++i;
        // Flags and a width may stand before the conversion, as in "%5u". A precision, a length
        // modifier, "*", "%s" or a "%" at the very end is refused.
        if (i >= uLength || !InSet(p[i], "diu"))
            return false;
        ++nConversions;
    }
    // A text without a conversion passes too and simply shows no count; "%u of %u" has two and
    // fails.
    return nConversions <= 1;
}

// The text of a "Subject" item in LMBCS: a text, the first entry of a text list, or the native
// part of an RFC822 text item.
std::string SubjectLMBCS(NOTEHANDLE hNote) {
    BLOCKID bidValue = NULLBLOCKID;
    WORD wType = 0;
    DWORD dwLength = 0;
    if (NSFItemInfo(hNote, "Subject", 7, nullptr, &wType, &bidValue, &dwLength) != NOERROR)
        return std::string();
    CVH_UT_ItemValue Value(bidValue, dwLength);
    if (!Value.IsValid())
        return std::string();
    // Points into memory reached through Value, so the text is copied to strText while Value still
    // exists.
    const char* pText = nullptr;
    DWORD dwText = 0;
    if (wType == TYPE_TEXT) {
        pText = reinterpret_cast<const char*>(Value.Payload());
        dwText = Value.PayloadLength();
    } else if (wType == TYPE_TEXT_LIST) {
        WORD wEntry = 0;
        if (Value.TextListEntry(0, &pText, &wEntry))
            dwText = wEntry;
    } else if (wType == TYPE_RFC822_TEXT) {
        RFC822ITEMDESC Desc{};
        const BYTE* p = Value.At(0, ODSLength(_RFC822ITEMDESC));
        // ODSReadMemory advances the pointer it is given, hence a separate variable; p stays at
        // the start of the descriptor.
        void* pSource = const_cast<BYTE*>(p);
        if (p != nullptr && ODSReadMemory(&pSource, _RFC822ITEMDESC, &Desc, 1) == NOERROR) {
            // The native part follows the descriptor directly, in the order in which
            // WriteHeaderItem lays out the item.
            pText =
                reinterpret_cast<const char*>(Value.At(ODSLength(_RFC822ITEMDESC), Desc.NotesNativeLength));
            dwText = pText != nullptr ? Desc.NotesNativeLength : 0;
        }
    }
    if (pText == nullptr)
        return std::string();
    std::string strText(pText, std::min(dwText, kMaxSubject));
    // The text ends at a zero byte, as the runtime's own text reads do.
    strText.resize(std::strlen(strText.c_str()));
    return strText;
}

} // namespace

BOOL CVH_UT_ScanSpamHeaders::AddResultHeaders(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                                              const CVH_NS_ScanSpamData* pResult) {
    if (pSettings == nullptr || pResult == nullptr || hNote == NULLHANDLE)
        return FALSE;
    BOOL bAny = FALSE;
    // The options are a list that ends at the first 0 or after the last slot: with {flags, 0,
    // rules} only the flag headers are written.
    for (int i = 0; i < VH_SPAM_PASS_SLOTS && pSettings->wPassThroughOptions[i] != 0; ++i) {
        bAny = TRUE;
        if (pSettings->wPassThroughOptions[i] == VH_SPAM_OPT_FLAGS)
            AddFlagHeaders(hNote, pSettings, pResult);
        else if (pSettings->wPassThroughOptions[i] == VH_SPAM_OPT_RULES)
            AddRulesHeader(hNote, pResult);
    }
    // Written once after the loop, whichever options were set, even when no rule fired.
    if (bAny)
        AddCheckerVersionHeader(hNote, pResult);
    return bAny;
}

BOOL CVH_UT_ScanSpamHeaders::MarkMessage(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                                         const CVH_NS_ScanSpamData* pResult) {
    if (pSettings == nullptr || pResult == nullptr || hNote == NULLHANDLE)
        return FALSE;
    BOOL bAny = FALSE;
    // Read like the pass-through options, up to the first 0. An unknown code writes nothing itself
    // but still counts as a set option, so the checker-version header follows.
    for (int i = 0; i < VH_SPAM_MARK_SLOTS && pSettings->wMarkOptions[i] != 0; ++i) {
        bAny = TRUE;
        switch (pSettings->wMarkOptions[i]) {
        case VH_SPAM_OPT_FLAGS:
            AddFlagHeaders(hNote, pSettings, pResult);
            break;
        case VH_SPAM_OPT_RULES:
            AddRulesHeader(hNote, pResult);
            break;
        case VH_SPAM_OPT_REPORT:
            AddReportHeader(hNote, pResult);
            break;
        case VH_SPAM_OPT_SUBJECT:
            // With an empty prefix MarkSubject would still put a blank before the subject, so the
            // subject is left alone.
            if (pSettings->pstrSubjectPrefix != nullptr && !pSettings->pstrSubjectPrefix->IsEmpty())
                MarkSubject(hNote, pSettings);
            break;
        default:
            break;
        }
    }
    if (bAny)
        AddCheckerVersionHeader(hNote, pResult);
    return bAny;
}

void CVH_UT_ScanSpamHeaders::AddFlagHeaders(NOTEHANDLE hNote, const CVH_UT_SpamSettings* pSettings,
                                            const CVH_NS_ScanSpamData* pResult) {
    const double dScore = pResult->m_dScore;
    // A score equal to the threshold counts as spam. The scan has already rounded m_dScore to
    // three decimals, so the flag agrees with the score shown: 4.9996 was stored as 5.000 and
    // gives YES at a threshold of 5.
    WriteValues(hNote, "X-KVG-Spam-Flag", {dScore >= pSettings->dMarkThreshold ? "YES" : "NO"});
    WriteValues(hNote, "X-KVG-Spam-Score", {Score(dScore)});
    if (dScore >= 1.0) {
        // Gives one star for each whole point. A score of 5.7 makes dLevel 4.701, and the loop
        // stops at 5 stars; 5.0 makes 4.001 and also gives 5. Subtracting 1 instead would give 5.0
        // only 4 stars. A score of 300 is held at 200 stars.
        const double dLevel = std::min(dScore - 0.999, double(kMaxLevel));
        std::string strLevel;
        int nCount = 0;
        do {
            strLevel += '*';
            ++nCount;
        } while (nCount < dLevel);
        WriteValues(hNote, "X-KVG-Spam-Level", {strLevel});
    }
    WriteValues(hNote, "X-KVG-Spam-Threshold", {Score(pSettings->dMarkThreshold)});
}

void CVH_UT_ScanSpamHeaders::AddRulesHeader(NOTEHANDLE hNote, const CVH_NS_ScanSpamData* pResult) {
    if (pResult->m_wRuleCount == 0)
        return;
    std::string strSummary = Native(&pResult->m_strRuleSummary);
    // AddRule joins the rules with "| ", so "A=1.000| B=2.500" becomes "A=1.000, B=2.500".
    std::replace(strSummary.begin(), strSummary.end(), '|', ',');
    WriteValues(hNote, "X-KVG-Spam-Rules", {CountLine(pResult->m_wRuleCount), kIndent + strSummary});
}

void CVH_UT_ScanSpamHeaders::AddReportHeader(NOTEHANDLE hNote, const CVH_NS_ScanSpamData* pResult) {
    if (pResult->m_wRuleCount == 0)
        return;
    std::vector<std::string> values{CountLine(pResult->m_wRuleCount)};
    size_t nTotal = values[0].size() + 1;
    for (WORD i = 0; i < pResult->m_wRuleCount && pResult->m_ppRuleDetails != nullptr; ++i) {
        // Three strings a rule, stored by AddRule as score, name and description: the rule with
        // index 2 starts at slot 6.
        CVH_UT_String* const* ppRule = pResult->m_ppRuleDetails + 3 * DWORD(i);
        const std::string strScore = Native(ppRule[0]), strName = Native(ppRule[1]),
                          strDesc = Native(ppRule[2]);
        values.push_back(std::string(kIndent) + "* " + strScore + " -- " + strName + " -- " + strDesc);
        // The fixed parts of a line take 18 characters: 8 blanks, "* " and twice " -- ". 25 covers
        // them and the line end.
        nTotal += strScore.size() + strName.size() + strDesc.size() + 25;
        // The rule that passes the limit is kept and the later ones are left out, while the count
        // line still gives the number of all fired rules.
        if (nTotal > kReportLimit)
            break;
    }
    WriteValues(hNote, "X-KVG-Spam-Report", values);
}

void CVH_UT_ScanSpamHeaders::MarkSubject(NOTEHANDLE hNote, const CVH_UT_SpamSettings* pSettings) {
    CVH_UT_String strSubject(*pSettings->pstrSubjectPrefix);
    // Separates prefix and subject by a blank unless the prefix brings its own: "SPAM" and "Offer"
    // give "SPAM Offer".
    if (strSubject.IsEmpty() || strSubject.GetAt(strSubject.GetLength() - 1) != u' ')
        strSubject += " ";
    // Has to be read before WriteValues, which deletes the present Subject item.
    const std::string strLMBCS = SubjectLMBCS(hNote);
    if (!strLMBCS.empty()) {
        CVH_UT_String strPresent;
        // The subject is LMBCS, so its bytes go in through the LMBCS buffer; the constructor from
        // a narrow text is the way for native text.
        char* pBuffer = strPresent.GetLMBCSBuffer(static_cast<UINT>(strLMBCS.size()));
        if (pBuffer != nullptr) {
            std::memcpy(pBuffer, strLMBCS.c_str(), strLMBCS.size() + 1);
            strPresent.ReleaseLMBCSBuffer();
            strSubject += strPresent;
        }
    }
    WriteValues(hNote, "Subject", {Native(&strSubject)});
}

void CVH_UT_ScanSpamHeaders::AddCheckerVersionHeader(NOTEHANDLE hNote, const CVH_NS_ScanSpamData* pResult) {
    // The item is written first and proved afterwards, because writing replaces any item of this
    // name.
    WriteValues(hNote, VH_ITEM_CHECKERVERSION, {Native(&pResult->m_strCheckerVersion)});
    // Only the proof lets a later scan trust the header: a sender can write the header too.
    CVH_UT_SpamMark::ProveMark(hNote, VH_ITEM_CHECKERVERSION);
}

std::string CVH_UT_ScanSpamHeaders::CountLine(WORD wRules) {
    CVH_UT_String strFormat;
    if (m_pMessages != nullptr)
        strFormat = m_pMessages->GetMessage(VHMSG_SPAM_RULE_COUNT);
    // The bare number is used without a message file, for an empty message and for a format that
    // IsCountFormat refuses; 3 rules then give "3".
    if (strFormat.IsEmpty() || !IsCountFormat(strFormat))
        strFormat = u"%u";
    CVH_UT_String strLine;
    strLine.Format(1024, strFormat.GetWide(), static_cast<unsigned>(wRules));
    return Native(&strLine);
}

void CVH_UT_ScanSpamHeaders::WriteValues(NOTEHANDLE hNote, const char* pszName,
                                         const std::vector<std::string>& values) {
    std::string strPacked;
    for (const std::string& strValue : values) {
        // Appending through c_str() stops at a zero byte inside a value. Such a byte would
        // otherwise split the value in two and shift the ones behind it against the count.
        strPacked.append(strValue.c_str());
        strPacked += '\0';
    }
    WriteHeaderItem(hNote, pszName, static_cast<WORD>(values.size()), strPacked.c_str());
}

void CVH_UT_ScanSpamHeaders::WriteHeaderItem(NOTEHANDLE hNote, const char* pszName, WORD wCount,
                                             const char* pszValues) {
    if (hNote == NULLHANDLE || pszName == nullptr || (wCount != 0 && pszValues == nullptr))
        return;
    const WORD wNameLength = static_cast<WORD>(std::strlen(pszName));
    // NSFItemAppend adds an item even when the name is already there, so the present one has to go
    // first.
    if (NSFItemInfo(hNote, pszName, wNameLength, nullptr, nullptr, nullptr, nullptr) == NOERROR)
        NSFItemDelete(hNote, pszName, wNameLength);

    std::vector<std::string> values;
    for (const char* p = pszValues; values.size() < wCount; p += std::strlen(p) + 1)
        values.emplace_back(p);

    // The part of the size that the values do not change: descriptor, name and delimiter.
    const size_t nFixed = ODSLength(_RFC822ITEMDESC) + wNameLength + (sizeof kDelimiter - 1);
    std::vector<std::string> natives;
    size_t nNative = 0, nBody = 0;
    // Builds the LMBCS copies anew and returns the size of the whole payload. LMBCS joins the
    // values by one blank, while the body ends each with CR LF: "3" and a second value of 15 ASCII
    // characters give 2 + 15 = 17 and 3 + 17 = 20 bytes.
    auto measure = [&]() {
        natives.clear();
        nNative = nBody = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            natives.push_back(LMBCS(values[i]) + (i + 1 < values.size() ? " " : ""));
            nNative += natives.back().size();
            nBody += values[i].size() + 2;
        }
        return nFixed + nNative + nBody;
    };
    // Too large for one item: leave out values from the end, then shorten the one that is left.
    for (size_t nSize = measure(); nSize > kMaxPayload; nSize = measure()) {
        if (values.size() > 1) {
            values.pop_back();
        } else if (!values.empty() && !values[0].empty()) {
            // At least one byte goes in each pass, so the loop ends. The excess is taken from the
            // native text alone although its LMBCS copy shrinks too, so the value may end up
            // shorter than the limit demands.
            const size_t nExcess = nSize - kMaxPayload;
            values[0] = CutNative(values[0], values[0].size() > nExcess ? values[0].size() - nExcess : 0);
        } else {
            // Nothing is left to shorten, as the fixed parts alone are too large; no item is
            // appended.
            return;
        }
    }

    RFC822ITEMDESC Desc{};
    Desc.Version = ODSLength(_RFC822ITEMDESC);
    Desc.Flags = kHeaderFlags;
    // The loop above holds the sum of all parts to kMaxPayload, so each length fits its WORD.
    Desc.NotesNativeLength = static_cast<WORD>(nNative);
    Desc.NameLength = wNameLength;
    Desc.DelimiterLength = sizeof kDelimiter - 1;
    Desc.BodyLength = static_cast<WORD>(nBody);

    // Reserves the descriptor's place at the front; ODSWriteMemory fills it in the canonical form
    // in which items are stored.
    std::string strPayload(ODSLength(_RFC822ITEMDESC), '\0');
    void* pDest = strPayload.data();
    if (ODSWriteMemory(&pDest, _RFC822ITEMDESC, &Desc, 1) != NOERROR)
        return;
    // The order is fixed: LMBCS text, name, delimiter, body. A reader finds each part only by
    // adding up the descriptor's lengths.
    for (const std::string& strNative : natives)
        strPayload += strNative;
    strPayload.append(pszName, wNameLength);
    strPayload += kDelimiter;
    for (const std::string& strValue : values)
        strPayload += strValue + "\r\n";
    NSFItemAppend(hNote, ITEM_SUMMARY, pszName, wNameLength, TYPE_RFC822_TEXT, strPayload.data(),
                  static_cast<DWORD>(strPayload.size()));
}
