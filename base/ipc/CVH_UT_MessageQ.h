// One named runtime message queue: created when missing, opened, written with texts or fixed-layout
// records, read with an optional wait, and closed when the object goes.
#pragma once
#include "notesrt/global.h"
#include "notesrt/mq.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_MessageQ {
  public:
    // Throws the STATUS of a failed Open as a bare WORD.
    CVH_UT_MessageQ(const CVH_UT_String& strName, WORD wQuota);
    ~CVH_UT_MessageQ();
    CVH_UT_MessageQ(const CVH_UT_MessageQ&) = delete;
    CVH_UT_MessageQ& operator=(const CVH_UT_MessageQ&) = delete;

    // Creates the queue (an existing one is no error; quota 0: the runtime's default) and opens it.
    STATUS Open(const CVH_UT_String& strName, WORD wQuota);

    // The text's LMBCS form, without terminator, as one message.
    STATUS MQSendMsg(const CVH_UT_String& strText, WORD wPriority);
    STATUS MQSendStructMsg(const void* pRecord, WORD wLength, WORD wPriority);

    // One message into the text.  ERR_MQ_EMPTY when nothing (or an empty message) was there.
    STATUS MQGetMsg(DWORD dwOptions, DWORD dwTimeout, CVH_UT_String* pstrText);
    // One message into the buffer; *pwLength holds the buffer's size on entry and the message's
    // length on return.  A message too short for its 16-bit id gives ERR_MQ_EMPTY and length 0.
    STATUS MQGetStructMsg(DWORD dwOptions, DWORD dwTimeout, void* pBuffer, WORD* pwLength);

    // The open queue, for reads that need the runtime's own statuses (NULLHANDLE when not open).
    MQHANDLE GetHandle() const { return m_hQueue; }

  private:
    void Close();

    CVH_UT_String m_strName;
    MQHANDLE m_hQueue = NULLHANDLE;
};
