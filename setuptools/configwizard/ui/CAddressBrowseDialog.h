// The address browser of the server page: the people and groups of the server's names.nsf in a list
// of available names, moved into a list of chosen names whose full names are returned.
#pragma once
#include "CWNotesSession.h"
#include "app/CWAddressBook.h"
#include "winrt/libloader.h"
#include <QDialog>
#include <string>
#include <vector>

class QTreeWidget;

namespace configwizard {

class CAddressBrowseDialog : public QDialog {
  public:
    explicit CAddressBrowseDialog(HMODULE module, QWidget* parent = nullptr);
    void SetDataDirectory(const std::string& dir) { dataDirectory_ = dir; }
    void SetServerName(const std::string& name) { serverName_ = name; }
    void SetNotesSession(NotesSession session) { session_ = std::move(session); }
    // IDOK or IDCANCEL.
    int DoModal();
    // The full names of the chosen entries, in the chosen list's order, after IDOK.
    const std::vector<std::string>& Result() const { return result_; }

    void accept() override;
    // Add, Remove and Remove all.
    void MoveChosen();
    void MoveBack();
    void MoveAllBack();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    void Insert(QTreeWidget* list, const CWAddressEntry& entry);
    // Moves the selected items (or all) from one list to the other.
    void Move(QTreeWidget* from, QTreeWidget* to, bool all);
    void UpdateButtons();

    HMODULE module_;
    std::string dataDirectory_, serverName_;
    NotesSession session_ = NotesSession::Process();
    QTreeWidget* available_ = nullptr;
    QTreeWidget* chosen_ = nullptr;
    std::vector<std::string> result_;
    bool initialised_ = false;
};

} // namespace configwizard
