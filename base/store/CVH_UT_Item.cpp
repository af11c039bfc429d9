// Construction of item wrappers: from an item of an open note, as new text, number and time values,
// and by copy; the OLE storage file name callback.
#include "CVH_UT_Item.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>
#include "notesrt/compound.h"
#include "notesrt/osmem.h"
#include "base/diag/CVH_UT_Exception.h"
#include "CVH_UT_ItemRecords.h"
#include "CVH_UT_ItemValue.h"
#include "base/mime/CVH_UT_Mime.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

const char kOleObjInfoName[] = "$OLEOBJINFO";

// An item built from new values has no item block yet and so fails this test, which means it
// cannot be copied or assigned from.
BOOL IsBoundToNote(const CVH_UT_Item& rItem) {
    return rItem.m_hNote != NULLHANDLE && !ISNULLBLOCKID(rItem.m_bidItem) && !ISNULLBLOCKID(rItem.m_bidValue);
}

// Copies bytes instead of storing through a WORD pointer, because the cursor need not be aligned,
// and moves the caller's cursor past the word.
void PutWord(BYTE*& p, WORD w) {
    std::memcpy(p, &w, sizeof w);
    p += sizeof w;
}

// Leaves early on a zero count because pRecords may then be null, and memcpy must not be given a
// null pointer even for zero bytes.
template <typename T> void PutRecords(BYTE*& p, const T* pRecords, WORD wCount) {
    if (wCount == 0)
        return;
    std::memcpy(p, pRecords, sizeof(T) * wCount);
    p += sizeof(T) * wCount;
}

} // namespace

CVH_UT_Item::CVH_UT_Item() {
    vhTrace(CVH_UT_ITEM, DBG_CTOR, "%s", "CVH_UT_Item");
}

CVH_UT_Item::CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, WORD wDataType, BLOCKID bidItem,
                         BLOCKID bidValue, DWORD dwValueLength, WORD wItemFlags)
    : m_hNote(hNote), m_sFieldName(sFieldName), m_wDataType(wDataType), m_bidItem(bidItem),
      m_bidValue(bidValue), m_dwValueLength(dwValueLength), m_wItemFlags(wItemFlags) {
    vhTrace(CVH_UT_ITEM, DBG_CTOR, "%s", "CVH_UT_Item");
    if (hNote == NULLHANDLE || sFieldName.IsEmpty() || ISNULLBLOCKID(bidItem) || ISNULLBLOCKID(bidValue))
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    InitFromNote();
}

