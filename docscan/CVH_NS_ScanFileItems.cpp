// The note's attachments: MIME bodies kept in attachments still base64 or quoted-printable encoded are
// rebuilt into a small MIME file that the engine decodes, every other attachment is scanned when its
// extension is; the extension filter and its pattern matcher.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "CVH_NS_MimeObjects.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/mime/CVH_UT_MimeEntity.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/attach.h"
#include "notesrt/nsferr.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "codes/VH_Codes.h"

namespace {

// Attachments of fewer than 3 bytes are marked as done without being extracted or scanned.
constexpr DWORD kMinimumSize = 3;
constexpr size_t kCopyChunk = 4000;
constexpr size_t kMaxTokens = 10;
constexpr DWORD kBodyInObject = 0x4;

// A null pointer from GetWide becomes an empty string, because building a u16string from null is
// undefined.
std::u16string Lower(const CVH_UT_String& strText) {
    CVH_UT_String strLower(strText);
    strLower.MakeLower();
    const WCHAR* pText = strLower.GetWide();
    return std::u16string(pText != nullptr ? pText : u"");
}

bool IsWild(char16_t c) {
    return c == u'*' || c == u'?';
}

// Patterns made only of "*" and "?".
int MatchWildcardsOnly(const std::vector<std::u16string>& tokens, size_t uNameLength) {
    size_t uStars = 0, uMarks = 0;
    for (const auto& token : tokens)
        (token == u"*" ? uStars : uMarks) += 1;
    if (uStars == 0)
        return uNameLength == uMarks;
    return uNameLength >= uMarks;
}

// Used when the name is used up: the tokens after uIndex can then match only if they are stars, as
// with "doc*" and "doc".
bool LaterTokensAllStars(const std::vector<std::u16string>& tokens, size_t uIndex) {
    for (size_t i = uIndex + 1; i < tokens.size(); ++i)
        if (tokens[i] != u"*")
            return false;
    return true;
}

} // namespace

// Compares without regard to case. The pattern is cut into literal runs and single wildcards,
// which are then matched against the name from the left, with one saved place to go back to. An
// empty pattern or name does not match.
int WildCardMatch(const CVH_UT_String& strPattern, const CVH_UT_String& strName) {
    if (strPattern.IsEmpty() || strName.IsEmpty())
        return FALSE;
    std::u16string pattern = Lower(strPattern), name = Lower(strName);
    if (pattern.find_first_of(u"*?") == std::u16string::npos)
        return pattern == name;

    std::vector<std::u16string> tokens;
    bool bOnlyWild = true;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (IsWild(pattern[i])) {
            tokens.emplace_back(1, pattern[i]);
            // A pattern that has reached ten tokens at a wildcard and still has text after it is
            // refused as a whole.
            if (tokens.size() >= kMaxTokens && i + 1 < pattern.size())
                return FALSE;
            continue;
        }
        bOnlyWild = false;
        // A literal run starts a new token at the beginning or after a wildcard, so "a*bc" becomes
        // "a", "*" and "bc".
        if (tokens.empty() || IsWild(tokens.back()[0]))
            tokens.emplace_back();
        tokens.back() += pattern[i];
    }
    if (bOnlyWild)
        return MatchWildcardsOnly(tokens, name.size());

    // The place to go back to: the star's token, the marks counted before it, and the rest of the
    // name with one character less.
    struct Retry {
        bool bSet = false;
        size_t uToken = 0;
        size_t uMarks = 0;
        std::u16string rest;
    } retry;
    std::u16string rest = name;
    size_t uMarks = 0;
    bool bStar = false;
    size_t i = 0;
    const size_t uLast = tokens.size() - 1;
    while (i < tokens.size()) {
        const std::u16string& token = tokens[i];
        if (token == u"*") {
            if (i == uLast)
                return TRUE;
            bStar = true;
            // A pending place is not overwritten, and a rest of one character leaves nothing to
            // move on to.
            if (!retry.bSet && rest.size() > 1)
                retry = Retry{true, i, uMarks, rest.substr(1)};
            ++i;
            continue;
        }
        if (token == u"?") {
            ++uMarks;
            if (i == uLast)
                return rest.size() == uMarks;
            ++i;
            continue;
        }
        if (rest.empty() || rest.size() < token.size())
            return FALSE;
        size_t uAt = rest.find(token);
        // After a star the literal may start at or beyond the number of marks; without one it must
        // start exactly there. For "a?c" and "abc" the rest is "bc" with one mark, and "c" is
        // found at 1.
        bool bAccepted = uAt != std::u16string::npos && (bStar ? uAt >= uMarks : uAt == uMarks);
        if (bAccepted) {
            size_t uEnd = uAt + token.size();
            if (uEnd == rest.size())
                return LaterTokensAllStars(tokens, i);
            // The last literal was found before the end of the name, so a later occurrence is
            // looked for. With "*ab" and "abcab" the first "ab" ends at 2; the retry from "bcab"
            // finds "ab" at 2, where it ends the name.
            if (bStar && i == uLast) {
                bAccepted = false;
            } else {
                rest = rest.substr(uEnd);
                uMarks = 0;
                bStar = false;
                ++i;
                continue;
            }
        }
        if (!retry.bSet)
            return FALSE;
        // Goes back to the star one character further on. Clearing bSet lets the star save its
        // next place, and since the rest gets shorter each time, the loop ends.
        i = retry.uToken;
        uMarks = retry.uMarks;
        rest = retry.rest;
        retry.bSet = false;
    }
    // The pattern is used up but some of the name is left, as with "?oc" and "docx".
    return FALSE;
}

