// The delivery of one message of a router mailbox: a copy into each recipient's mail file under the
// message's UNID, then the message's removal from the mailbox.  A copy found by its UNID counts as
// delivered, so a delivery cut short (a crash between copy and removal) finishes on the next try.
#pragma once
#include "mail_directory.h"

#include <string>
#include <vector>

namespace nrouter {

enum class Outcome {
    Delivered, // copied to every recipient and removed from the mailbox
    Held,      // RoutingState "DEAD": left alone
    Dead,      // cannot be delivered: marked "DEAD" with the reason, left in the mailbox
    Retry,     // changed or busy meanwhile: tried again on the next pass
};

struct DeliveryResult {
    Outcome outcome = Outcome::Retry;
    std::string unid; // 32 hexadecimal digits
    std::string subject;
    std::vector<std::string> delivered; // "name (mail file)"
    std::string reason;                 // for Dead
    STATUS status = NOERROR;            // for Retry
};

DeliveryResult DeliverMessage(DBHANDLE mailbox, NOTEID noteId, const MailDirectory& directory);

// The UNID as the console shows it.
std::string UnidText(const UNID& unid);

} // namespace nrouter
