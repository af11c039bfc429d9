// A temporary server instance for unit tests.
#include "temp_instance.h"

#include "notesrt/init.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <strings.h>
#include <vector>

namespace notesrt::testing {

// Sets up a throwaway data directory with its own notes.ini, starts the runtime on it, and undoes
// both on destruction. The ini text starts from two defaults; an extra line whose name matches an
// earlier one without regard to case replaces its value, and others are appended.
std::string TempInstance::MakeIni(const std::string& dataDir, IniLines extraIni) {
    std::vector<std::pair<std::string, std::string>> lines = {{"Directory", dataDir},
                                                              {"ServerName", "CN=Srv1/O=Org1"}};
    for (const auto& extra : extraIni) {
        bool replaced = false;
        for (auto& line : lines) {
            if (strcasecmp(line.first.c_str(), extra.first.c_str()) == 0) {
                line.second = extra.second;
                replaced = true;
            }
        }
        if (!replaced) {
            lines.push_back(extra);
        }
    }
    std::string text = "[Notes]\n";
    for (const auto& [name, value] : lines) {
        text += name + "=" + value + "\n";
    }
    return text;
}

TempInstance::TempInstance(IniLines extraIni) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/notesrt-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern holds the real directory name from here on.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("TempInstance: cannot create a directory from " + pattern);
    }
    dataDir_ = std::filesystem::absolute(pattern).lexically_normal().string();
    iniPath_ = dataDir_ + "/notes.ini";
    {
        std::ofstream out(iniPath_, std::ios::binary);
        out << MakeIni(dataDir_, extraIni);
        if (!out.flush()) {
            // The destructor does not run when the constructor throws, so the directory is removed
            // here.
            std::filesystem::remove_all(dataDir_);
            throw std::runtime_error("TempInstance: cannot write " + iniPath_);
        }
    }
    std::string arg = iniArg();
    char program[] = "test";
    char* argv[] = {program, arg.data(), nullptr};
    if (NotesInitExtended(2, argv) != 0) {
        std::filesystem::remove_all(dataDir_);
        throw std::runtime_error("TempInstance: the runtime does not initialise on " + iniPath_);
    }
}

TempInstance::~TempInstance() {
    // The runtime is shut down before its files are deleted, and the error_code overload keeps a
    // failed delete from throwing out of the destructor.
    NotesTerm();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
}

} // namespace notesrt::testing