// An extension that is empty or has a character other than a letter or digit is replaced by "ole",
// so a separator or wildcard cannot get from an attachment's name into a temporary file name.
CVH_UT_String ReturnValidExtension(const CVH_UT_String& strExtension) {
    if (strExtension.IsEmpty())
        return CVH_UT_String("ole");
    for (UINT i = 0; i < strExtension.GetLength(); ++i)
        if (!CVH_Char(strExtension.GetAt(i)).IsType(VH_CHAR_ALNUM))
            return CVH_UT_String("ole");
    return strExtension;
}

// "Report.DOC" gives "doc". A name with no dot, or with the dot at its end, gives a placeholder
// and FALSE, so callers must look at the flag before filtering by the extension.
CVH_UT_String CVH_NS_ScanSession::ExtensionOf(const CVH_UT_String& strFileName, BOOL* pbHasExtension) {
    int iDot = strFileName.ReverseFind(CVH_UT_String("."));
    if (iDot < 0 || static_cast<UINT>(iDot) + 1 >= strFileName.GetLength()) {
        *pbHasExtension = FALSE;
        return CVH_UT_String("473");
    }
    *pbHasExtension = TRUE;
    CVH_UT_String strExtension = strFileName.Mid(static_cast<UINT>(iDot) + 1);
    strExtension.MakeLower();
    return ReturnValidExtension(strExtension);
}

// The configured patterns are compared with the extension without its dot, so "do?" accepts "doc".
// When the list cannot be had the answer is FALSE, unless all attachments are scanned, which is
// tested first.
int CVH_NS_ScanSession::ProcessThisExtension(const CVH_UT_String& strExtension) {
    if (m_Settings.bScanAllAttachments)
        return TRUE;
    CVH_CM_Item* pItem = nullptr;
    if (m_pConfig == nullptr ||
        m_pConfig->GetItem(CVH_UT_String("FileExtensionsToScan"), &pItem) != NOERROR || pItem == nullptr)
        return FALSE;
    for (WORD i = 0; i < pItem->GetCount(); ++i) {
        CVH_UT_String* pPattern = pItem->GetTextValue(i);
        if (pPattern != nullptr && WildCardMatch(*pPattern, strExtension))
            return TRUE;
    }
    return FALSE;
}

