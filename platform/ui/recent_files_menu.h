// The recent-file entries of a program's File menu: the numbered items go before the menu's
// placeholder command, which shows only while the list is empty.
#pragma once
#include <QList>
#include <QMenu>
#include <functional>
#include <string>
#include <vector>

namespace talvexui {

class RecentFilesMenu {
  public:
    // menus: the menu bar holding the placeholder command (57616); open is called with a chosen path.
    RecentFilesMenu(QWidget* menus, std::function<void(const std::string&)> open);
    // Replaces the entries by "&1 path" and so on, most recent first, commands 57616 onwards.
    void Update(const std::vector<std::string>& files);

  private:
    std::function<void(const std::string&)> open_;
    QMenu* fileMenu_ = nullptr;
    QAction* placeholder_ = nullptr;
    QList<QAction*> entries_;
};

} // namespace talvexui
