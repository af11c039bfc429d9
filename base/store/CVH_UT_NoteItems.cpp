// The note wrapper's items: loading them into the arrays by kind, finding, appending and deleting.
#include "CVH_UT_Note.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "CVH_UT_ItemRecords.h"
#include "CVH_UT_ItemValue.h"
#include "base/mime/CVH_UT_Mime.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

const char kFileItemName[] = "$FILE";
// Item names are read into 65 bytes: at most 64 of a name are kept.
constexpr WORD kNameBufferSize = 65;
// RFC822 texts whose descriptor has this flag and not the excluded one are read as texts.
constexpr DWORD kRfc822Wanted = 0x0002;
constexpr DWORD kRfc822Excluded = 0x0010;

// Hands the status back unchanged, so a caller can write "return Traced(x)" and leave a trace
// entry on the way out. NOERROR passes through without one.
STATUS Traced(STATUS status) {
    if (status != NOERROR)
        vhTraceStatus(CVH_UT_NOTE, status);
    return status;
}

// Decides whether a $FILE object goes into the attachments. A value too short for either record,
// an object of another type and the two hidden host types all give FALSE, so the item is left out
// without an error.
BOOL IsVisibleFile(BLOCKID bidValue, DWORD dwValueLength) {
    CVH_UT_ItemValue value(bidValue, dwValueLength);
    VH_OBJECT_DESCRIPTOR descriptor{};
    VH_FILEOBJECT file{};
    // The order matters: the general descriptor is read first, and only when its type says file is
    // the same payload read again as the longer file record.
    if (!vhReadRecord(value.Payload(), value.PayloadLength(), &descriptor) ||
        descriptor.wObjectType != VH_OBJECT_FILE ||
        !vhReadRecord(value.Payload(), value.PayloadLength(), &file))
        return FALSE;
    return file.wHostType != VH_HOST_TYPE_HIDDEN_1 && file.wHostType != VH_HOST_TYPE_HIDDEN_2;
}

// Reads the descriptor at the start of the value and tests two flag bits: flags 0x0002 pass, while
// 0x0012 fails on the excluded bit and 0x0000 on the missing one. An unreadable descriptor counts
// as not readable.
BOOL IsReadableRfc822Text(BLOCKID bidValue, DWORD dwValueLength) {
    CVH_UT_ItemValue value(bidValue, dwValueLength);
    VH_RFC822_DESC_REC descriptor{};
    if (!vhReadRecord(value.Payload(), value.PayloadLength(), &descriptor))
        return FALSE;
    return (descriptor.dwFlags & kRfc822Wanted) != 0 && (descriptor.dwFlags & kRfc822Excluded) == 0;
}

// The names of a ";"-separated list; empty parts name nothing.
std::vector<CVH_UT_String> SplitNames(const CVH_UT_String& sList) {
    std::vector<CVH_UT_String> names;
    const WCHAR* p = sList.GetWide();
    UINT uStart = 0;
    // The loop runs one step past the last character so that the final name is closed without a
    // ";" after it. The length test comes first, so p is not read at that index. "A;;B" gives "A"
    // at i = 1, nothing at i = 2 and "B" at i = 4. Blanks around a name stay part of it.
    for (UINT i = 0; i <= sList.GetLength(); ++i) {
        if (i == sList.GetLength() || p[i] == u';') {
            if (i > uStart)
                names.push_back(sList.Mid(uStart, i - uStart));
            uStart = i + 1;
        }
    }
    return names;
}

// A linear search, run once per item of the note. It passes TRUE to Equals where GetItem passes
// FALSE, so the two lookups do not compare names by the same rule.
BOOL IsListed(const std::vector<CVH_UT_String>& names, const CVH_UT_String& sName) {
    for (const CVH_UT_String& s : names) {
        if (s.Equals(sName, TRUE))
            return TRUE;
    }
    return FALSE;
}

// Takes the addresses of the array and its count so that both can be reset; a second call then
// does nothing. The items come from new and the array from realloc, hence delete for the former
// and free for the latter.
void DeleteArray(CVH_UT_Item*** pppArray, WORD* pwCount) {
    for (WORD i = 0; i < *pwCount; ++i)
        delete (*pppArray)[i];
    std::free(*pppArray);
    *pppArray = nullptr;
    *pwCount = 0;
}

} // namespace

