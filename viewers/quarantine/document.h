// QuarDesk's document without a window: the open log and quarantine database, the list record set
// over it, opening with a fall-back to the previous database, and the export of the listed rows.
#pragma once
#include "dao/dao.h"
#include "viewers/export/db_qsave.h"
#include "viewers/listview/list_logic.h"
#include "viewers/quarantine/quar_recordset.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quardesk {

// What the document asks of its window.
class DocumentUi {
  public:
    virtual ~DocumentUi() = default;
    // The message box with the stop icon.
    virtual void ShowStop(const std::string& text) = 0;
    // The save dialog with the formats' type list; the chosen path and format, or nothing.
    virtual std::optional<std::pair<std::string, size_t>>
    PromptSaveFile(const std::string& proposed,
                   const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats) = 0;
    // The user's documents folder, empty when there is none.
    virtual std::string PersonalFolder() = 0;
};

class QuarDocument : public listview::RecordSetHolder {
  public:
    explicit QuarDocument(DocumentUi& ui);
    ~QuarDocument() override;

    // Called after every open, successful or not (the views reset and rebuild their columns).
    std::function<void()> onRecordsetOpened;

    // Without a path, the registry's default database.  byName: opened by the user naming the file
    // (command line, File Open, recent file), which makes the path the document's path name.
    bool OnOpenDocument(const std::string& path, bool byName);
    bool OnNewDocument() { return OnOpenDocument({}, false); }
    void DeleteContents();
    // The export of the listed rows; an empty path asks for one.
    bool DoSave(const std::string& path, bool replace);

    listview::CDaoRecordsetForLV* GetRecordset() override { return set_.get(); }
    CDaoQuarDeskRecordSet* QuarRecordset() { return set_.get(); }
    dao::CDaoDatabase& Database() { return db_; }
    void SetActionColumn(int column);
    int ActionColumn() const { return actionColumn_; }

    const std::string& PathName() const { return pathName_; }
    // The database's full path, or the file's name when it was opened by name.
    const std::string& Title() const { return title_; }
    bool IsOpen() const { return open_; }

  private:
    void OpenAt(const std::string& path);

    DocumentUi& ui_;
    int actionColumn_ = -1;
    bool open_ = false;
    dao::CDaoDatabase db_;
    std::unique_ptr<CDaoQuarDeskRecordSet> set_;
    std::vector<std::unique_ptr<viewexport::SaveHelp>> formats_;
    std::string pathName_, title_;
};

// A text with one %s (or %d) filled, as the resource texts are written.
std::string FormatText(const std::string& format, const std::string& value);

} // namespace quardesk
