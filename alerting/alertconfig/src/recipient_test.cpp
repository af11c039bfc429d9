// Sending a recipient's test alert.
#include "recipient_test.h"
#include "alerting/common/include/alvsystem.h"
#include "recipient_text.h"
#include "service_state.h"
#include "winrt/kernel.h"
#include "winrt/winuser.h"

namespace alvcnfg {

// Sends the dialog's current fields as a test event and returns the id of the message to show. The
// service check comes first, then the fields go into a copy of the recipient, so a refused field
// or a failed send leaves the caller's text as it was.
unsigned TestRecipient(const PlatformLibraries& libraries, const std::u16string& target,
                       const std::u16string& recipient, const RecipientFields& fields) {
    if (!IsAlertServiceRunning(libraries.Utility(), target))
        return kServiceNotRunning;
    std::u16string copy = recipient;
    bool mail = GetRecipientKey(copy, u"Type") == u"E-Mail";
    bool stored = SetRecipientKey(copy, u"Recipient", fields.address);
    // The earlier result is joined in last, so an address that was refused still fails the test
    // when sender and subject are accepted.
    if (mail)
        stored = SetRecipientKey(copy, u"From", fields.sender) &&
                 SetRecipientKey(copy, u"Subject", fields.subject) && stored;
    if (!stored)
        return kMsgQuoteInField;
    int result = libraries.Events().SendKVGEvent(kAlertingApp, kTestEventId, copy.c_str());
    if (result == 0)
        return GetRecipientKey(copy, u"Type") == u"Logging" ? kTestLogged : kTestSent;
    // The error code is read directly after the failed send, before another system call can
    // replace it.
    std::u16string error = SystemErrorText(GetLastError());
    std::u16string debug = u"Test failed, return error is " + error;
    OutputDebugStringW(reinterpret_cast<LPCWSTR>(debug.c_str()));
    ReportAlertingError(reinterpret_cast<LPCWSTR>(u"Alvend Configuration"),
                        reinterpret_cast<LPCWSTR>(error.c_str()));
    return kTestFailed;
}

} // namespace alvcnfg