CVH_UT_Note::ItemArray CVH_UT_Note::ArrayForValue(WORD wDataType, const char* pszName, BLOCKID bidValue,
                                                  DWORD dwValueLength, WORD wKindMask) {
    // The mask works by family, not by exact type: asking for texts alone also admits text lists,
    // and the same holds for numbers and times with their ranges. Actions have a mask bit of their
    // own but share the rich text array.
    switch (wDataType) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST:
        return (wKindMask & (VH_ITEMS_TEXT | VH_ITEMS_TEXTLIST)) ? VH_ARRAY_TEXTS : VH_ARRAY_NONE;
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
        return (wKindMask & (VH_ITEMS_NUMBER | VH_ITEMS_NUMBERRANGE)) ? VH_ARRAY_NUMBERS : VH_ARRAY_NONE;
    case TYPE_TIME:
    case TYPE_TIME_RANGE:
        return (wKindMask & (VH_ITEMS_TIME | VH_ITEMS_TIMERANGE)) ? VH_ARRAY_TIMES : VH_ARRAY_NONE;
    case TYPE_COMPOSITE:
        return (wKindMask & VH_ITEMS_RICHTEXT) ? VH_ARRAY_RICHTEXT : VH_ARRAY_NONE;
    case TYPE_ACTION:
        return (wKindMask & VH_ITEMS_ACTION) ? VH_ARRAY_RICHTEXT : VH_ARRAY_NONE;
    case TYPE_MIME_PART:
        // MIME parts are taken whatever the mask says, and so are the RFC822 texts below when
        // their descriptor allows it.
        return VH_ARRAY_MIME;
    case TYPE_RFC822_TEXT:
        return IsReadableRfc822Text(bidValue, dwValueLength) ? VH_ARRAY_TEXTS : VH_ARRAY_NONE;
    case TYPE_OBJECT:
        // The cheap tests of mask and name come first, so the value is opened only for an item
        // that is named $FILE and wanted.
        if ((wKindMask & VH_ITEMS_ATTACHMENT) && std::strcmp(pszName, kFileItemName) == 0 &&
            IsVisibleFile(bidValue, dwValueLength))
            return VH_ARRAY_ATTACHMENTS;
        return VH_ARRAY_NONE;
    default:
        return VH_ARRAY_NONE;
    }
}

// Appends the item to the chosen array, which owns it from then on and deletes it in EraseItems.
// On FALSE nothing has changed and the item still belongs to the caller.
BOOL CVH_UT_Note::File(ItemArray eArray, CVH_UT_Item* pItem) {
    CVH_UT_Item*** pppArray = nullptr;
    WORD* pwCount = nullptr;
    switch (eArray) {
    case VH_ARRAY_TEXTS:
        pppArray = &m_pTextFields, pwCount = &m_numTextFields;
        break;
    case VH_ARRAY_NUMBERS:
        pppArray = &m_pNumberFields, pwCount = &m_numNumberFields;
        break;
    case VH_ARRAY_TIMES:
        pppArray = &m_pTimeFields, pwCount = &m_numTimeFields;
        break;
    case VH_ARRAY_RICHTEXT:
        pppArray = &m_pRichTextFields, pwCount = &m_numRichTextFields;
        break;
    case VH_ARRAY_MIME:
        pppArray = &m_pMimeFields, pwCount = &m_numMimeFields;
        break;
    case VH_ARRAY_ATTACHMENTS:
        pppArray = &m_pAttachments, pwCount = &m_numAttachments;
        break;
    case VH_ARRAY_NONE:
        return FALSE;
    }
    // The counts are WORDs: one more item would wrap 65535 to 0 and lose the whole array. The
    // limit also lets loops with a WORD index come to an end.
    if (*pwCount == 0xFFFF)
        return FALSE;
    // The result goes into a separate pointer because a failed realloc leaves the old block valid;
    // the member must keep pointing to it. With no array yet, realloc acts as malloc.
    void* pGrown = std::realloc(*pppArray, sizeof(CVH_UT_Item*) * (size_t(*pwCount) + 1));
    if (pGrown == nullptr)
        return FALSE;
    *pppArray = static_cast<CVH_UT_Item**>(pGrown);
    (*pppArray)[(*pwCount)++] = pItem;
    return TRUE;
}

