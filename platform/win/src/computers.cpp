// Finding another computer's root by its name.
#include "computers.h"

#include "computer_name.h"
#include "file_text.h"
#include "root.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"

#include <filesystem>

namespace winrt {
namespace {

// Maps a computer name to the directory that serves as its root. Both public functions first strip
// up to two leading separators, so "\\NAME" and "NAME" are the same name. A name of this computer
// gives this process's own root; another is looked up among the directories under
// <root>/computers.
std::string Bare(std::string name) {
    size_t slashes = 0;
    while (slashes < name.size() && slashes < 2 && (name[slashes] == '\\' || name[slashes] == '/'))
        ++slashes;
    return name.substr(slashes);
}

} // namespace

bool IsThisComputer(const std::string& name) {
    std::string bare = Bare(name);
    return bare.empty() || bare == "." || text::EqualNoCase(bare, ComputerName());
}

bool ComputerRoot(const std::string& name, std::string* root) {
    if (IsThisComputer(name)) {
        *root = Root();
        return !root->empty();
    }
    std::string bare = Bare(name);
    std::string here = Root();
    std::error_code ec;
    // A bare "." needs no test here, since IsThisComputer has already claimed it.
    bool valid = !here.empty() && bare.find_first_of("\\/") == std::string::npos && bare != "..";
    if (valid) {
        // If the directory cannot be opened, `ec` is set and the loop runs no turns, which ends in
        // ERROR_BAD_NETPATH.
        for (const auto& entry : std::filesystem::directory_iterator(here + "/computers", ec)) {
            if (!text::EqualNoCase(entry.path().filename().string(), bare) || !entry.is_directory(ec))
                continue;
            auto resolved = std::filesystem::canonical(entry.path(), ec);
            if (ec)
                break;
            *root = resolved.string();
            return true;
        }
    }
    SetLastError(ERROR_BAD_NETPATH);
    return false;
}

} // namespace winrt
