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

namespace dirfixture {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vhdir_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path() const { return m_path.string(); }
    std::string operator/(const std::string& relative) const { return (m_path / relative).string(); }

  private:
    fs::path m_path;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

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
    return psz ? psz : "";
}

inline std::string Backslashes(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

} // namespace dirfixture
