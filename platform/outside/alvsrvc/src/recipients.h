// The alerting service's recipients: the texts of its Recipients key, items Key:"value" each.
#pragma once
#include <string>
#include <vector>

namespace alvsrvc {

// The value of key in a recipient text: from the first Key:" up to the next quote; empty without it.
std::string RecipientItem(const std::string& text, const std::string& key);

// The recipient texts of the service's key in the registry of this process, in value order.
std::vector<std::string> ConfiguredRecipients();

// Who gets an alert of this device text: every configured recipient for Type:"AnyDevice" (or no
// Type), else the device text itself as the one recipient.
std::vector<std::string> RecipientsOf(const std::string& device);

} // namespace alvsrvc
