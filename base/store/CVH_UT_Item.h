// One item of an open note: its name, data type and value location, typed reads of its value, a text
// rendering of every kind, and new text, number and time values that a note appends.
#pragma once
#include "notesrt/nsfdata.h"
#include "CVH_UT_ItemBase.h"
#include "base/text/CVH_UT_String.h"

// GetText's index that asks for every entry.
inline constexpr DWORD VH_ITEM_ALL_ENTRIES = 0xFFFFFFFF;
// Rich-text kinds.
inline constexpr WORD VH_RICHTEXT_NONE = 0;
inline constexpr WORD VH_RICHTEXT_PLAIN = 1;
inline constexpr WORD VH_RICHTEXT_OLEOBJINFO = 2;
inline constexpr WORD VH_RICHTEXT_ACTION = 3;

class CVH_UT_Item final : public CVH_UT_ItemBase {
  public:
    CVH_UT_Item();
    // An item of an open note; throws CVH_UT_Exception(VHERR_ITEM_INVALID) without a note handle, a
    // name or either block, and the runtime's status when "$OLEOBJINFO" cannot be read.
    CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, WORD wDataType, BLOCKID bidItem,
                BLOCKID bidValue, DWORD dwValueLength, WORD wItemFlags);
    // New values in new runtime memory, which passes to the note that appends the item: one text, or
    // a text list of any other count; one number or a number list; one time, or a time range.  No
    // memory: CVH_UT_Exception(VHERR_ITEM_INVALID).
    CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, CVH_UT_String* const* pItemArr,
                WORD wNumElements, WORD wItemFlags);
    CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, const double* pItemArr, WORD wNumElements,
                WORD wItemFlags);
    CVH_UT_Item(NOTEHANDLE hNote, const CVH_UT_String& sFieldName, const TIMEDATE* pTDItemArr,
                WORD wNumTDElements, const TIMEDATE_PAIR* pTDPItemArr, WORD wNumTDPElements, WORD wItemFlags);
    // Both require a source bound to a note (handle and both blocks), else VHERR_ITEM_INVALID is thrown.
    CVH_UT_Item(const CVH_UT_Item& rSource);
    CVH_UT_Item& operator=(const CVH_UT_Item& rSource);
    // Leaves the value memory alone: it belongs to the note.
    ~CVH_UT_Item();

    CVH_UT_String GetFieldName() const { return m_sFieldName; }
    // Failures are traced (VHERR_ITEM_NOT_FOUND for an index outside the list, VHERR_ITEM_TYPE for a
    // type the operation does not read, ERR_MEMORY) and give 0, zeros or an empty text.
    double GetNumber(DWORD dwIndex) const;
    TIMEDATE_PAIR GetTimeDateRange(DWORD dwIndex) const;
    WORD GetNumEntries() const;
    // The caller owns the arrays: delete each string, then delete[] the array; delete[] a number or
    // pair array.
    WORD GetTextArray(CVH_UT_String*** pppItemArr) const;
    WORD GetNumberArray(double** ppItemArr) const;
    WORD GetTimeDateRangeArray(TIMEDATE_PAIR** ppItemArr) const;
    // One entry as text, or with VH_ITEM_ALL_ENTRIES every entry joined by "|".
    CVH_UT_String GetText(DWORD dwIndex) const;

    // The MIME part's headers (boundary and headers without comments) and body, or the RFC822 text's
    // body: terminated copies the caller releases with delete[].  FALSE with all outputs 0 when there
    // is no body.
    BOOL GetMimePartBody(DWORD* pdwHeadersLength, char** ppHeaders, DWORD* pdwBodyLength,
                         char** ppBody) const;
    // A lower-case copy of a MIME part's boundary and headers without comments (delete[]).
    BOOL GetMimeHeaders(DWORD* pdwLength, char** ppHeaders) const;
    BOOL IsHtmlMimePart() const;

    // Takes the source's note, name, type, blocks, length and MIME fields; clears the composite length
    // and the first user word; flags, kind and the rest stay.
    void Copy(const CVH_UT_Item& rSource);
    void Erase() override;

    // The fields are the note's and the scanners' to read and set.
    NOTEHANDLE m_hNote = NULLHANDLE;
    CVH_UT_String m_sFieldName;
    WORD m_wDataType = 0;
    BLOCKID m_bidItem = NULLBLOCKID;
    BLOCKID m_bidValue = NULLBLOCKID;
    DWORD m_dwValueLength = 0; // with the leading type word
    // The OLE storage file name of "$OLEOBJINFO", or the file name of a file attachment.
    CVH_UT_String m_sTextValue;
    DWORD m_dwObjectFileSize = 0;
    DWORD m_dwCompositeLength = 0;
    DWORD m_dwUserData1 = 0;
    DWORD m_dwUserData2 = 0;
    WORD m_wRichTextKind = VH_RICHTEXT_NONE;
    WORD m_wItemFlags = 0;
    DWORD m_dwMimePartFlags = 0;
    BYTE m_cMimePartType = 0;
    DWORD m_dwMimeHeaderLength = 0;

  private:
    void InitFromNote();
    // Allocates the new value (type word first) and returns its payload, locked; NULL after a failure.
    BYTE* AllocateValue(WORD wDataType, DWORD dwValueLength);
};

// The composite-record callback that keeps the OLE storage file name of an OLE object information
// record in the context string; other records are passed over.  Always 0.
STATUS CVH_UT_Item_GetOLEExtentFileName(const void* pRecord, WORD wRecordType, DWORD dwRecordLength,
                                        void* pContext);
