// QuarDesk's Mail commands over the user's mail client: the session from the mail profile, a message
// in the Outbox with the owner resolved and the quarantined file attached, shown in the compose form.
#pragma once
#include "viewers/quarantine/commands.h"
#include "winmapi/mapi.h"

namespace quardesk {

class MapiMailSystem : public MailSystem {
  public:
    // The chooser is asked when the address book finds several people for one name.
    explicit MapiMailSystem(winmapi::NameChooser chooser = {}) : chooser_(std::move(chooser)) {}
    std::unique_ptr<MailSession> Logon() override;

  private:
    winmapi::NameChooser chooser_;
};

} // namespace quardesk
