// The router's passes over the mailboxes, and its console lines.
#pragma once
#include "delivery.h"
#include "mail_directory.h"

#include <set>
#include <string>

namespace nrouter {

class Router {
  public:
    // Delivers what every mailbox of the data directory holds and is not held.
    void Pass();

  private:
    void PassMailbox(const std::string& fileName);
    void Report(const std::string& mailbox, const DeliveryResult& result);

    MailDirectory directory_;
    bool directoryLoaded_ = false;
    std::set<std::string> reportedRetries_; // a message that keeps failing is reported once
};

} // namespace nrouter
