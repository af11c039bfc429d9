// One named, typed field of a configuration document: a list of texts, numbers or time values, and
// the item record in which it travels inside a configuration block.
#pragma once
#include "notesrt/global.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Item;

// Item type codes.
inline constexpr WORD CM_ITEM_TEXT = 1;
inline constexpr WORD CM_ITEM_TEXTLIST = 2;
inline constexpr WORD CM_ITEM_NUMBER = 4;
inline constexpr WORD CM_ITEM_NUMBERLIST = 8;
inline constexpr WORD CM_ITEM_TIME = 16;
inline constexpr WORD CM_ITEM_TIMELIST = 32;

class CVH_CM_Item final {
  public:
    CVH_CM_Item();
    // Throws CVH_UT_Exception(VHERR_ITEM_NOT_BOUND) for an item not bound to an open note; an
    // unsupported type gives an item without values.
    explicit CVH_CM_Item(const CVH_UT_Item& rSource);
    // The name is taken whole.  Texts: pValues holds CVH_UT_String pointers; numbers: doubles;
    // times: TIMEDATE_PAIRs.  Throws CVH_UT_Exception ERR_MEMORY, or VHERR_ITEM_TYPE for an unknown type.
    CVH_CM_Item(const CVH_UT_String& strName, WORD wType, const void* pValues, WORD wCount);
    CVH_CM_Item(const CVH_CM_Item&) = delete;
    CVH_CM_Item& operator=(const CVH_CM_Item&) = delete;
    CVH_CM_Item& operator=(const CVH_UT_Item& rSource);
    ~CVH_CM_Item();

    // The index is not checked: the caller keeps it below the count.
    virtual CVH_UT_String* GetTextValue(WORD wIndex);
    virtual double GetNumberValue(WORD wIndex);
    virtual TIMEDATE_PAIR GetTimeValue(WORD wIndex);
    virtual WORD GetLength(WORD wIndex);
    virtual void Erase();

    STATUS Copy(const CVH_UT_Item& rSource);
    CVH_UT_String GetName() const { return CVH_UT_String(m_strName, 0, 256); }
    WORD GetType() const { return m_wType; }
    WORD GetCount() const { return m_wListCount; }

    // The record in a new heap buffer (delete[]) and its size; a null buffer and 0 when memory fails.
    DWORD SaveToNSM(BYTE** ppRecord) const;
    // Replaces this item with the record's; returns the address just past the record. The record
    // must lie before pEnd, else nothing is read and NULL is returned.
    const BYTE* LoadFromNSM(const BYTE* pRecord, const BYTE* pEnd);

    // Bytes of one value of the type in a record and in memory (texts: 0, they are counted).
    static DWORD ValueSize(WORD wType);

  private:
    BOOL AllocValues(WORD wType, WORD wCount);

    CVH_UT_String m_strName;
    WORD m_wType = 0;

  public:
    WORD m_wListCount = 0;

  private:
    void* m_pValues = nullptr; // CVH_UT_String* [], double [] or TIMEDATE_PAIR []
};
