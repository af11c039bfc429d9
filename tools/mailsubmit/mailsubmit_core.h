// Saving messages of a fixture file into a router mailbox as the mail listener saves them: each a
// new note saved by this process, so that the Extension Manager's hook of the instance judges it.
#pragma once
#include <string>
#include <vector>
#include "tools/nsffixture/fixture_model.h"

namespace mailsubmit {

// What became of one message: where it is and the routing state it was saved with ("" without one;
// "DEAD" when the hook held it for its scan).
struct Submitted {
    std::string mailbox;
    NOTEID noteId = 0;
    std::string unid; // 32 hexadecimal digits
    std::string routingState;
};

// Every note of every database of the fixture is saved into that database, which must be an
// existing router mailbox (mail.box, mail1.box, ...); mailboxOverride, when not empty, takes the
// place of every database path.  Stops at the first failure, with the message in *error.
STATUS Submit(const nsffixture::Fixture& fixture, const std::string& mailboxOverride,
              std::vector<Submitted>* submitted, std::string* error);

// One line of the tool's output: "<note id in hex> <UNID> <routing state or ->".
std::string Line(const Submitted& message);

} // namespace mailsubmit
