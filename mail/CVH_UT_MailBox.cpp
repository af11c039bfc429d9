// Hold, release and the scan stamp of router-mailbox messages.
#include "CVH_UT_MailBox.h"

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <string_view>
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ods.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/store/CVH_UT_ContentHash.h"
#include "base/store/CVH_UT_HookCheck.h"
#include "base/store/CVH_UT_KeyedFields.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/store/CVH_UT_StampKey.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

constexpr char kFileItem[] = "$FILE";
constexpr char kBodyItem[] = "Body";
// Domain separation of the two MACs: a stamp can never pass for a marker or the other way round.
constexpr char kStampContext[] = "talvex scan stamp 1";
constexpr char kMarkerContext[] = "talvex own-stamp marker 1";

// Reports a null handle by throwing a DWORD, not through the STATUS result, so callers of the
// methods that use it must be ready for both.
void RequireNote(NOTEHANDLE hNote) {
    if (hNote == NULLHANDLE)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
}

STATUS SetText(NOTEHANDLE hNote, const char* pszItem, const char* pszText) {
    return NSFItemSetText(hNote, pszItem, pszText, static_cast<WORD>(std::strlen(pszText)));
}

// Takes at most wMax characters, and never more than the buffer holds. An absent item reads as an
// empty string, which the callers treat the same as an empty value.
std::string GetText(NOTEHANDLE hNote, const char* pszItem, WORD wMax) {
    char szText[256] = {};
    if (wMax > sizeof szText)
        wMax = sizeof szText;
    WORD wLength = NSFItemGetText(hNote, pszItem, szText, wMax);
    return std::string(szText, wLength);
}

// Always eight lower-case digits with leading zeros, for example 0x1a2b as "00001a2b". The fixed
// width makes text order equal numeric order, which CheckStamp relies on when it compares
// versions.
std::string Hex8(DWORD dwValue) {
    char szText[16];
    std::snprintf(szText, sizeof szText, "%08x", static_cast<unsigned>(dwValue));
    return szText;
}

// Calls fn(type, value, length, item) for every item of the name, in the note's order.
template <typename Fn> void ForEachItem(NOTEHANDLE hNote, const char* pszName, Fn fn) {
    const WORD wNameLength = static_cast<WORD>(std::strlen(pszName));
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    WORD wType = 0;
    DWORD dwLength = 0;
    STATUS status = NSFItemInfo(hNote, pszName, wNameLength, &bidItem, &wType, &bidValue, &dwLength);
    while (status == NOERROR) {
        fn(wType, bidValue, dwLength, bidItem);
        // The search goes on from the item just visited, so fn must not delete that item. Any
        // status other than NOERROR, including the ordinary "no more items", ends the walk.
        status =
            NSFItemInfoNext(hNote, bidItem, pszName, wNameLength, &bidItem, &wType, &bidValue, &dwLength);
    }
}

} // namespace

// lpAUComms may be null; the engine version then counts as unreadable.
CVH_UT_MailBox::CVH_UT_MailBox(CVH_UT_AUCommunication* lpAUComms, CVH_UT_SharedMemoryFile* lpCMSharedFile)
    : lpAUComms(lpAUComms), lpCMSharedFile(lpCMSharedFile) {}

// Accepts the router's mailbox names in any case: mail.box, mail1.box and mail12.box, but not
// mail1a.box or a name with a folder in front. The parameter is a copy, so the caller's string
// keeps its case.
BOOL CVH_UT_MailBox::IsMailBoxName(CVH_UT_String strFileName) {
    strFileName.MakeUpper();
    const UINT uLength = strFileName.GetLength();
    // Eight characters are exactly "MAIL.BOX". Anything shorter would let the two four-character
    // views below overlap or start before the text.
    if (uLength < 8)
        return FALSE;
    const WCHAR* pwsz = strFileName.GetWide();
    if (std::u16string_view(pwsz, 4) != u"MAIL" || std::u16string_view(pwsz + uLength - 4, 4) != u".BOX")
        return FALSE;
    for (UINT i = 4; i < uLength - 4; ++i)
        if (pwsz[i] < u'0' || pwsz[i] > u'9')
            return FALSE;
    return TRUE;
}

// The reason follows the products installed now. The virus reason is also the fallback when
// neither product is installed.
const char* CVH_UT_MailBox::WaitingReason() {
    const BOOL bSpam = IsProductInstalled(VH_PRODUCT_ANTISPAM);
    if (bSpam && IsProductInstalled(VH_PRODUCT_ANTIVIRUS))
        return VH_REASON_SPAM_VIRUS;
    return bSpam ? VH_REASON_SPAM : VH_REASON_VIRUS;
}

