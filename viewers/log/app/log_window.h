// LogDesk's main window: the menus and accelerators of its resources, the log list with its level
// icons, sorted by time at first, the row count in the status bar, and the commands routed by id.
#pragma once
#include "ui/recent_files_menu.h"
#include "viewers/log/log_commands.h"
#include "viewers/log/log_document.h"
#include "viewers/quarantine/app/list_model.h"
#include "ui/profile.h"
#include "ui/resource_windows.h"
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <memory>

namespace logdesk {

class LogWindow : public QMainWindow, public quardesk::DocumentUi, public LogCommandUi {
  public:
    // resources: the language library, or null for the program's own.
    explicit LogWindow(HMODULE resources);
    ~LogWindow() override;

    LogDocument& Document() { return document_; }
    QTableView* List() { return list_; }
    QLabel* CountPane() { return countPane_; }
    listview::ListLogic& Logic() { return *logic_; }
    int SortColumn() const { return sortColumn_; }

    void OnCommand(int id);

    // The language's help file, which Help Topics opens.
    std::string helpPath;

    // Modal dialogs run through this (tests replace it to look at them and answer).
    std::function<int(QDialog&)> runDialog = [](QDialog& d) { return d.exec(); };
    // The Save As dialog's answer: path and format index (tests replace it).
    std::function<std::optional<std::pair<std::string, size_t>>(const std::string&)> chooseExport;

    void ShowStop(const std::string& text) override;
    std::optional<std::pair<std::string, size_t>>
    PromptSaveFile(const std::string& proposed,
                   const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats) override;
    std::string PersonalFolder() override { return {}; }
    bool AskYesNo(const std::string& text) override;
    void Inform(const std::string& text) override;

  private:
    void RecordsetOpened();
    void ResetList();
    void AfterCount();
    void Sort(int column, int direction);
    void HeaderMenu(const QPoint& at);
    void ShowFilter(bool menuColumnOnly);
    void ShowAbout();
    void BuildToolbar();

    HMODULE resources_;
    LogDocument document_{*this};
    std::unique_ptr<listview::ListLogic> logic_;
    std::unique_ptr<LogCommands> commands_;
    quardesk::ListModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QLabel* countPane_ = nullptr;
    QTimer countTimer_;
    int sortColumn_ = 0;
    int menuColumn_ = -1;
    talvexui::Profile profile_;
    std::unique_ptr<talvexui::RecentFilesMenu> recent_;
};

} // namespace logdesk
