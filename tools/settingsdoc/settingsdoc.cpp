// settingsdoc: writes docs/settings.md from the settings table, checks a checked-in copy against it
// and finds setting names written out in production code instead of taken from the table.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include "base/diag/CVH_UT_SettingsTable.h"

namespace fs = std::filesystem;

namespace {

template <std::size_t N> void Rows(std::ostringstream& out, const TxSettingInfo (&table)[N]) {
    out << "| Name | Type | Default | Range | Meaning |\n|---|---|---|---|---|\n";
    for (const TxSettingInfo& info : table)
        out << "| `" << info.pszName << "` | " << info.pszType << " | " << info.pszDefault << " | "
            << info.pszRange << " | " << info.pszMeaning << " |\n";
}

std::string Page() {
    std::ostringstream out;
    out << "# notes.ini settings\n\n"
        << "The `TALVEX_*` settings of notes.ini that the suite reads, " << kTxSettingCount
        << " in all. Written by `settingsdoc` from `base/diag/CVH_UT_Settings.def`; do not edit.\n\n";
    Rows(out, kTxSettings);
    out << "\n## Process environment\n\n"
        << "The `TALVEX_*` variables of the process environment that the suite reads, " << kTxEnvironmentCount
        << " in all, from `base/diag/CVH_UT_Environment.def`.\n\n";
    Rows(out, kTxEnvironment);
    return out.str();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Folders whose code is no production code of the suite: tests, tools and the platform it runs on.
bool Skipped(const fs::path& relative) {
    static const char* const kSkipped[] = {"tests",    "e2e",   "fuzz",  "bench",
                                           "platform", "tools", "build", ".git"};
    for (const fs::path& part : relative)
        for (const char* skipped : kSkipped)
            if (part == skipped)
                return true;
    return false;
}

bool IsSource(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".hpp" || ext == ".cc";
}

int CheckLiterals(const fs::path& root) {
    int found = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        if (it->is_directory() && Skipped(relative)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !IsSource(it->path()))
            continue;
        std::ifstream in(it->path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number)
            if (line.find("\"TALVEX_") != std::string::npos) {
                std::cerr << relative.string() << ":" << number
                          << ": setting name outside the table: " << line << "\n";
                ++found;
            }
    }
    return found == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::cout << Page();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) {
        if (ReadAll(argv[2]) == Page())
            return 0;
        std::cerr << argv[2] << " differs from the settings table; rewrite it with: settingsdoc > " << argv[2]
                  << "\n";
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--literals") == 0)
        return CheckLiterals(argv[2]);
    std::cerr << "usage: settingsdoc [--check PAGE | --literals SOURCE_ROOT]\n";
    return 2;
}