// Compares with all three reasons and not just WaitingReason(), because the set of installed
// products may have changed since the mail was held. The separate hold item counts as well, and
// its value is compared without regard to case.
BOOL CVH_UT_MailBox::IsHeldBySuite(NOTEHANDLE hNote) {
    const std::string strReason = GetText(hNote, VH_ITEM_DEADFAILUREREASON, 255);
    for (const char* pszReason : {VH_REASON_SPAM_VIRUS, VH_REASON_SPAM, VH_REASON_VIRUS})
        if (strReason == pszReason)
            return TRUE;
    return strcasecmp(GetText(hNote, VH_HOLD_ITEM, 255).c_str(), VH_HOLD_VALUE) == 0 ? TRUE : FALSE;
}

// Marks the message dead so that the router leaves it alone, then records the suite's reason, by
// which IsHeldBySuite later tells it from the router's own dead mail. Only the open note is
// changed; saving it is up to the caller.
STATUS CVH_UT_MailBox::HoldMail(NOTEHANDLE hNote) {
    RequireNote(hNote);
    STATUS status = SetText(hNote, VH_ITEM_ROUTINGSTATE, VH_ROUTING_DEAD);
    if (status != NOERROR)
        return status;
    return SetText(hNote, VH_ITEM_DEADFAILUREREASON, WaitingReason());
}

STATUS CVH_UT_MailBox::ReleaseMail(NOTEHANDLE hNote) {
    RequireNote(hNote);
    STATUS status = SetText(hNote, VH_ITEM_ROUTINGSTATE, VH_ROUTING_UNDEAD);
    if (status != NOERROR)
        return status;
    // The reason is emptied, not deleted, and only if there is one, so a note without a reason
    // gains no new item.
    if (!GetText(hNote, VH_ITEM_DEADFAILUREREASON, 255).empty())
        status = NSFItemSetText(hNote, VH_ITEM_DEADFAILUREREASON, "", 0);
    const WORD wSpamLength = static_cast<WORD>(std::strlen(VH_ITEM_SPAMQUARANTINE));
    if (NSFItemIsPresent(hNote, VH_ITEM_SPAMQUARANTINE, wSpamLength))
        NSFItemDelete(hNote, VH_ITEM_SPAMQUARANTINE, wSpamLength);
    // The hold mark of the hook is cleared only where the hook is installed. The returned status
    // covers the routing state and the reason, not this step or the deletion above.
    CVH_UT_HookCheck HookCheck;
    if (HookCheck.IsHookInstalled())
        HookCheck.ClearNoteHeldForEM(hNote);
    return status;
}

BOOL CVH_UT_MailBox::IsDead(NOTEHANDLE hNote) {
    return strcasecmp(GetText(hNote, VH_ITEM_ROUTINGSTATE, 255).c_str(), VH_ROUTING_DEAD) == 0 ? TRUE : FALSE;
}

// Both halves are needed: a dead state alone may be the router's, and a suite reason alone does
// not mean that the message is still stopped.
BOOL CVH_UT_MailBox::IsHeldDead(NOTEHANDLE hNote) {
    return IsDead(hNote) && IsHeldBySuite(hNote) ? TRUE : FALSE;
}

STATUS CVH_UT_MailBox::ReleaseScannedMail(NOTEHANDLE hNote) {
    RequireNote(hNote);
    // The router's own dead mail waits for the administrator, not for us.
    if (IsDead(hNote) && !IsHeldBySuite(hNote))
        return NOERROR;
    // Reached by mail held by the suite and also by mail that is not dead at all, which gets the
    // released state too.
    return ReleaseMail(hNote);
}

// More than a query: a message held by the suite is released on the way, and TRUE tells the caller
// that it had been held. A second call on the same note then finds it no longer dead and returns
// FALSE.
BOOL CVH_UT_MailBox::IsMailHeld(NOTEHANDLE hNote) {
    // The router's own dead mail waits for the administrator, not for us.
    if (!IsHeldDead(hNote))
        return FALSE;
    ReleaseMail(hNote);
    return TRUE;
}

