// The installer's words: switches in any case, as the installer takes them.
#include "installer/msiexec_args.h"

#include <strings.h>

#include <algorithm>

namespace installer {

// Walks the words once and fills an InstallerCommand, stopping at the first word it cannot take
// with the reason in error and no command returned. Exactly one of /I and /X must appear, anywhere
// among the other words.
std::optional<InstallerCommand> ParseInstallerCommand(int argc, const char* const* argv, std::string* error) {
    InstallerCommand command;
    bool haveAction = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Takes the next word and moves i past it, so the loop does not read the operand as a word
        // of its own. A missing or empty operand fails.
        auto operand = [&](std::string* into) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                *error = word + " needs an operand";
                return false;
            }
            // The launcher joins its paths with backslashes, which the system's calls do not take.
            *into = argv[++i];
            // "/m\p.msi" becomes "/m/p.msi". Property values do not pass through here and keep
            // their backslashes.
            std::replace(into->begin(), into->end(), '\\', '/');
            return true;
        };
        if (strcasecmp(word.c_str(), "/L*") == 0) {
            if (!operand(&command.log))
                return std::nullopt;
        } else if (strcasecmp(word.c_str(), "/I") == 0 || strcasecmp(word.c_str(), "/X") == 0) {
            if (haveAction) {
                *error = "more than one of /I and /X";
                return std::nullopt;
            }
            haveAction = true;
            command.action = strcasecmp(word.c_str(), "/X") == 0 ? InstallerCommand::Action::Remove
                                                                 : InstallerCommand::Action::Install;
            if (!operand(&command.package))
                return std::nullopt;
        } else if (strcasecmp(word.c_str(), "/q") == 0) {
            command.quiet = true;
        } else if (size_t equals = word.find('=');
                   equals != std::string::npos && equals > 0 && word[0] != '/') {
            // The first '=' divides, so "A=b=c" gives A the value "b=c" and "C=" gives C an empty
            // one. A repeated name keeps its last value.
            command.properties[word.substr(0, equals)] = word.substr(equals + 1);
        } else {
            *error = "unknown word \"" + word + "\"";
            return std::nullopt;
        }
    }
    if (!haveAction) {
        *error = "neither /I nor /X";
        return std::nullopt;
    }
    return command;
}

} // namespace installer