// Walks the items of the open note and files a wrapper for each one that passes the name list and
// the mask. An error on the way returns at once and keeps what has been filed so far.
STATUS CVH_UT_Note::LoadItems(WORD wKindMask, CVH_UT_String sFieldNameList) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::LoadItems");
    // Only a load without a name list starts afresh. A load with names adds to the arrays, so an
    // item that was loaded before gets a second entry.
    if (sFieldNameList.IsEmpty())
        EraseItems();
    const std::vector<CVH_UT_String> names = SplitNames(sFieldNameList);

    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    WORD wDataType = 0;
    DWORD dwValueLength = 0;
    STATUS status = NSFItemInfo(m_hNote, nullptr, 0, &bidItem, &wDataType, &bidValue, &dwValueLength);
    while (status == NOERROR) {
        // An item's value begins with its type WORD, so a length of two bytes or less means that
        // there is no data to wrap.
        if (dwValueLength > sizeof(WORD)) {
            char szName[kNameBufferSize] = {};
            WORD wNameLength = 0, wItemFlags = 0;
            STATUS queryStatus = NSFItemQuery(m_hNote, bidItem, szName, sizeof szName, &wNameLength,
                                              &wItemFlags, nullptr, nullptr, nullptr);
            if (queryStatus != NOERROR)
                return Traced(queryStatus);
            // Puts the terminator inside the buffer whatever length came back: a length of 65 or
            // more is cut to index 64. ArrayForValue compares this name with strcmp and needs it.
            szName[wNameLength < sizeof szName ? wNameLength : sizeof szName - 1] = 0;
            const CVH_UT_String sName = vhStringFromLMBCS(szName, wNameLength);
            const ItemArray eArray =
                names.empty() || IsListed(names, sName)
                    ? ArrayForValue(wDataType, szName, bidValue, dwValueLength, wKindMask)
                    : VH_ARRAY_NONE;
            if (eArray != VH_ARRAY_NONE) {
                CVH_UT_Item* pItem = new (std::nothrow)
                    CVH_UT_Item(m_hNote, sName, wDataType, bidItem, bidValue, dwValueLength, wItemFlags);
                // Running out of memory or room costs only this item: it is deleted, which does no
                // harm to a null pointer, the error is traced and the walk goes on. The returned
                // status does not tell of it.
                if (pItem == nullptr || !File(eArray, pItem)) {
                    delete pItem;
                    Traced(ERR_MEMORY);
                }
            }
        }
        status =
            NSFItemInfoNext(m_hNote, bidItem, nullptr, 0, &bidItem, &wDataType, &bidValue, &dwValueLength);
    }
    // The runtime reports the end of the items, or a note without items, as an error; here that is
    // the normal end. ERR strips the flag bits from the status before the comparison.
    if (ERR(status) == ERR_ITEM_NOT_FOUND)
        return NOERROR;
    return Traced(status);
}

// Frees the wrappers and the arrays only; the items in the note stay. Pointers to filed items,
// including those given to AppendItem, are invalid afterwards.
STATUS CVH_UT_Note::EraseItems() {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::EraseItems");
    DeleteArray(&m_pTextFields, &m_numTextFields);
    DeleteArray(&m_pNumberFields, &m_numNumberFields);
    DeleteArray(&m_pTimeFields, &m_numTimeFields);
    DeleteArray(&m_pRichTextFields, &m_numRichTextFields);
    DeleteArray(&m_pMimeFields, &m_numMimeFields);
    DeleteArray(&m_pAttachments, &m_numAttachments);
    return NOERROR;
}

