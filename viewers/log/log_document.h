// LogDesk's document without a window: the open log database, the log record set over the list
// query, opening with a fall-back, and the export of the listed rows in three formats.
#pragma once
#include "dao/dao.h"
#include "viewers/listview/list_logic.h"
#include "viewers/log/log_recordset.h"
#include "viewers/quarantine/document.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace logdesk {

class LogDocument : public listview::RecordSetHolder {
  public:
    explicit LogDocument(quardesk::DocumentUi& ui);
    ~LogDocument() override;

    std::function<void()> onRecordsetOpened;

    // The registry's default database, else the fixed fallback.
    bool OnNewDocument();
    // An empty path is the fixed fallback: Log.mdb in the program's directory.
    bool OnOpenDocument(const std::string& path);
    void DeleteContents();
    // The export of the listed rows; an empty path asks for path and format.
    bool DoSave(const std::string& path, size_t format = 0);

    listview::CDaoRecordsetForLV* GetRecordset() override { return set_.get(); }
    CDaoLogDeskRecordSet* LogRecordset() { return set_.get(); }
    dao::CDaoDatabase& Database() { return db_; }
    const std::vector<std::unique_ptr<viewexport::SaveHelp>>& Formats() const { return formats_; }
    const std::string& PathName() const { return pathName_; }
    bool IsOpen() const { return open_; }

    static std::string FallbackPath();

  private:
    void OpenAt(const std::string& path);

    quardesk::DocumentUi& ui_;
    bool open_ = false;
    dao::CDaoDatabase db_;
    std::unique_ptr<CDaoLogDeskRecordSet> set_;
    std::vector<std::unique_ptr<viewexport::SaveHelp>> formats_;
    std::string pathName_;
};

} // namespace logdesk
