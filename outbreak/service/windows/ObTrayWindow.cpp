/*
 * Ties the notification icon, its menu and the rules' status dialogs to one window. A press on the
 * icon pops up the menu, whose commands return through OnCommand and RunTrayCommand to the
 * service's functions or to OpenStatus and ShowInformation. Menu ids link the parts: an id less
 * the first rule command is the index into m_names, and it is also the key of the open dialogs in
 * m_status. Rules are not held but looked up by id in the rule directory at each use.
 */
#include "outbreak/service/windows/ObTrayWindow.h"
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include "outbreak/service/ObMessages.h"
#include "ui/notification_area.h"

namespace {

QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The icon record handed to this platform's notification area, the window as its owner.
class AreaShell : public ObShellPort {
  public:
    AreaShell(const void* owner, QIcon icon, talvexui::NotificationArea::PressHandler onPress)
        : m_owner(owner), m_icon(std::move(icon)), m_onPress(std::move(onPress)) {}
    bool Add(const ObIconRecord& r) override {
        return talvexui::NotificationArea::Instance().Add(m_owner, r.id, m_icon, Q(r.tip), m_onPress);
    }
    bool Modify(const ObIconRecord& r) override {
        QString tip = Q(r.tip);
        // The tip goes along only when the record's flags mark it; otherwise null is passed.
        return talvexui::NotificationArea::Instance().Modify(m_owner, r.id,
                                                             (r.flags & ObIconRecord::kTip) ? &tip : nullptr);
    }
    bool Delete(const ObIconRecord& r) override {
        return talvexui::NotificationArea::Instance().Remove(m_owner, r.id);
    }

  private:
    const void* m_owner;
    QIcon m_icon;
    talvexui::NotificationArea::PressHandler m_onPress;
};

// What the status dialog last heard from the rule's trigger.
struct StatusCache {
    bool fired = false, automatic = false, faulted = false;
};

} // namespace

ObTrayWindow::ObTrayWindow(ObTrayServices services) : m_services(std::move(services)) {
    m_window.setObjectName("OBFE");
    m_window.setWindowTitle("OBFE");
    m_window.setGeometry(0, 0, 20, 10);
    QIcon icon(talvexui::LoadIconPixmap(m_services.language, 951).scaled(32, 32));
    m_shell = std::make_unique<AreaShell>(
        this, icon, [this](Qt::MouseButton button, const QPoint& at) { OnIconPress(button, at); });
    // The icon keeps the raw pointer to the shell, so the shell is made first; being declared
    // first, it is also destroyed later.
    m_icon = std::make_unique<ObTrayIcon>(m_shell.get(), ObMessageText(m_services.language, 957));
    m_icon->Add();
    m_check.setInterval(static_cast<int>(m_services.iconCheck));
    // An icon the shell has lost comes back at the next tick, by default within about five
    // seconds.
    QObject::connect(&m_check, &QTimer::timeout, &m_window, [this] { m_icon->Check(); });
    m_check.start();
    m_menu = std::make_unique<ObTrayMenu>(m_services.language, &m_window, [this](int id) { OnCommand(id); });
}

// The status dialogs are children of m_window and go while it still exists. The icon removes
// itself through m_shell, which must still be there then.
ObTrayWindow::~ObTrayWindow() {
    m_check.stop();
    m_status.clear();
    m_icon.reset();
}

void ObTrayWindow::SetRules(const QStringList& names) {
    m_status.clear();
    // The menu and m_names must hold the same names in the same order, because OpenStatus turns an
    // entry's id back into an index.
    m_names = names;
    m_menu->RebuildRules(names);
}

void ObTrayWindow::OnIconPress(Qt::MouseButton button, const QPoint& globalAt) {
    // Any button other than left or right becomes 0x0207, which is not meant to open the menu.
    const UINT message = button == Qt::LeftButton ? 0x0201 : button == Qt::RightButton ? 0x0204 : 0x0207;
    QMenu* popup = m_menu->Popup();
    if (!ObTrayIcon::OpensMenu(message) || popup == nullptr)
        return;
    m_window.activateWindow();
    // Aligned bottom-right: the menu's lower right corner at the cursor.
    QSize size = popup->sizeHint();
    // With the cursor at (1900, 1060) and a menu of 200 by 150, the upper left corner goes to
    // (1700, 910).
    popup->popup(globalAt - QPoint(size.width(), size.height()));
}

