// Keyed proofs of the anti-spam marker items.
#include "CVH_UT_SpamMark.h"

#include <cstring>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "base/store/CVH_UT_KeyedFields.h"
#include "base/store/CVH_UT_StampKey.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

// Domain separation from the scan stamp's MACs under the same key.
constexpr char kMarkContext[] = "talvex anti-spam mark 1";
// An entry in the proof list is the MAC in hex, two characters for each byte. ProveMark appends
// exactly this many characters and IsMarkProven sizes its read buffer from it.
constexpr WORD kMacHexLength = 2 * CVH_UT_StampKey::MAC_SIZE;

} // namespace

// Collects the context, the note's UNID, the item name and each value of that name in one buffer,
// then computes a single MAC over it. ProveMark and IsMarkProven both go through here, so a change
// to the fields or their order makes proofs already stored in notes stop matching. A note without
// the item returns the status of NSFItemInfo and gets no MAC.
STATUS CVH_UT_SpamMark::MarkMac(const CVH_UT_StampKey& Key, NOTEHANDLE hNote, const char* pszItem,
                                std::string* pstrMac) {
    const UNID unid = VhNoteUNID(hNote);
    std::string strData(kMarkContext, sizeof kMarkContext);
    // Binds the proof to this note: the same marker and proof copied to a note with another UNID
    // no longer match.
    VhAppendKeyedField(&strData, &unid, sizeof unid);
    VhAppendKeyedField(&strData, pszItem, static_cast<DWORD>(std::strlen(pszItem)));
    // Every item of the name, so that a second one added beside ours is not covered by the proof.
    const WORD wNameLength = static_cast<WORD>(std::strlen(pszItem));
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    DWORD dwLength = 0;
    STATUS status = NSFItemInfo(hNote, pszItem, wNameLength, &bidItem, nullptr, &bidValue, &dwLength);
    if (status != NOERROR)
        return status;
    while (status == NOERROR) {
        const BYTE* pValue = OSLockBlock(const BYTE, bidValue);
        if (pValue == nullptr)
            return ERR_MEMORY;
        VhAppendKeyedField(&strData, pValue, dwLength);
        OSUnlockBlock(bidValue);
        // bidItem is both the place to continue from and the next result. The walk has to end with
        // ERR_ITEM_NOT_FOUND; another status means that values may be missing, so no MAC is made.
        status =
            NSFItemInfoNext(hNote, bidItem, pszItem, wNameLength, &bidItem, nullptr, &bidValue, &dwLength);
    }
    if (status != ERR_ITEM_NOT_FOUND)
        return status;
    BYTE Mac[CVH_UT_StampKey::MAC_SIZE];
    status = Key.Mac(strData.data(), strData.size(), Mac);
    if (status == NOERROR)
        *pstrMac = VhHexText(Mac, sizeof Mac);
    return status;
}

STATUS CVH_UT_SpamMark::ProveMark(NOTEHANDLE hNote, const char* pszItem) {
    if (hNote == NULLHANDLE || pszItem == nullptr)
        return VHERR_MISSING_ARGUMENT;
    // The UNID is part of the MAC, so it must exist before MarkMac runs; IsMarkProven refuses a
    // note whose UNID is zero.
    if (STATUS status = VhEnsureNoteUNID(hNote); status != NOERROR)
        return status;
    CVH_UT_StampKey Key;
    if (Key.GetStatus() != NOERROR)
        return Key.GetStatus();
    std::string strMac;
    if (STATUS status = MarkMac(Key, hNote, pszItem, &strMac); status != NOERROR)
        return status;
    return NSFItemAppendTextList(hNote, VH_ITEM_SPAMPROOF, strMac.data(), kMacHexLength, FALSE);
}

BOOL CVH_UT_SpamMark::IsMarkProven(NOTEHANDLE hNote, const char* pszItem) {
    if (hNote == NULLHANDLE || pszItem == nullptr || VhIsZeroUNID(VhNoteUNID(hNote)))
        return FALSE;
    const WORD wEntries = NSFItemGetTextListEntries(hNote, VH_ITEM_SPAMPROOF);
    if (wEntries == 0)
        return FALSE;
    CVH_UT_StampKey Key;
    std::string strMac;
    if (Key.GetStatus() != NOERROR || MarkMac(Key, hNote, pszItem, &strMac) != NOERROR)
        return FALSE;
    // Entries do not say which marker they belong to, so each is compared until one fits. The item
    // name is inside the MAC, which keeps the proof of one marker from matching another.
    for (WORD i = 0; i < wEntries; ++i) {
        // Room for the terminator and one character beyond a proof, so an overlong entry reads as
        // longer instead of being cut to the right length.
        char szEntry[kMacHexLength + 2] = {};
        const WORD wLength = NSFItemGetTextListEntry(hNote, VH_ITEM_SPAMPROOF, i, szEntry, sizeof szEntry);
        if (VhSameKeyedText(szEntry, wLength, strMac))
            return TRUE;
    }
    return FALSE;
}
