// What the notification texts need of the memo being filled: its recipient lists.  The memo class
// provides it; tests give a fake.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

// Recipient kinds of AddRecipient.
inline constexpr WORD VH_MEMO_SENDTO = 0;
inline constexpr WORD VH_MEMO_COPYTO = 1;
inline constexpr WORD VH_MEMO_BLINDCOPYTO = 2;
inline constexpr WORD VH_MEMO_ADMINISTRATORS = 3;
inline constexpr WORD VH_MEMO_OTHERS = 4;

class CVH_UT_AlertMemo {
  public:
    virtual ~CVH_UT_AlertMemo() = default;
    virtual STATUS AddRecipient(WORD wKind, const CVH_UT_String& strName) = 0;
    // Whether the administrators list already has names.
    virtual BOOL HasAdministrators() = 0;
    // Whether the list of every send-to, copy-to and blind-copy-to name exists yet.
    virtual BOOL HasRecipientList() = 0;
    // The first entry of that list.
    virtual STATUS GetFirstRecipient(CVH_UT_String* pstrName) = 0;
};