// Folds the sizes of attachments and body parts into one number that depends on their order. A
// file of 100 bytes and then a body part of 50 give (100 + 1) ^ (2 * 50 + 2) = 101 ^ 102 = 3; with
// the sizes swapped it is 51 ^ 202 = 249.
DWORD CVH_UT_MailBox::GetNoteDigest(NOTEHANDLE hNote) {
    DWORD dwHash = 0, dwCount = 0;
    auto mix = [&](DWORD dwSize) {
        ++dwCount;
        dwHash ^= ((dwCount & 1) ? dwSize : 2 * dwSize) + dwCount;
    };
    ForEachItem(hNote, kFileItem, [&](WORD wType, BLOCKID bidValue, DWORD dwLength, BLOCKID) {
        // The value begins with a type word, followed by the object descriptor. The length must
        // cover both before anything is copied out of the block.
        if (wType != TYPE_OBJECT || dwLength < sizeof(WORD) + sizeof(FILEOBJECT))
            return;
        const BYTE* pValue = OSLockBlock(const BYTE, bidValue);
        if (pValue == nullptr)
            return;
        FILEOBJECT Object;
        // Copied instead of cast, because the descriptor starts two bytes into the value and may
        // not be aligned.
        std::memcpy(&Object, pValue + sizeof(WORD), sizeof Object);
        OSUnlockBlock(bidValue);
        mix(Object.FileSize);
    });
    // The counter runs on from the attachments, so the position of the first body part depends on
    // how many files were counted.
    ForEachItem(hNote, kBodyItem, [&](WORD wType, BLOCKID, DWORD dwLength, BLOCKID) {
        if ((wType == TYPE_COMPOSITE || wType == TYPE_MIME_PART) && dwLength >= sizeof(WORD))
            mix(dwLength - sizeof(WORD));
    });
    return dwHash;
}

// Returns FALSE when there is no version to read, and then leaves both results untouched, so
// callers set their own starting values.
BOOL CVH_UT_MailBox::ReadEngineVersion(DWORD* pdwVersion, BOOL* pbExtraSignatures) const {
    if (lpAUComms == nullptr)
        return FALSE;
    CVH_UT_String strEngine, strDat, strExtra;
    try {
        lpAUComms->GetEngineInfo(&strEngine, &strDat, &strExtra);
    } catch (DWORD) {
        return FALSE; // the task has no block
    }
    // The block publishes its numeric version as (engine version without its dots) * 65536 + the DAT
    // version number, and the DAT version as "%d.%1d.%02d" of that number.
    DWORD dwEngine = 0;
    // Drops the dots and stops at the first other character: "5.4.00" becomes 5400.
    for (const char* p = strEngine.GetNative(); p != nullptr && *p != 0; ++p) {
        if (*p == '.')
            continue;
        if (*p < '0' || *p > '9')
            break;
        dwEngine = dwEngine * 10 + static_cast<DWORD>(*p - '0');
    }
    unsigned uThousands = 0, uHundreds = 0, uRest = 0;
    const char* pszDat = strDat.GetNative();
    DWORD dwDat = 0;
    // Reverses the published format: 4321 appears as "4.3.21", and 4 * 1000 + 3 * 100 + 21 gives
    // 4321 again. With engine 5400 the whole version is 0x151810e1, engine in the upper four
    // digits and DAT in the lower four.
    if (pszDat != nullptr && std::sscanf(pszDat, "%u.%u.%u", &uThousands, &uHundreds, &uRest) == 3)
        dwDat = uThousands * 1000 + uHundreds * 100 + uRest;
    *pdwVersion = dwEngine * 65536u + dwDat;
    const char* pszExtra = strExtra.GetNative();
    *pbExtraSignatures = pszExtra != nullptr && std::strtol(pszExtra, nullptr, 10) != 0;
    return TRUE;
}

// Zeros stand both for "no antivirus" and for a version that could not be read. In the second case
// a later check with a readable engine 5400 compares "0000" with "1518" and reports an older
// engine.
std::string CVH_UT_MailBox::CurrentVersionHalf() const {
    if (!IsProductInstalled(VH_PRODUCT_ANTIVIRUS))
        return "00000000";
    DWORD dwVersion = 0;
    BOOL bExtra = FALSE;
    if (!ReadEngineVersion(&dwVersion, &bExtra))
        dwVersion = 0;
    return Hex8(dwVersion);
}

