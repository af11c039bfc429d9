// Which databases and notes the hook leaves alone, and the signed-message exemption.
#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osenv.h"
#include "CVH_EM_Hook.h"
#include "CVH_EM_MimeHeaders.h"
#include "CVH_EM_ProcessFilter.h"
#include "base/store/CVH_UT_ItemRecords.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/mime/CVH_UT_Mime.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

std::string Upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which bytes above 0x7F become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

BOOL Has(NOTEHANDLE hNote, const char* pszItem) {
    return NSFItemIsPresent(hNote, pszItem, static_cast<WORD>(std::strlen(pszItem)));
}

std::string Text(NOTEHANDLE hNote, const char* pszItem) {
    // Zeroed first, so the result is an empty string if the call writes nothing. Callers can
    // compare the result without testing for the item.
    char szValue[257] = {};
    NSFItemGetText(hNote, pszItem, szValue, sizeof szValue);
    return szValue;
}

// Whether the message's top-level MIME part is an S/MIME entity (the first "Body" part value).
BOOL IsTopLevelPkcs7(NOTEHANDLE hNote) {
    BLOCKID value{};
    WORD wType = 0;
    DWORD dwLength = 0;
    if (NSFItemInfo(hNote, "Body", 4, nullptr, &wType, &value, &dwLength) != NOERROR ||
        wType != TYPE_MIME_PART)
        return FALSE;
    const BYTE* pValue = static_cast<const BYTE*>(OSLockBlockObject(value));
    if (pValue == nullptr)
        return FALSE;
    // The headers are copied into a string of our own, so the block can be unlocked before they
    // are examined.
    std::string strHeaders;
    const BOOL bHeaders = CVH_UT_Mime::GetMimeHeaders(pValue, dwLength, &strHeaders);
    OSUnlockBlockObject(value);
    if (!bHeaders)
        return FALSE;
    return EMIsPkcs7Entity(strHeaders) ? TRUE : FALSE;
}

} // namespace

BOOL CVH_EM_Hook::IsProductDb(const std::string& strFile, WORD wProduct, WORD wKind) const {
    CVH_UT_String strName;
    if (!GetProductDbFileName(wProduct, wKind, &strName) || strName.IsEmpty())
        return FALSE;
    // Brought to the same form as strFile, upper case with backslashes. The whole remainder must
    // match, so a database of the same name in a subdirectory is not taken for the product's own.
    std::string strWanted = Upper(strName.GetNative());
    std::replace(strWanted.begin(), strWanted.end(), '/', '\\');
    return strFile == strWanted;
}

// TRUE means the hook leaves the note alone. The product's own databases are tested first, because
// a change in a configuration database must also be passed on before the note is skipped. The
// tests on the log, the shared mail store and "!!" paths hold for either product. What remains
// depends on whether antivirus is active.
BOOL CVH_EM_Hook::IsExcludedNote(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote, std::string& strCanonical,
                                 std::string& strExpanded, WORD wOperation) {
    std::string strPath = Upper(strExpanded);
    std::replace(strPath.begin(), strPath.end(), '/', '\\');
    const BOOL bChange = wOperation == EM_OP_UPDATE || wOperation == EM_OP_DELETE;
    // m_strProductDbDir ends in a backslash, so the prefix stands for a whole directory:
    // "\DATA\KV\" does not match "\DATA\KV2\X.NSF".
    if (!m_strProductDbDir.empty() && strPath.rfind(m_strProductDbDir, 0) == 0) {
        const std::string strFile = strPath.substr(m_strProductDbDir.size());
        if (IsAntivirusActive()) {
            for (WORD wKind : {VH_DB_QUARANTINE, VH_DB_CONFIG, VH_DB_LOG2, VH_DB_UPDATE, VH_DB_HELP}) {
                if (!IsProductDb(strFile, VH_PRODUCT_ANTIVIRUS, wKind))
                    continue;
                // The order of the conditions matters: HandleActionProfile runs only for an update
                // or delete in the configuration database, and the general notice follows only if
                // it returns FALSE and the note is a document. The note is excluded in either
                // case.
                if (wKind == VH_DB_CONFIG && bChange && !HandleActionProfile(hNote, wOperation) &&
                    IsDocumentNote(hDb, NoteID))
                    NotifyConfigChange(NoteID, wOperation);
                return TRUE;
            }
        }
        if (IsAntispamActive()) {
            for (WORD wKind : {VH_DB_LOG, VH_DB_CONFIG, VH_DB_HELP}) {
                if (!IsProductDb(strFile, VH_PRODUCT_ANTISPAM, wKind))
                    continue;
                if (wKind == VH_DB_CONFIG && bChange && IsDocumentNote(hDb, NoteID))
                    HandleSpamActionProfile(hNote, wOperation);
                return TRUE;
            }
        }
    }
    std::string strFileName = strPath;
    // Below the data directory the name becomes relative, as in "MAIL\A.NSF". Elsewhere
    // strFileName stays the full path, and the exclusion list is compared with that.
    if (strPath.rfind(m_strDataDir, 0) == 0) {
        strFileName = strPath.substr(m_strDataDir.size());
        if (strFileName == "LOG.NSF" ||
            (!m_strSharedMailStore.empty() && strFileName == m_strSharedMailStore))
            return TRUE;
    }
    // Notes writes a database on another server as server!!path.
    if (strPath.find("!!") != std::string::npos)
        return TRUE;
    if (IsAntivirusActive()) {
        std::vector<char> list(MAXENVVALUE + 1);
        if (OSGetEnvironmentString(TxSettingName(TxSetting::VHX_EXCLUDE_ADDN_DB), list.data(),
                                   static_cast<WORD>(list.size())) &&
            ListContains(list.data(), strFileName))
            return TRUE;
        const size_t dot = strFileName.rfind('.');
        // Without a dot, substr(npos) would throw, hence the empty extension.
        const std::string strExt = dot == std::string::npos ? std::string() : strFileName.substr(dot);
        return strExt == ".TMP" || strExt == ".DSK" || strExt == ".NCF";
    }
    std::string strMailBox = strCanonical;
    std::replace(strMailBox.begin(), strMailBox.end(), '/', '\\');
    // Reached only when antivirus is not active: then everything but a mail box is excluded.
    return !CVH_UT_MailBox::IsMailBoxName(CVH_UT_String(strMailBox.c_str()));
}

