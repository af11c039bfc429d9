// Finding the router mailboxes of the data directory.
#include "mailboxes.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <strings.h>

namespace nrouter {

// Picks the router mailboxes out of a directory listing by file name alone, without opening the
// files. FindMailboxes tests the entries with IsMailboxName; a directory that cannot be opened
// yields an empty list.
bool IsMailboxName(std::string_view name) {
    // For a name shorter than "mail.box", the size minus 8 below would wrap around.
    if (name.size() < 8 || strncasecmp(name.data(), "mail", 4) != 0 ||
        strncasecmp(name.data() + name.size() - 4, ".box", 4) != 0) {
        return false;
    }
    std::string_view digits = name.substr(4, name.size() - 8);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::vector<std::string> FindMailboxes(const std::string& directory) {
    std::vector<std::string> out;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return out;
    }
    while (dirent* entry = readdir(dir)) {
        if (IsMailboxName(entry->d_name)) {
            out.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    // readdir promises no order.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace nrouter