// Fills the fields that depend on the data type, reading the value where the type needs it. Types
// without a case keep their defaults. It runs inside the constructor, so an exception from here
// means that no item comes into being.
void CVH_UT_Item::InitFromNote() {
    switch (m_wDataType) {
    case TYPE_COMPOSITE:
        m_dwCompositeLength = m_dwValueLength;
        m_wRichTextKind = VH_RICHTEXT_PLAIN;
        if (m_sFieldName == kOleObjInfoName) {
            m_wRichTextKind = VH_RICHTEXT_OLEOBJINFO;
            // The storage file name comes from the value's OLE information record.
            auto onRecord = [](char* pRecord, WORD wType, DWORD dwLength, void* pContext) -> STATUS {
                return CVH_UT_Item_GetOLEExtentFileName(pRecord, wType, dwLength, pContext);
            };
            // The callback receives m_sTextValue as its context and writes the file name straight
            // into it. A value without an OLE information record leaves it empty and is no error.
            if (STATUS status = EnumCompositeBuffer(m_bidValue, m_dwValueLength, onRecord, &m_sTextValue);
                status != NOERROR)
                throw CVH_UT_Exception(status);
        }
        break;
    case TYPE_ACTION:
        m_wRichTextKind = VH_RICHTEXT_ACTION;
        m_dwCompositeLength = m_dwValueLength;
        break;
    case TYPE_MIME_PART: {
        CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
        VH_MIME_PART_REC part{};
        // If the record cannot be read, the three MIME fields stay 0 and the item is still
        // constructed.
        if (vhReadRecord(value.Payload(), value.PayloadLength(), &part)) {
            m_dwMimePartFlags = part.dwFlags;
            m_cMimePartType = part.cPartType;
            // Boundary and headers together: a boundary of 40 bytes and headers of 300 give 340.
            m_dwMimeHeaderLength = DWORD(part.wBoundaryLen) + part.wHeadersLen;
        }
        break;
    }
    case TYPE_OBJECT: {
        CVH_UT_ItemValue value(m_bidValue, m_dwValueLength);
        VH_FILEOBJECT file{};
        VH_OBJECT_DESCRIPTOR descriptor{};
        // The descriptor is read first because its type decides whether the value may be read as a
        // file record at all. Other objects leave with no name and size 0.
        if (!vhReadRecord(value.Payload(), value.PayloadLength(), &descriptor) ||
            descriptor.wObjectType != VH_OBJECT_FILE ||
            !vhReadRecord(value.Payload(), value.PayloadLength(), &file))
            break;
        m_dwObjectFileSize = file.dwFileSize;
        // A name that runs past the value is cut at its end.
        DWORD dwNameLength = file.wFileNameLength;
        // Depends on the file record having been read in full: with a payload shorter than the
        // record, this unsigned subtraction would wrap to a huge number. If 12 bytes are left and
        // the name claims 20, 12 are taken.
        DWORD dwRoom = value.PayloadLength() - DWORD(sizeof file);
        if (dwNameLength > dwRoom)
            dwNameLength = dwRoom;
        m_sTextValue =
            vhStringFromLMBCS(reinterpret_cast<const char*>(value.Payload() + sizeof file), dwNameLength);
        break;
    }
    default:
        break;
    }
}

// On success the block stays locked and the caller must call OSUnlockBlock on m_bidValue once the
// payload is written. dwValueLength includes the type word, so the payload has two bytes less: a
// length of 10 leaves 8.
BYTE* CVH_UT_Item::AllocateValue(WORD wDataType, DWORD dwValueLength) {
    MEMHANDLE hValue = NULLHANDLE;
    if (OSMemAlloc(0, dwValueLength, &hValue) != NOERROR)
        return nullptr;
    m_bidValue = BLOCKID{hValue, 0};
    BYTE* pValue = OSLockBlock(BYTE, m_bidValue);
    if (pValue == nullptr) {
        // Undoes the allocation and clears the block id, so a failure leaves neither memory behind
        // nor a field that names a freed block.
        OSMemFree(hValue);
        m_bidValue = NULLBLOCKID;
        return nullptr;
    }
    m_wDataType = wDataType;
    m_dwValueLength = dwValueLength;
    std::memcpy(pValue, &wDataType, sizeof wDataType);
    return pValue + sizeof wDataType;
}

CVH_UT_Item::CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, CVH_UT_String* const* pItemArr,
                         WORD wNumElements, WORD wItemFlags)
    : m_hNote(hNote), m_sFieldName(sFieldName), m_wItemFlags(wItemFlags) {
    vhTrace(CVH_UT_ITEM, DBG_CTOR, "%s", "CVH_UT_Item");
    // The texts are converted before anything is allocated, because the length of the value
    // depends on their converted sizes. A null array or a null entry counts as an empty text.
    std::vector<std::string> entries(wNumElements);
    DWORD dwTexts = 0;
    for (WORD i = 0; i < wNumElements; ++i) {
        if (pItemArr != nullptr && pItemArr[i] != nullptr)
            entries[i] = CVH_UT_LMBCSText(*pItemArr[i]).c_str();
        // Each entry's length is one WORD of the list.
        if (entries[i].size() > 0xFFFF)
            entries[i].resize(0xFFFF);
        dwTexts += DWORD(entries[i].size());
    }
    const BOOL bSingle = wNumElements == 1;
    // A single text is the type word and the bytes: "ab" takes 4. A list adds a count and one
    // length word per entry: "ab" and "cde" take 5 + 2 * 2 + 4 = 13. With no entries the result is
    // an empty list of 4 bytes.
    DWORD dwLength = bSingle ? dwTexts + 2 : dwTexts + 2 * DWORD(wNumElements) + 4;
    BYTE* p = AllocateValue(bSingle ? TYPE_TEXT : TYPE_TEXT_LIST, dwLength);
    if (p == nullptr)
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    // All the lengths come before the first text, so they need a loop of their own. A single text
    // has neither count nor length, as its size follows from the value length.
    if (!bSingle) {
        PutWord(p, wNumElements);
        for (const std::string& entry : entries)
            PutWord(p, static_cast<WORD>(entry.size()));
    }
    for (const std::string& entry : entries) {
        std::memcpy(p, entry.data(), entry.size());
        p += entry.size();
    }
    // Only the lock is given up; the memory stays allocated for the note that appends the item.
    OSUnlockBlock(m_bidValue);
}

