// The mail files of the instance's people: the Person documents of the Domino Directory names.nsf.
#pragma once
#include "notesrt/nsfdata.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nrouter {

class MailDirectory {
  public:
    // Reads the Person documents again (FullName entries, MailFile); the status when names.nsf
    // cannot be read, and the directory is then empty.
    STATUS Load();
    // The mail file path of a recipient, as NSFDbOpen takes it.
    std::optional<std::string> MailFileOf(std::string_view recipient) const;

  private:
    void AddPerson(NOTEHANDLE person);
    std::unordered_map<std::string, std::string> mailFiles_;
};

// The form a name is looked up in: without an "@domain", abbreviated, in lower case.
std::string NameKey(std::string_view name);

} // namespace nrouter
