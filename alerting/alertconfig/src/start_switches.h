// What the command line asks of a start: transfers, the target computer and what is shown.
#pragma once
#include <string>
#include "platform_binding.h"

namespace alvcnfg {

struct StartPlan {
    // False when the utility library cannot take the line apart, or a transfer switch lacks its key.
    bool argumentsAccepted = false;
    std::u16string regIn, regOut; // empty: not asked
    bool regInUser = false, regOutUser = false;
    bool flushSettings = false; // only with a transfer: no sheet
    std::u16string target;      // SERVER, else (and always with a transfer) the local computer
    bool remote = false;
    bool editMessage = false;  // the message editor without owner, in place of the sheet
    bool editMessages = false; // the editor over the desktop, before the recipients load; no transfer
    bool ShowsSheet() const { return argumentsAccepted && !editMessage && !editMessages && !flushSettings; }
};

StartPlan PlanStart(const UtilityCalls& utility, const std::u16string& commandLine,
                    const std::u16string& localName);

} // namespace alvcnfg
