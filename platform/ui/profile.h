// A program's per-user settings under HKEY_CURRENT_USER Software\Talvex\<application>: integers by
// section and entry, and the recent-file list (section "Recent File List", File1 to File<n>).
#pragma once
#include <string>
#include <vector>

namespace talvexui {

class Profile {
  public:
    explicit Profile(std::string application, int recentFiles = 4)
        : key_("Software\\Talvex\\" + std::move(application)), recentFiles_(recentFiles) {}

    int GetInt(const std::string& section, const std::string& entry, int fallback) const;
    bool WriteInt(const std::string& section, const std::string& entry, int value) const;

    // Most recent first.
    std::vector<std::string> RecentFiles() const;
    // Puts the path first, drops a repeat and what falls off the end.
    void AddRecentFile(const std::string& path) const;

  private:
    std::string key_;
    int recentFiles_;
};

} // namespace talvexui