// Computes the keyed half of a scan stamp over the note's identity, the version text and the
// content. StampNote and CheckStamp both go through here; changing the fields or their order makes
// the stamps already on notes fail the check.
STATUS CVH_UT_MailBox::KeyedDigest(const CVH_UT_StampKey& Key, NOTEHANDLE hNote,
                                   const std::string& strVersion, std::string* pstrDigest) {
    const UNID unid = VhNoteUNID(hNote);
    // sizeof takes the terminating zero along, which separates the context text from the fields
    // after it.
    std::string strData(kStampContext, sizeof kStampContext);
    VhAppendKeyedField(&strData, &unid, sizeof unid);
    VhAppendKeyedField(&strData, strVersion.data(), static_cast<DWORD>(strVersion.size()));
    const DWORD dwDigest = GetNoteDigest(hNote);
    VhAppendKeyedField(&strData, &dwDigest, sizeof dwDigest);
    // The whole values, not only their sizes: content of the same size must not keep the stamp.
    auto append = [&](WORD wType, BLOCKID bidValue, DWORD dwLength) {
        const BYTE* pValue = OSLockBlock(const BYTE, bidValue);
        if (pValue == nullptr)
            return;
        // The type is part of the data, so the same bytes stored as another kind of item give
        // another digest.
        VhAppendKeyedField(&strData, &wType, sizeof wType);
        VhAppendKeyedField(&strData, pValue, dwLength);
        OSUnlockBlock(bidValue);
    };
    ForEachItem(hNote, kFileItem, [&](WORD wType, BLOCKID bidValue, DWORD dwLength, BLOCKID bidItem) {
        if (wType != TYPE_OBJECT)
            return;
        append(wType, bidValue, dwLength);
        // The file's own bytes; one that cannot be read counts as such, the same way every time.
        BYTE Hash[CVH_UT_ContentHash::HASH_SIZE] = {};
        CVH_UT_ContentHash FileHash;
        // Feeds the file to the hash piece by piece, so it never has to be in memory as a whole. A
        // failed update returns an error, which ends the extraction and makes the file count as
        // unreadable.
        STATUS status = NSFNoteExtractWithCallback(
            hNote, bidItem, nullptr, 0,
            [](const BYTE* pBytes, DWORD dwBytes, void* pContext) -> STATUS {
                return static_cast<CVH_UT_ContentHash*>(pContext)->Update(pBytes, dwBytes) ? NOERROR
                                                                                           : ERR_MEMORY;
            },
            &FileHash);
        const BOOL bRead = status == NOERROR && FileHash.Final(Hash);
        // This byte keeps the two cases apart: 1 is followed by the hash, 0 stands alone.
        const BYTE cRead = bRead ? 1 : 0;
        VhAppendKeyedField(&strData, &cRead, sizeof cRead);
        if (bRead)
            VhAppendKeyedField(&strData, Hash, sizeof Hash);
    });
    ForEachItem(hNote, kBodyItem, [&](WORD wType, BLOCKID bidValue, DWORD dwLength, BLOCKID) {
        if (wType == TYPE_COMPOSITE || wType == TYPE_MIME_PART)
            append(wType, bidValue, dwLength);
    });
    BYTE Mac[CVH_UT_StampKey::MAC_SIZE];
    STATUS status = Key.Mac(strData.data(), strData.size(), Mac);
    if (status == NOERROR)
        *pstrDigest = VhHexText(Mac, 4);
    return status;
}

// The marker covers the stamp text itself, so it stops matching as soon as the note gets a
// different stamp.
STATUS CVH_UT_MailBox::KeyedMarker(const CVH_UT_StampKey& Key, NOTEHANDLE hNote, const std::string& strStamp,
                                   std::string* pstrMarker) {
    const UNID unid = VhNoteUNID(hNote);
    std::string strData(kMarkerContext, sizeof kMarkerContext);
    VhAppendKeyedField(&strData, &unid, sizeof unid);
    VhAppendKeyedField(&strData, strStamp.data(), static_cast<DWORD>(strStamp.size()));
    BYTE Mac[CVH_UT_StampKey::MAC_SIZE];
    STATUS status = Key.Mac(strData.data(), strData.size(), Mac);
    if (status == NOERROR)
        *pstrMarker = VhHexText(Mac, VH_STAMP_LENGTH / 2);
    return status;
}

