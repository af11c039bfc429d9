// talvexconsole's window: a tree of the server, its plug-ins and their sections, the properties of
// the chosen section in a list whose values may be edited into the plug-in's policy, and menus
// for properties, policies, tasks and tools.  The agent does the work; the window shows it.
#pragma once
#include "consoleagent/console_agent.h"

#include <QMainWindow>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;
class QTableWidget;
class QMenu;

class ConsoleWindow : public QMainWindow {
  public:
    ConsoleWindow(consoleagent::Agent& agent, const QString& server);

    // Loads every registered plug-in and asks each for its properties.
    void RefreshProperties();
    // The edited values of the shown section go to its plug-in as policy values, then the policy is
    // enforced and the properties read again.
    void EnforcePolicy();
    void RunTask(const QString& taskId);
    // One picture per tree node: console-<node path>.png in dir; the paths written.
    QStringList SaveNodeSnapshots(const QString& dir);

  private:
    void ShowNode(QTreeWidgetItem* item);
    void Report(const char* exportName, const consoleagent::CallResult& result);
    void FillTaskMenu();

    consoleagent::Agent& agent_;
    QString server_;
    QTreeWidget* tree_;
    QTableWidget* list_;
    QMenu* tasks_;
    bool filling_ = false;
};
