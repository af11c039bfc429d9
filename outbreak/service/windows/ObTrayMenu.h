// The notification icon's menu from the service's language library: its commands, and the rules
// submenu that holds one entry per rule from id 5000 on.  GUI thread only.
#pragma once
#include <QMenu>
#include <QString>
#include <QStringList>
#include <functional>
#include "outbreak/service/ObProductManager.h"
#include "ui/resource_windows.h"

constexpr int kObFirstRuleCommand = kObFirstRuleMenuId;

class ObTrayMenu {
  public:
    // Null popup when the library has no menu 957.
    ObTrayMenu(HMODULE language, QWidget* parent, talvexui::CommandHandler onCommand);

    QMenu* Popup() const { return m_popup; }
    QMenu* Rules() const { return m_rules; }
    // Every entry is replaced: the rules' names in order, or the grayed entry when there is none.
    void RebuildRules(const QStringList& names);

  private:
    HMODULE m_language;
    talvexui::CommandHandler m_onCommand;
    QMenu* m_popup = nullptr;
    QMenu* m_rules = nullptr;
};

// What the menu's commands do; the service gives the actions, tests record them.
struct ObTrayActions {
    std::function<void()> about, information, stop;
    std::function<void(const std::u16string& commandLine)> start;
    std::function<void(int ruleCommand)> openStatus;
};
// Dispatches a command of the menu; the programs are started from `directory`.
void RunTrayCommand(int id, const std::u16string& directory, const ObTrayActions& actions);
