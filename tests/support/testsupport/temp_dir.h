// Test helper: a fresh directory under the temporary directory ($TMPDIR, else /tmp), removed with
// everything in it when the test lets go of it (kept when the environment has TALVEX_KEEP_TEST_DIRS).
#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
  public:
    // Throws std::runtime_error when the directory cannot be made.
    explicit TempDir(const std::string& prefix = "talvex-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // A name in it (the file need not exist).
    std::string Path(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
    std::string operator/(const std::string& name) const { return Path(name); }

  private:
    std::string path_;
};

// Where test files go: $TMPDIR, else /tmp.
std::filesystem::path TempRoot();

} // namespace testsupport
