// Engine directories for the tests of the engine binding: a temporary directory holding a link to
// the built engine library (the real one or a test double) and the files it reads.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "testsupport/temp_dir.h"

class EngineDir {
  public:
    // variant: "real" (the stand-in engine with its shipped signature files), or a test double
    // "full", "noext", "noclose".
    explicit EngineDir(const std::string& variant) : m_dir("engine"), m_path(m_dir.Path()) {
        std::filesystem::path library;
        if (variant == "real") {
            std::filesystem::path shipped = std::string(TALVEX_BIN_DIR) + "/engine";
            library = shipped / "txscan32.so";
            for (const char* name : {"txscan32.dat", "txextra1.dat"})
                std::filesystem::copy_file(shipped / name, m_path / name);
        } else {
            library = std::string(TALVEX_TEST_BIN_DIR) + "/fakeengine/" + variant + "/txscan32.so";
        }
        std::filesystem::create_symlink(library, m_path / "txscan32.so");
    }
    EngineDir(const EngineDir&) = delete;
    EngineDir& operator=(const EngineDir&) = delete;

    std::string Path() const { return m_path.string(); }
    std::string Library() const { return (m_path / "txscan32.dll").string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(m_path / name, std::ios::binary | std::ios::trunc) << text;
    }
    void Remove(const std::string& name) const { std::filesystem::remove(m_path / name); }
    // The calls the test double wrote, one line each.
    std::string Calls() const {
        std::ifstream in(m_path / "fake_calls.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    testsupport::TempDir m_dir;
    std::filesystem::path m_path;
};