void ObTrayWindow::OnCommand(int id) {
    // Filled anew for each command, so an about box given later through SetAbout takes effect.
    ObTrayActions actions;
    actions.about = m_services.about;
    actions.information = [this] { ShowInformation(); };
    actions.stop = m_services.stop;
    actions.start = m_services.start;
    actions.openStatus = [this](int menuId) { OpenStatus(menuId); };
    RunTrayCommand(id, m_services.directory, actions);
}

// Uses find, as indexing the map would leave an empty entry for an id without a dialog.
ObStatusDialog* ObTrayWindow::Status(int menuId) {
    auto it = m_status.find(menuId);
    return it != m_status.end() ? it->second.get() : nullptr;
}

// An open dialog is raised without asking the trigger again. Otherwise the rule must be in range,
// reachable and able to show a status before a dialog is built around functions that look it up by
// id.
ObStatusDialog* ObTrayWindow::OpenStatus(int menuId) {
    if (ObStatusDialog* open = Status(menuId)) {
        open->Window()->raise();
        open->Window()->activateWindow();
        return open;
    }
    const int index = menuId - kObFirstRuleCommand;
    ObRuleDirectory* rules = m_services.rules;
    bool askable = false;
    // The range is checked before m_names is indexed below. askable stays false when the directory
    // does not run the function for this id.
    if (rules == nullptr || index < 0 || index >= m_names.size() ||
        !rules->TryWithRule(menuId, [&](ObRule& rule) { askable = rule.CanShowStatus(); }) || !askable)
        return nullptr;

    // Shared, because the functions below live on in the dialog after this method has returned.
    auto cache = std::make_shared<StatusCache>();
    ObStatusSource source;
    source.displayName = m_names[index].toStdU16String();
    // Captures the directory and the id, not the rule, so each refresh looks the rule up again. If
    // it cannot be reached, the text is empty and the cache keeps its former values.
    source.triggerText = [rules, menuId, cache] {
        std::u16string text;
        rules->TryWithRule(menuId, [&](ObRule& rule) {
            cache->faulted = !rule.ShowStatus(&text, &cache->fired);
            cache->automatic = rule.Automatic();
        });
        return text;
    };
    // Answers with what the last trigger report left behind; the dialog asks for the text first on
    // every refresh.
    source.state = [cache](bool* fired, bool* automatic) {
        *fired = cache->fired;
        *automatic = cache->automatic;
    };
    source.apply = [rules, menuId](const ObEventChange& change) {
        rules->TryWithRule(menuId, [&](ObRule& rule) { rule.ChangeEvents(change); });
    };
    std::unique_ptr<ObStatusDialog> status = ObStatusDialog::Create(m_services.language, source, &m_window);
    if (!status || cache->faulted)
        return nullptr; // a trigger that faulted while the dialog opened was logged (978)
    QDialog* window = status->Window();
    QObject::connect(window, &QDialog::finished, &m_window, [this, menuId, window] {
        // Destroyed once the dialog's own signal has returned.
        QMetaObject::invokeMethod(
            &m_window,
            [this, menuId, window] {
                // Between the signal and this queued call, SetRules may have cleared the dialogs
                // and a new one may be open under the same id. Comparing the windows keeps that
                // one from being erased.
                ObStatusDialog* open = Status(menuId);
                if (open != nullptr && open->Window() == window)
                    m_status.erase(menuId);
            },
            Qt::QueuedConnection);
    });
    window->show();
    // Taken before the move below empties the unique_ptr.
    ObStatusDialog* shown = status.get();
    m_status[menuId] = std::move(status);
    return shown;
}

void ObTrayWindow::ShowInformation() {
    std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(m_services.language, 959);
    if (!dialog)
        return;
    // Its OK is taken without closing; only Cancel closes it.
    if (auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1))
        QObject::disconnect(ok, &QPushButton::clicked, nullptr, nullptr);
    // Blocks the caller in an event loop of its own, in which the timer's icon check keeps
    // running.
    dialog->exec();
}