CVH_UT_Item::CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, const double* pItemArr,
                         WORD wNumElements, WORD wItemFlags)
    : m_hNote(hNote), m_sFieldName(sFieldName), m_wItemFlags(wItemFlags) {
    vhTrace(CVH_UT_ITEM, DBG_CTOR, "%s", "CVH_UT_Item");
    if (pItemArr == nullptr && wNumElements != 0)
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    // A single number is the type word plus 8 bytes. Any other count adds two words before the
    // numbers, so three of them take 8 * 3 + 6 = 30 bytes.
    const BOOL bSingle = wNumElements == 1;
    BYTE* p = bSingle ? AllocateValue(TYPE_NUMBER, 10)
                      : AllocateValue(TYPE_NUMBER_RANGE, 8 * DWORD(wNumElements) + 6);
    if (p == nullptr)
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    if (!bSingle) {
        PutWord(p, wNumElements);
        // The second word counts the ranges that follow the single values; a number list has none.
        PutWord(p, 0);
    }
    PutRecords(p, pItemArr, wNumElements);
    OSUnlockBlock(m_bidValue);
}

CVH_UT_Item::CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, const TIMEDATE* pTDItemArr,
                         WORD wNumTDElements, const TIMEDATE_PAIR* pTDPItemArr, WORD wNumTDPElements,
                         WORD wItemFlags)
    : m_hNote(hNote), m_sFieldName(sFieldName), m_wItemFlags(wItemFlags) {
    vhTrace(CVH_UT_ITEM, DBG_CTOR, "%s", "CVH_UT_Item");
    if ((pTDItemArr == nullptr && wNumTDElements != 0) || (pTDPItemArr == nullptr && wNumTDPElements != 0))
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    // A lone pair is not a single time and takes the range form. A pair counts as two times of 8
    // bytes: two times and one pair take 8 * (2 + 2) + 6 = 38 bytes.
    const BOOL bSingle = wNumTDElements == 1 && wNumTDPElements == 0;
    BYTE* p = bSingle ? AllocateValue(TYPE_TIME, 10)
                      : AllocateValue(TYPE_TIME_RANGE,
                                      8 * (DWORD(wNumTDElements) + 2 * DWORD(wNumTDPElements)) + 6);
    if (p == nullptr)
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    if (!bSingle) {
        PutWord(p, wNumTDElements);
        PutWord(p, wNumTDPElements);
    }
    // The single times come before the pairs, in the same order as their counts above. Swapping
    // the two would make a reader take halves of pairs for single times.
    PutRecords(p, pTDItemArr, wNumTDElements);
    PutRecords(p, pTDPItemArr, wNumTDPElements);
    OSUnlockBlock(m_bidValue);
}

// Fields that Copy does not set start from their defaults here, so the new item has no item flags,
// rich-text kind, file name or file size.
CVH_UT_Item::CVH_UT_Item(const CVH_UT_Item& rSource) : CVH_UT_ItemBase(rSource) {
    vhTrace(CVH_UT_ITEM, DBG_CTOR, "%s", "CVH_UT_Item");
    if (!IsBoundToNote(rSource))
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    Copy(rSource);
}

