// QuarDesk's main window: the menus, toolbar and accelerators of its resources, the quarantine list,
// the row count in the status bar, and the commands routed by id.
#pragma once
#include "ui/recent_files_menu.h"
#include "viewers/quarantine/app/list_model.h"
#include "viewers/quarantine/commands.h"
#include "viewers/quarantine/document.h"
#include "ui/profile.h"
#include "ui/resource_windows.h"
#include <QLabel>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <memory>

namespace quardesk {

class MainWindow : public QMainWindow, public CommandUi, public DocumentUi {
  public:
    // resources: the language library, or null for the program's own; ticks: the clock that ends
    // each counting slice (the system's millisecond counter unless given).
    explicit MainWindow(HMODULE resources, listview::TickSource ticks = {});
    ~MainWindow() override;

    QuarDocument& Document() { return document_; }
    QTableView* List() { return list_; }
    QLabel* CountPane() { return countPane_; }
    listview::ListLogic& Logic() { return *logic_; }

    void OnCommand(int id);
    // One counting slice and the count pane after it, as the count timer runs them.
    void CountSlice();
    // Enables the commands that need a selection.
    void UpdateCommands();
    std::vector<int> SelectedRows() const;

    // Modal dialogs run through this (tests replace it to look at them and answer).
    std::function<int(QDialog&)> runDialog = [](QDialog& d) { return d.exec(); };
    // The help file that Help Topics opens (the language chooser's result, found or not).
    std::string helpPath;
    // The mail system of the Mail commands; without one the logon fails.
    MailSystem* mail = nullptr;

    // CommandUi and DocumentUi.
    bool AskYesNo(const std::string& text) override;
    void Inform(const std::string& text) override;
    std::optional<std::string> ChooseFolder() override;
    std::optional<std::string> ChooseSaveFile(const std::string& proposed) override;
    void ShowStop(const std::string& text) override;
    std::optional<std::pair<std::string, size_t>>
    PromptSaveFile(const std::string& proposed,
                   const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats) override;
    std::string PersonalFolder() override;

    void UpdateTitle();
    void RecordsetOpened();

  private:
    void BuildToolbar();
    void Sort(int column, int direction);
    void ShowDetails();
    void ShowFilter(bool menuColumnOnly);
    void ShowColumns();
    void ShowAbout();
    void OpenFile();
    void ResetList();
    void AfterCount();
    void ContextMenu(const QPoint& at);
    void HeaderMenu(const QPoint& at);
    void ApplyColumnWidths();
    void SaveColumnWidths();
    void UpdateRecentFiles();

    HMODULE resources_;
    QuarDocument document_{*this};
    std::unique_ptr<listview::ListLogic> logic_;
    std::unique_ptr<QuarCommands> commands_;
    ListModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QLabel* countPane_ = nullptr;
    QTimer countTimer_;
    int sortColumn_ = 0;
    int menuColumn_ = -1;
    talvexui::Profile profile_;
    std::unique_ptr<talvexui::RecentFilesMenu> recent_;
};

} // namespace quardesk
