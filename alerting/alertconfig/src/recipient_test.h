// The Test button of the recipient dialog: the current fields in a copy of the recipient, sent as
// test event 2001 of the alerting product.
#pragma once
#include <string>
#include "platform_binding.h"
#include "recipient_checks.h"

namespace alvcnfg {

inline constexpr unsigned kTestSent = 1016;
inline constexpr unsigned kTestLogged = 1021; // the Logging page's success
inline constexpr unsigned kTestFailed = 1017;
inline constexpr unsigned kServiceNotRunning = 1028;
inline constexpr int kTestEventId = 2001;
inline constexpr int kAlertingApp = 9;

// The message to show (caption 1018).  The recipient itself is not changed.  A field that the
// store cannot hold is refused as on OK, and nothing is sent.
unsigned TestRecipient(const PlatformLibraries& libraries, const std::u16string& target,
                       const std::u16string& recipient, const RecipientFields& fields);

} // namespace alvcnfg
