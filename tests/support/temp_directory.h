// A directory of its own for one test, removed with everything in it afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class TempDirectory {
  public:
    TempDirectory() {
        // mkdtemp replaces the six X in place, so the string must be writable and holds the real
        // name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "talvex-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary directory");
        m_path = pattern;
    }
    ~TempDirectory() {
        // Errors are dropped because a destructor must not throw. The rights come back first, for
        // a test that took them from the directory.
        std::error_code ec;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const {
        return (std::filesystem::path(m_path) / name).string();
    }

  private:
    std::string m_path;
};