STATUS CVH_UT_MailBox::StampNote(NOTEHANDLE hNote, BOOL bZero, BOOL bMarker) {
    RequireNote(hNote);
    // The zero stamp needs neither an identity nor a key, so it can be written even when the key
    // is not available. bMarker takes precedence if both flags are set.
    if (bZero && !bMarker)
        return SetText(hNote, VH_ITEM_SCANSTAMP, VH_ZERO_STAMP);
    // Both MACs include the note's UNID, so it has to exist before either is computed.
    if (STATUS status = VhEnsureNoteUNID(hNote); status != NOERROR)
        return status;
    CVH_UT_StampKey Key;
    if (Key.GetStatus() != NOERROR)
        return Key.GetStatus();
    std::string strValue;
    STATUS status;
    if (bMarker) {
        // Built from the stamp already on the note, so the scan stamp must be written first and
        // the marker after it.
        status = KeyedMarker(Key, hNote, GetText(hNote, VH_ITEM_SCANSTAMP, 98), &strValue);
    } else {
        const std::string strVersion = CurrentVersionHalf();
        std::string strDigest;
        status = KeyedDigest(Key, hNote, strVersion, &strDigest);
        // Interleaves the halves digit by digit: version "151810e1" and digest "9af03c7d" become
        // "195a1f80130ce71d". CheckStamp takes them apart the same way.
        for (size_t i = 0; status == NOERROR && i < strVersion.size(); ++i) {
            strValue += strVersion[i];
            strValue += strDigest[i];
        }
    }
    if (status != NOERROR)
        return status;
    return SetText(hNote, bMarker ? VH_ITEM_OWNSTAMP : VH_ITEM_SCANSTAMP, strValue.c_str());
}

// Settles first whether the stamp is genuine and only then how old it is. pbMarker may be null and
// is written only when the stamp matches the current antivirus version, so the caller must
// initialise it.
WORD CVH_UT_MailBox::CheckStamp(NOTEHANDLE hNote, BOOL* pbMarker) {
    RequireNote(hNote);
    // Reads more than a stamp's length, so that an overlong text is seen as malformed and not cut
    // to a fitting one.
    const std::string strStamp = GetText(hNote, VH_ITEM_SCANSTAMP, 98);
    if (strStamp.empty())
        return VH_STAMP_NONE;
    if (strStamp.size() != VH_STAMP_LENGTH)
        return VH_STAMP_MALFORMED;
    // The zero stamp is ours to write and asks for a new scan; it vouches for nothing.
    if (strStamp == VH_ZERO_STAMP)
        return VH_STAMP_CHANGED;
    std::string strVersion, strDigest;
    for (size_t i = 0; i < VH_STAMP_LENGTH; i += 2) {
        strVersion += strStamp[i];
        strDigest += strStamp[i + 1];
    }
    // A stamp of another note, another installation, made up, or on content that changed since: the
    // MAC cannot tell these apart, and none of them is a stamp of ours for this note.
    CVH_UT_StampKey Key;
    std::string strExpected;
    // The digest is recomputed with the version found in the stamp, not the current one; a genuine
    // stamp of an older version therefore passes here and is graded below.
    if (KeyedDigest(Key, hNote, strVersion, &strExpected) != NOERROR ||
        !VhSameKeyedText(strDigest.data(), strDigest.size(), strExpected))
        return VH_STAMP_NONE;
    if (!IsProductInstalled(VH_PRODUCT_ANTIVIRUS))
        return strVersion == "00000000" ? VH_STAMP_CURRENT : VH_STAMP_CHANGED;
    DWORD dwVersion = 0;
    BOOL bExtra = FALSE;
    // Extra signatures do not show in the version number, so equal versions would prove nothing
    // while they are loaded.
    if (!ReadEngineVersion(&dwVersion, &bExtra) || bExtra)
        return VH_STAMP_UNVOUCHED;
    const std::string strCurrent = Hex8(dwVersion);
    // The engine decides before the DAT. A stamp of "151810e1" against a current "151810e2" has
    // equal engines, 1518, and the lower DAT, 10e1, so it is reported as an older DAT.
    if (int n = strVersion.compare(0, 4, strCurrent, 0, 4); n != 0)
        return n > 0 ? VH_STAMP_NEWER_ENGINE : VH_STAMP_OLDER_ENGINE;
    if (int n = strVersion.compare(4, 4, strCurrent, 4, 4); n != 0)
        return n > 0 ? VH_STAMP_NEWER_DAT : VH_STAMP_OLDER_DAT;
    if (pbMarker != nullptr) {
        *pbMarker = FALSE;
        std::string strMarker;
        const std::string strOwn = GetText(hNote, VH_ITEM_OWNSTAMP, 98);
        if (KeyedMarker(Key, hNote, strStamp, &strMarker) == NOERROR &&
            VhSameKeyedText(strOwn.data(), strOwn.size(), strMarker))
            *pbMarker = TRUE;
    }
    return VH_STAMP_CURRENT;
}
