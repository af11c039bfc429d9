// The memo class as the notification code sees it: a program's current memo, through the recipient
// lists that the alert configurations fill.
#pragma once
#include "CVH_UT_AlertMemo.h"
#include "mail/CVH_UT_MailMessage.h"
#include "codes/VH_Codes.h"

class CVH_UT_MailMessageMemo : public CVH_UT_AlertMemo {
  public:
    explicit CVH_UT_MailMessageMemo(CVH_UT_MailMessage* pMemo = nullptr) : m_pMemo(pMemo) {}
    void Use(CVH_UT_MailMessage* pMemo) { m_pMemo = pMemo; }
    CVH_UT_MailMessage* Get() const { return m_pMemo; }

    STATUS AddRecipient(WORD wKind, const CVH_UT_String& strName) override {
        return m_pMemo ? m_pMemo->AddRecipient(wKind, strName) : VHERR_MISSING_ARGUMENT;
    }
    BOOL HasAdministrators() override { return m_pMemo && m_pMemo->HasNotesAdministrators(); }
    BOOL HasRecipientList() override { return m_pMemo && m_pMemo->m_hRecipientList.IsAllocated(); }
    STATUS GetFirstRecipient(CVH_UT_String* pstrName) override {
        if (!m_pMemo)
            return VHERR_MISSING_ARGUMENT;
        return m_pMemo->m_hRecipientList.GetEntry(0, pstrName);
    }

  private:
    CVH_UT_MailMessage* m_pMemo;
};
