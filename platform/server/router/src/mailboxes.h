// The router mailboxes of the data directory: mail.box, mail1.box, mail2.box, ...
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nrouter {

// "MAIL", only digits or nothing, ".BOX", without regard to case.
bool IsMailboxName(std::string_view fileName);
// The file names of the mailboxes in the directory, sorted.
std::vector<std::string> FindMailboxes(const std::string& directory);

} // namespace nrouter