// Searches what LoadItems and AppendItem have filed, not the note itself, so an item that was not
// loaded is not found. The first match is assigned to rItem; on failure rItem is untouched.
STATUS CVH_UT_Note::GetItem(const CVH_UT_String& sFieldName, CVH_UT_Item& rItem, WORD wKind) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::GetItem");
    struct Array {
        CVH_UT_Item** ppItems;
        WORD wCount;
    };
    std::vector<Array> arrays;
    switch (wKind) {
    // This choice leaves out the MIME parts, which are reached by index instead. The order of the
    // list decides which item wins when two arrays hold the same name.
    case VH_ITEMS_ANY:
        arrays = {{m_pTextFields, m_numTextFields},
                  {m_pNumberFields, m_numNumberFields},
                  {m_pTimeFields, m_numTimeFields},
                  {m_pRichTextFields, m_numRichTextFields},
                  {m_pAttachments, m_numAttachments}};
        break;
    case VH_ITEMS_TEXT:
    case VH_ITEMS_TEXTLIST:
        arrays = {{m_pTextFields, m_numTextFields}};
        break;
    case VH_ITEMS_NUMBER:
    case VH_ITEMS_NUMBERRANGE:
        arrays = {{m_pNumberFields, m_numNumberFields}};
        break;
    case VH_ITEMS_TIME:
    case VH_ITEMS_TIMERANGE:
        arrays = {{m_pTimeFields, m_numTimeFields}};
        break;
    case VH_ITEMS_RICHTEXT:
        arrays = {{m_pRichTextFields, m_numRichTextFields}};
        break;
    case VH_ITEMS_ATTACHMENT:
        arrays = {{m_pAttachments, m_numAttachments}};
        break;
    default:
        // An unknown kind leaves two trace entries, but the caller sees the same status as for a
        // missing name.
        Traced(VHERR_ITEM_TYPE);
        return Traced(VHERR_ITEM_NOT_FOUND);
    }
    for (const Array& array : arrays) {
        for (WORD i = 0; i < array.wCount; ++i) {
            if (array.ppItems[i]->m_sFieldName.Equals(sFieldName, FALSE)) {
                rItem = *array.ppItems[i];
                return NOERROR;
            }
        }
    }
    return Traced(VHERR_ITEM_NOT_FOUND);
}

// Adds the item to the note first and files the wrapper second. If filing fails, ERR_MEMORY comes
// back although the note already has the item.
STATUS CVH_UT_Note::AppendItem(CVH_UT_Item* pItem) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::AppendItem");
    if (pItem == nullptr)
        return Traced(ERR_BAD_PARAM);
    CVH_UT_LMBCSText name(pItem->m_sFieldName);
    BLOCKID bidItem = NULLBLOCKID;
    STATUS status = NSFItemAppendByBLOCKID(m_hNote, pItem->m_wItemFlags, name.c_str(), name.length(),
                                           pItem->m_bidValue, pItem->m_dwValueLength, &bidItem);
    if (status != NOERROR)
        return Traced(status);
    // The wrapper now refers to this note and to the new item in it.
    pItem->m_hNote = m_hNote;
    pItem->m_bidItem = bidItem;
    ItemArray eArray = VH_ARRAY_NONE;
    switch (pItem->m_wDataType) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST:
        eArray = VH_ARRAY_TEXTS;
        break;
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
        eArray = VH_ARRAY_NUMBERS;
        break;
    case TYPE_TIME:
    case TYPE_TIME_RANGE:
        eArray = VH_ARRAY_TIMES;
        break;
    default:
        // Other types are in the note but in no array, so EraseItems will not free such a wrapper
        // and GetItem will not find it.
        return NOERROR;
    }
    if (!File(eArray, pItem))
        return Traced(ERR_MEMORY);
    return NOERROR;
}

// Works on the note alone. A wrapper filed under this name stays in its array until EraseItems or
// a full LoadItems.
STATUS CVH_UT_Note::DeleteItem(const CVH_UT_String& sFieldName) {
    CVH_UT_TraceScope trace(CVH_UT_NOTE, "CVH_UT_Note::DeleteItem");
    CVH_UT_LMBCSText name(sFieldName);
    return Traced(NSFItemDelete(m_hNote, name.c_str(), name.length()));
}

// The index counts in the MIME array as last loaded. The entry stays there after the deletion, so
// the indexes of the other parts do not shift.
STATUS CVH_UT_Note::DeleteMimePart(WORD wIndex) {
    if (wIndex >= m_numMimeFields)
        return VHERR_ITEM_NOT_FOUND;
    return NSFItemDeleteByBLOCKID(m_hNote, m_pMimeFields[wIndex]->m_bidItem);
}

// Asks the note itself, unlike GetItem, and so needs no LoadItems before it.
BOOL CVH_UT_Note::IsItemPresent(const CVH_UT_String& sFieldName) {
    if (m_hNote == NULLHANDLE || sFieldName.IsEmpty())
        return FALSE;
    CVH_UT_LMBCSText name(sFieldName);
    return NSFItemIsPresent(m_hNote, name.c_str(), name.length());
}
