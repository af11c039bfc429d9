// Fixture trees of the directory tests: files and directories made under temporary directories,
// removed with the fixture.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include "CVH_UT_String.h"
#include "testsupport/temp_dir.h"

namespace dirfixture {

namespace fs = std::filesystem;

using TempDir = testsupport::TempDir;

// Builds and reads back the trees the directory tests work on, creating parent directories as
// needed, and converts between standard strings, CVH_UT_String and backslash paths.
inline void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode keeps line ends as given, and an existing file is replaced, not added to.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened reads as an empty string, so a test cannot tell it from an empty
// file.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void MakeDir(const std::string& path) {
    fs::create_directories(path);
}

inline CVH_UT_String S(const std::string& text) {
    return CVH_UT_String(text.c_str());
}

inline std::string Native(CVH_UT_String str) {
    const char* psz = str.GetNative();
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    return psz ? psz : "";
}

inline std::string Backslashes(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

} // namespace dirfixture