BOOL CVH_EM_Hook::IsDocumentNote(DBHANDLE hDb, NOTEID NoteID) {
    // A note without an ID has no stored class to look up. It counts as a document, as does one
    // whose lookup fails.
    if (NoteID == 0)
        return TRUE;
    WORD wClass = 0;
    if (NSFDbGetNoteInfo(hDb, NoteID, nullptr, nullptr, &wClass) != NOERROR)
        return TRUE;
    return (wClass & NOTE_CLASS_DOCUMENT) != 0;
}

STATUS CVH_EM_Hook::IsSignedMime(NOTEHANDLE hNote) const {
    if (m_strMimeNames.empty() || Text(hNote, "$NoteHasNativeMime") != "1")
        return NOERROR;
    // Only a message that is itself the signed or encrypted entity: an attachment of that name beside
    // other parts would otherwise ride along unscanned.
    if (!IsTopLevelPkcs7(hNote))
        return NOERROR;
    BLOCKID item{}, value{};
    WORD wType = 0;
    DWORD dwLength = 0;
    for (STATUS status = NSFItemInfo(hNote, "$FILE", 5, &item, &wType, &value, &dwLength); status == NOERROR;
         status = NSFItemInfoNext(hNote, item, "$FILE", 5, &item, &wType, &value, &dwLength)) {
        if (wType != TYPE_OBJECT)
            continue;
        const BYTE* pValue = static_cast<const BYTE*>(OSLockBlockObject(value));
        if (pValue == nullptr)
            continue;
        VH_FILEOBJECT object{};
        std::string strName;
        // The value starts with a WORD ahead of the record. A value shorter than that gives a
        // payload of 0 instead of wrapping round to a huge length.
        const DWORD dwPayload = dwLength >= sizeof(WORD) ? dwLength - sizeof(WORD) : 0;
        // The name length comes from the record itself, so it is checked against the payload
        // before the name is read. If the check fails, strName stays empty and the item is
        // skipped.
        if (vhReadRecord(pValue + sizeof(WORD), dwPayload, &object) &&
            sizeof object + object.wFileNameLength <= dwPayload)
            strName.assign(reinterpret_cast<const char*>(pValue + sizeof(WORD) + sizeof object),
                           object.wFileNameLength);
        OSUnlockBlockObject(value);
        if (object.wHostType == 0 || object.wHostType == 0x200 || object.wHostType == 0x400 ||
            strName.empty())
            continue;
        strName = Lower(strName);
        size_t start = 0;
        // Walks the comma-separated list. With "smime.p7m,a.p7s" the entries compared are 0 to 9
        // and 10 to 15; start then becomes 16, past the size of 15, and the loop ends.
        while (start <= m_strMimeNames.size()) {
            size_t comma = m_strMimeNames.find(',', start);
            if (comma == std::string::npos)
                comma = m_strMimeNames.size();
            if (m_strMimeNames.compare(start, comma - start, strName) == 0)
                return EM_SIGNED_MIME;
            start = comma + 1;
        }
    }
    return NOERROR;
}

// A note without h_IsPublished is ready at once. One that has it is ready only during an update,
// in the h_After stage of one of the two commands below; an open never finds it ready.
BOOL CVH_EM_Hook::IsPageReadyForScan(NOTEHANDLE hNote, BOOL bOnUpdate) {
    if (!Has(hNote, "h_IsPublished"))
        return TRUE;
    if (!bOnUpdate || !Has(hNote, "h_PageCmd") || !Has(hNote, "h_PageCmdStage"))
        return FALSE;
    const std::string strCmd = Text(hNote, "h_PageCmd");
    return (strCmd == "h_Publish" || strCmd == "h_SaveUnderConstruction") &&
           Text(hNote, "h_PageCmdStage") == "h_After";
}

BOOL CVH_EM_Hook::IsSentOrCalendarMail(NOTEHANDLE hNote) const {
    if (!m_bScanSentItems)
        return FALSE;
    // A posted message without DeliveredDate is the sender's copy; delivery adds that item.
    if (Has(hNote, "SendTo") && Has(hNote, "PostedDate") && !Has(hNote, "DeliveredDate"))
        return TRUE;
    // Appointments and tasks may lack SendTo, so the form name stands in for it here.
    if (m_bAdditionalSent) {
        const std::string strForm = Upper(Text(hNote, "Form"));
        if (strForm == "APPOINTMENT" || strForm == "TASK")
            return Has(hNote, "PostedDate") && !Has(hNote, "DeliveredDate");
    }
    return FALSE;
}