CVH_UT_Item& CVH_UT_Item::operator=(const CVH_UT_Item& rSource) {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::operator=");
    // Tested before the check for self-assignment, so assigning an unbound item to itself throws
    // too.
    if (!IsBoundToNote(rSource))
        throw CVH_UT_Exception(VHERR_ITEM_INVALID);
    if (this != &rSource)
        Copy(rSource);
    return *this;
}

CVH_UT_Item::~CVH_UT_Item() {
    vhTrace(CVH_UT_ITEM, DBG_DTOR, "%s", "CVH_UT_Item");
    m_hNote = NULLHANDLE;
}

// Copies the block ids, not the memory behind them: both items then refer to the same value, and
// both depend on the note that owns it.
void CVH_UT_Item::Copy(const CVH_UT_Item& rSource) {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::Copy");
    m_hNote = rSource.m_hNote;
    m_sFieldName = rSource.m_sFieldName;
    m_wDataType = rSource.m_wDataType;
    m_bidItem = rSource.m_bidItem;
    m_bidValue = rSource.m_bidValue;
    m_dwValueLength = rSource.m_dwValueLength;
    m_dwMimePartFlags = rSource.m_dwMimePartFlags;
    m_cMimePartType = rSource.m_cMimePartType;
    m_dwMimeHeaderLength = rSource.m_dwMimeHeaderLength;
    m_dwCompositeLength = 0;
    m_dwUserData1 = 0;
}

// Brings the fields back to their initial values, after which the item can no longer serve as a
// source for copying. The value memory is not freed; only the reference to it is dropped.
void CVH_UT_Item::Erase() {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item::Erase");
    m_hNote = NULLHANDLE;
    m_sFieldName.Empty();
    m_wDataType = 0;
    m_bidItem = NULLBLOCKID;
    m_bidValue = NULLBLOCKID;
    m_dwValueLength = 0;
    m_sTextValue.Empty();
    m_dwObjectFileSize = 0;
    m_dwCompositeLength = 0;
    m_dwUserData1 = 0;
    m_dwUserData2 = 0;
    m_wRichTextKind = VH_RICHTEXT_NONE;
    m_wItemFlags = 0;
    m_dwMimePartFlags = 0;
    m_cMimePartType = 0;
    m_dwMimeHeaderLength = 0;
}

STATUS CVH_UT_Item_GetOLEExtentFileName(const void* pRecord, WORD wRecordType, DWORD dwRecordLength,
                                        void* pContext) {
    CVH_UT_TraceScope trace(CVH_UT_ITEM, "CVH_UT_Item_GetOLEExtentFileName");
    // Returning NOERROR for records of other types lets the enumeration go on to the next one. If
    // several records match, the last one's name remains.
    if (wRecordType != VH_SIG_CD_OLEOBJ_INFO || pRecord == nullptr || pContext == nullptr)
        return NOERROR;
    // A record too short for its fixed part is skipped like a foreign one; the length arithmetic
    // below depends on this test.
    if (dwRecordLength < ODSLength(_CDOLEOBJ_INFO))
        return NOERROR;
    CDOLEOBJ_INFO info{};
    void* pCursor = const_cast<void*>(pRecord);
    // Converts the fixed part from its on-disk layout into the host structure. It advances
    // pCursor, while the name is located from pRecord.
    ODSReadMemory(&pCursor, _CDOLEOBJ_INFO, &info, 1);
    // A name that runs past the record is cut at its end.
    const DWORD dwFixed = sizeof info;
    DWORD dwNameLength = info.FileObjNameLength;
    // If 36 bytes follow the fixed part and the record claims a name of 50, 36 are read.
    if (dwNameLength > dwRecordLength - dwFixed)
        dwNameLength = dwRecordLength - dwFixed;
    *static_cast<CVH_UT_String*>(pContext) =
        vhStringFromLMBCS(static_cast<const char*>(pRecord) + dwFixed, dwNameLength);
    return NOERROR;
}