// Walks the MIME parts first and then all attachments. Those handled in the first walk have
// m_dwUserData1 set and are skipped in the second, so the order matters: otherwise the encoded
// bytes would be scanned as they are.
WORD CVH_NS_ScanSession::ScanFileItems(CVH_NS_ScanData& rObject) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::ScanFileItems");
    if (m_pNote == nullptr)
        return 0;
    for (WORD i = 0; i < m_pNote->m_numMimeFields; ++i) {
        CVH_UT_Item* pPart = m_pNote->m_pMimeFields[i];
        if (pPart == nullptr || (pPart->m_dwMimePartFlags & kBodyInObject) == 0)
            continue;
        DWORD dwHeaders = 0, dwBody = 0;
        char* pszHeaders = nullptr;
        char* pszBody = nullptr;
        if (!pPart->GetMimeHeaders(&dwHeaders, &pszHeaders))
            continue;
        const VH_MIME_TRANSFER encoding = MimeTransferEncodingOf(std::string_view(pszHeaders, dwHeaders));
        DWORD dwPartHeaders = 0;
        char* pszPartHeaders = nullptr;
        // The body is fetched only for the two encodings that need rebuilding; attachments of
        // other parts are left to the second walk.
        if ((encoding == VH_MIME_BASE64 || encoding == VH_MIME_QUOTED_PRINTABLE) &&
            pPart->GetMimePartBody(&dwPartHeaders, &pszPartHeaders, &dwBody, &pszBody)) {
            // The part's body names the attachment that holds its bytes, still encoded.
            CVH_UT_String strName(std::string(pszBody, dwBody).c_str());
            // ScanMimeFile compares this with attachment names in lower case and expects an exact
            // match, so stray blanks or capitals would make it miss.
            strName.Trim();
            strName.MakeLower();
            ScanMimeFile(rObject, TRUE, strName, dwHeaders, pszHeaders);
        }
        // The buffers belong to this method. Those that were not filled are still null, which
        // delete[] accepts.
        delete[] pszPartHeaders;
        delete[] pszBody;
        delete[] pszHeaders;
    }

    for (WORD i = 0; i < m_pNote->m_numAttachments; ++i) {
        CVH_UT_Item* pAttachment = m_pNote->m_pAttachments[i];
        if (pAttachment == nullptr)
            continue;
        rObject.m_strSourceName = pAttachment->m_sTextValue;
        rObject.m_strObjectName = pAttachment->m_sTextValue;
        if (pAttachment->m_dwUserData1)
            continue;
        OSCurrentTIMEDATE(&rObject.m_tdScanTime);
        BOOL bHasExtension = FALSE;
        CVH_UT_String strExtension = ExtensionOf(pAttachment->m_sTextValue, &bHasExtension);
        // A name without an extension cannot be judged by the filter, so it is scanned.
        if (!bHasExtension || ProcessThisExtension(strExtension)) {
            m_Statistics.dwAttachments += 1;
            if (pAttachment->m_dwObjectFileSize < kMinimumSize) {
                pAttachment->m_dwUserData1 = 1;
                continue;
            }
            rObject.Reset();
            rObject.m_bRepairRequested = m_Course.bClean;
            WORD wStatus = 0;
            // The scan runs only when the extraction has attached the object. A failure marks the
            // attachment as done and the walk goes on with the next one.
            if (!DecideMemOrDiskAndExtract(rObject, pAttachment, strExtension, &wStatus) ||
                ScanOneFile(rObject, pAttachment) != 0)
                pAttachment->m_dwUserData1 = 1;
        } else {
            pAttachment->m_dwUserData1 = 1;
            // An attachment left out by the filter is still passed on, with no detection name and
            // both flags at 0.
            ExposeIfWatched(pAttachment->m_sTextValue, static_cast<long>(pAttachment->m_dwObjectFileSize),
                            CVH_UT_String(), 0, 0);
        }
    }
    return 0;
}

// Writes the file that the engine reads: for an encoded part a mail head followed by the raw
// bytes, otherwise a plain copy. On FALSE the target may be missing or incomplete, and the caller
// deletes it.
int CVH_NS_ScanSession::CreateMimeScanFile(int iEncoded, DWORD dwHeaderLength, const char* pszHeaders,
                                           const CVH_UT_String& strSourcePath,
                                           const CVH_UT_String& strTargetPath) {
    CVH_UT_String strSource(strSourcePath), strTarget(strTargetPath);
    FILE* pSource = WinRtFopen(strSource.GetNative(), "rb");
    if (pSource == nullptr)
        return FALSE;
    FILE* pTarget = WinRtFopen(strTarget.GetNative(), "wb");
    if (pTarget == nullptr) {
        std::fclose(pSource);
        return FALSE;
    }
    BOOL bWritten = TRUE;
    if (iEncoded) {
        // A small mail of the part, which the engine decodes.
        const std::string strHead = VHMimeObjectHead(
            pszHeaders != nullptr ? std::string_view(pszHeaders, dwHeaderLength) : std::string_view());
        bWritten = std::fwrite(strHead.data(), 1, strHead.size(), pTarget) == strHead.size();
    }
    char buffer[kCopyChunk];
    for (;;) {
        size_t uRead = std::fread(buffer, 1, sizeof buffer, pSource);
        if (uRead > 0)
            bWritten = bWritten && std::fwrite(buffer, 1, uRead, pTarget) == uRead;
        // A short read means the end of the source or an error. A source of 8000 bytes takes two
        // full reads and a third that returns 0.
        if (uRead < sizeof buffer)
            break;
    }
    std::fclose(pSource);
    bWritten = std::fclose(pTarget) == 0 && bWritten;
    return bWritten;
}

