// talvexconsole's window: a tree of the server, its plug-ins and their sections, the properties of
// the chosen section in a list whose values may be edited into the plug-in's policy, and menus
// for properties, policies, tasks and tools.  The agent does the work; the window shows it.
#pragma once
#include "consoleagent/console_agent.h"

#include <QMainWindow>
#include <QString>

class OutbreakPage;
class QStackedWidget;
class TextCoderDialog;
class QTreeWidget;
class QTreeWidgetItem;
class QTableWidget;
class QTableWidgetItem;
class QMenu;

class ConsoleWindow : public QMainWindow {
  public:
    ConsoleWindow(consoleagent::Agent& agent, const QString& server);

    // Loads every registered plug-in and asks each for its properties.
    void RefreshProperties();
    // The edited values of the shown section go to its plug-in as policy values, then the policy is
    // enforced and the properties read again; the export's answer.
    bool EnforcePolicy();
    // Shows the node of a plug-in's section; false when the tree has none.
    bool SelectSection(const std::string& id, const std::string& section);
    // The shown list's value of a property, as the administrator reads and edits it; false when the
    // list has no such row.
    bool ShownValue(const QString& name, QString* text) const;
    bool EditShownValue(const QString& name, const QString& text);
    void RunTask(const QString& taskId);
    // The rule library the outbreak plug-in's page offers.
    void SetRuleLibrary(const QString& path) { ruleLibrary_ = path; }
    OutbreakPage* Outbreak() const { return outbreak_; }
    // Tools > Text coder: the dialog, made on first use.
    TextCoderDialog* OpenTextCoder();
    // One picture per tree node: console-<node path>.png in dir; the paths written.
    QStringList SaveNodeSnapshots(const QString& dir);

  private:
    void ShowNode(QTreeWidgetItem* item);
    void Report(const char* exportName, const consoleagent::CallResult& result);
    void FillTaskMenu();
    bool EnforceOutbreakRules(const std::string& id);
    QTableWidgetItem* ValueCell(const QString& name) const;

    consoleagent::Agent& agent_;
    QString server_;
    QTreeWidget* tree_;
    QTableWidget* list_;
    QStackedWidget* pages_;
    OutbreakPage* outbreak_;
    TextCoderDialog* coder_ = nullptr;
    QString ruleLibrary_;
    QMenu* tasks_;
    bool filling_ = false;
};
