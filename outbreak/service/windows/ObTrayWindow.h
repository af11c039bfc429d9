// The service's hidden window "OBFE" on the GUI thread: the notification icon with its periodic
// check, the icon's menu, the rules' status dialogs, the about box and the information dialog.
#pragma once
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include "outbreak/service/ObRuleDirectory.h"
#include "outbreak/service/ObTrayIcon.h"
#include "outbreak/service/windows/ObStatusDialog.h"
#include "outbreak/service/windows/ObTrayMenu.h"

// What the window needs of the service; tests record the programs started and the stop.
struct ObTrayServices {
    HMODULE language = nullptr;
    ObRuleDirectory* rules = nullptr;
    DWORD iconCheck = 5000;
    std::u16string directory; // the service's own, ending in its separator
    std::function<void()> stop;
    std::function<void(const std::u16string& commandLine)> start;
    std::function<void()> about;
};

class ObTrayWindow {
  public:
    explicit ObTrayWindow(ObTrayServices services);
    ~ObTrayWindow();
    ObTrayWindow(const ObTrayWindow&) = delete;
    ObTrayWindow& operator=(const ObTrayWindow&) = delete;

    QWidget* Window() { return &m_window; }
    void SetAbout(std::function<void()> about) { m_services.about = std::move(about); }
    ObTrayMenu& Menu() { return *m_menu; }
    ObTrayIcon& Icon() { return *m_icon; }
    // The rules were loaded or reloaded: their names from id 5000.  Open status dialogs close, as
    // their ids may now belong to other rules.
    void SetRules(const QStringList& names);
    // A press on the icon: the menu at `globalAt` for a left or right press.
    void OnIconPress(Qt::MouseButton button, const QPoint& globalAt);
    void OnCommand(int id);
    // The rule's status dialog, opened or only focused when it is open; null when the rule's trigger
    // cannot be asked.
    ObStatusDialog* OpenStatus(int menuId);
    ObStatusDialog* Status(int menuId);
    // Dialog 959; modal, without owner.
    void ShowInformation();

  private:
    ObTrayServices m_services;
    QWidget m_window;
    std::unique_ptr<ObShellPort> m_shell;
    std::unique_ptr<ObTrayIcon> m_icon;
    std::unique_ptr<ObTrayMenu> m_menu;
    QTimer m_check;
    QStringList m_names;
    std::map<int, std::unique_ptr<ObStatusDialog>> m_status;
};
