// The fixture catalogue installed in a test's Windows root: Outbreak.ini naming the product file
// and the plug-in library it points to.
#pragma once
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include "testsupport/win_instance.h"

inline void CopyFixture(const std::string& name, const std::string& to, const std::string& dir) {
    std::ifstream in(std::string(TALVEX_FIXTURE_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(to) << std::regex_replace(text.str(), std::regex("@DIR@"), dir);
}

inline void InstallFixtureCatalogue(testsupport::WinInstance& root) {
    std::filesystem::create_directories(root.Path("windows"));
    CopyFixture("Outbreak.ini", root.Path("windows/Outbreak.ini"), root.Root());
    CopyFixture("Talvex.ini", root.Path("Talvex.ini"), root.Root());
    std::ofstream(root.Path("VHQObTrg.so")) << "x";
}
