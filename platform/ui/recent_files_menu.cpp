// The recent-file entries of a File menu.
#include "ui/recent_files_menu.h"

#include "ui/resource_windows.h"

namespace talvexui {

RecentFilesMenu::RecentFilesMenu(QWidget* menus, std::function<void(const std::string&)> open)
    : open_(std::move(open)) {
    // Without a placeholder command both pointers stay null, and Update does nothing.
    const auto placeholders = CommandActions(menus, 57616);
    if (placeholders.isEmpty())
        return;
    placeholder_ = placeholders[0];
    // An action can sit in several widgets, such as toolbars; only a menu will do here.
    for (QObject* owner : placeholder_->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(owner))
            fileMenu_ = menu;
}

void RecentFilesMenu::Update(const std::vector<std::string>& files) {
    if (fileMenu_ == nullptr || placeholder_ == nullptr)
        return;
    for (QAction* action : entries_) {
        fileMenu_->removeAction(action);
        // Later: the action may be the one whose command opened the file.
        action->setObjectName(QString());
        action->deleteLater();
    }
    entries_.clear();
    placeholder_->setVisible(files.empty());
    for (size_t i = 0; i < files.size(); ++i) {
        auto* action =
            new QAction(QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(files[i])), fileMenu_);
        // The second file becomes "&2 path" with the name 57617.
        action->setObjectName(QString::number(57616 + i));
        const std::string file = files[i];
        QObject::connect(action, &QAction::triggered, fileMenu_, [this, file] { open_(file); });
        // Each item goes directly before the same placeholder, so the items keep the order of the
        // list.
        fileMenu_->insertAction(placeholder_, action);
        entries_.append(action);
    }
}

} // namespace talvexui
