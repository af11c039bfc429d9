/*
 * Turns a path through this computer's drive share into a local one: for computer PC, \\PC\C$\logs
 * becomes C:\logs. Other paths come back unchanged, as does every path when the computer name is
 * empty.
 */
#include "logserver/local_path.h"

#include <cctype>
#include <strings.h>

namespace logserver {

std::string LocalisePath(const std::string& path, const std::string& computerName) {
    const std::string prefix = "\\\\" + computerName + "\\";
    if (computerName.empty() || path.size() < prefix.size() + 2 ||
        strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) != 0) {
        return path;
    }
    const unsigned char letter = static_cast<unsigned char>(path[prefix.size()]);
    if (!std::isalpha(letter) || path[prefix.size() + 1] != '$') {
        return path;
    }
    return std::string(1, static_cast<char>(letter)) + ":" + path.substr(prefix.size() + 2);
}

} // namespace logserver
