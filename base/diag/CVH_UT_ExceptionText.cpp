// The text of an exception's status, through a message object.
#include "CVH_UT_Exception.h"
#include "CVH_UT_MsgString.h"

CVH_UT_String CVH_UT_Exception::GetText(CVH_UT_MsgString* pMessages) const {
    if (pMessages == nullptr) {
        return CVH_UT_String();
    }
    return pMessages->GetMessage(m_Status);
}
