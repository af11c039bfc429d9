// Temporary directories of the tests.
#include "testsupport/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

fs::path TempRoot() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/tmp");
}

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (TempRoot() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory from " + pattern + ": " +
                                 std::strerror(errno));
    path_ = fs::absolute(pattern).lexically_normal().string();
}

TempDir::~TempDir() {
    if (std::getenv("TALVEX_KEEP_TEST_DIRS") != nullptr)
        return;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // A test may have taken its own rights away (to see a write fail); the removal needs them back.
    for (auto it =
             fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

} // namespace testsupport