// Scans the attachment that holds a MIME part's encoded body. strAttachmentName must be trimmed
// and in lower case; when no attachment has that name, nothing is scanned and 0 is returned.
WORD CVH_NS_ScanSession::ScanMimeFile(CVH_NS_ScanData& rObject, int iEncoded,
                                      CVH_UT_String& strAttachmentName, DWORD dwHeaderLength,
                                      char* pszHeaders) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::ScanMimeFile");
    rObject.Reset();
    rObject.m_bRepairRequested = m_Course.bClean;
    OSCurrentTIMEDATE(&rObject.m_tdScanTime);
    CVH_UT_Item* pAttachment = nullptr;
    for (WORD i = 0; i < m_pNote->m_numAttachments && pAttachment == nullptr; ++i) {
        CVH_UT_String strName(m_pNote->m_pAttachments[i]->m_sTextValue);
        strName.MakeLower();
        if (strName == strAttachmentName)
            pAttachment = m_pNote->m_pAttachments[i];
    }
    if (pAttachment == nullptr)
        return 0;
    if (pAttachment->m_dwObjectFileSize < kMinimumSize) {
        pAttachment->m_dwUserData1 = 1;
        return 0;
    }
    BOOL bHasExtension = FALSE;
    CVH_UT_String strExtension = ExtensionOf(strAttachmentName, &bHasExtension);
    if (bHasExtension && !ProcessThisExtension(strExtension)) {
        // Marked as done, so the second walk of ScanFileItems does not take it up again.
        pAttachment->m_dwUserData1 = 1;
        return 0;
    }
    m_Statistics.dwAttachments += 1;
    rObject.m_strSourceName = strAttachmentName;
    rObject.m_strObjectName = strAttachmentName;
    rObject.m_strScanPath = MakeTempFileName(*m_Paths.pstrScanDirectory, CVH_UT_String("vhx"), strExtension);
    // Two files are needed: strRaw takes the bytes as stored, and the scan path takes the mail
    // built from them.
    CVH_UT_String strRaw = MakeTempFileName(*m_Paths.pstrScanDirectory, CVH_UT_String("vhx"), strExtension);

    WORD wResult = 0;
    STATUS wExtract =
        rObject.m_strScanPath.IsEmpty() || strRaw.IsEmpty()
            ? STATUS(ERR_EXTRACT_TARGET)
            : NSFNoteExtractFile(pAttachment->m_hNote, pAttachment->m_bidItem, strRaw.GetNative(), nullptr);
    // The attachment is not marked here, so the second walk still tries it as an ordinary
    // attachment, there with the note's key if it has one.
    if (wExtract != NOERROR) {
        rObject.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
        ProcessUnScannableFile(rObject, wExtract, m_Course.bReportUnscannable, 0);
    } else {
        BOOL bMade = CreateMimeScanFile(iEncoded, dwHeaderLength, pszHeaders, strRaw, rObject.m_strScanPath);
        // Attached even when the file could not be built, so that the Release in the failure
        // branch has an object to let go of. The engine is then not called at all.
        m_Engine.pEngineIO->AttachDisk(rObject);
        WORD wScan = bMade ? FindVirus(rObject) : WORD(VHERR_ENGINE_FAILED);
        pAttachment->m_dwUserData1 = 1;
        if (wScan != 0) {
            // Not read: never clean; decided by the unscannable action like any other object.
            m_Engine.pEngineIO->Release(rObject);
            rObject.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
            ProcessUnScannableFile(rObject, VHERR_ENGINE_FAILED, m_Course.bReportUnscannable, 0);
            rObject.m_dwScanStatus = VH_STATUS_NOT_SCANNED;
            wResult = VHERR_ENGINE_FAILED;
        } else {
            m_Statistics.dwFilesScanned += 1;
            // A rebuilt MIME file cannot go back into the note: what the engine cleaned stays.
            KeepCleanedAsRemaining(rObject);
            WORD wStatus = 0;
            // The status of the post-scan step is not passed on; a part that the engine has read
            // returns 0.
            PostScanAction(rObject, pAttachment, nullptr, &wStatus);
        }
    }
    // The raw copy goes even when temporary files are kept; only the file that was scanned follows
    // that setting.
    DeleteFileA(strRaw.GetNative());
    if (!m_Extract.bKeepTempFiles && !rObject.m_strScanPath.IsEmpty())
        DeleteFileA(rObject.m_strScanPath.GetNative());
    return wResult;
}
