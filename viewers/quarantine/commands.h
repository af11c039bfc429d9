// What QuarDesk's list does with quarantine records, without a window: delete, save back to disk,
// mail to the owner or the lab, delete the filtered rows or the whole table.
#pragma once
#include "dao/dao.h"
#include "viewers/listview/list_delete.h"
#include "viewers/quarantine/get_virus.h"
#include "viewers/quarantine/quar_recordset.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quardesk {

// The questions and messages the commands show; the window answers them, tests script them.
class CommandUi : public listview::DeleteUi {
  public:
    virtual std::optional<std::string> ChooseFolder() = 0;
    virtual std::optional<std::string> ChooseSaveFile(const std::string& proposed) = 0;
};

// The steps of preparing one mail in the user's mail system.  A step that fails ends that message.
class MailMessage {
  public:
    virtual ~MailMessage() = default;
    // Subject, message class, body and delete-after-submit; the result does not matter.
    virtual void SetMessageProps(const std::string& subject, const std::string& messageClass,
                                 const std::string& body) = 0;
    // Resolves the name in the address book and adds it as the To recipient.
    virtual bool AddRecipient(const std::string& name) = 0;
    virtual bool Attach(const std::string& fileName, const dao::Bytes& content) = 0;
    // Saves the message and shows it in the compose window.
    virtual bool SaveAndShow() = 0;
};

class MailSession {
  public:
    virtual ~MailSession() = default;
    // A new message in the Outbox of the default store; null when a step failed.
    virtual std::unique_ptr<MailMessage> CreateMessage() = 0;
};

class MailSystem {
  public:
    virtual ~MailSystem() = default;
    // Null when the logon failed.
    virtual std::unique_ptr<MailSession> Logon() = 0;
};

class QuarCommands {
  public:
    QuarCommands(dao::CDaoDatabase& db, CDaoQuarDeskRecordSet& set, CommandUi& ui)
        : db_(db), set_(set), ui_(ui) {}

    // The rows are the list's selected rows; each command walks them from the last up.
    void DeleteItems(const std::vector<int>& rows);
    void SaveItems(const std::vector<int>& rows);
    void MailItems(const std::vector<int>& rows, MailSystem& mail, bool toLab);
    // True when the statement ran; the caller resets the list either way.
    bool DeleteFiltered();
    bool DeleteAll();

    // One row's message; false when a step failed or the record is gone.
    bool MailQuarantinedItem(int row, MailSession& session, bool toLab);

    // "DELETE Viruses.* ..." for a filter (empty: every row) and its column list.
    static std::string DeleteStatement(const std::string& filter, const std::string& columns);
    // ",Viruses.Field " for each filtered column, in the filter map's order.
    std::string FilteredColumns();

  private:
    std::string QNumberAt(int row);

    dao::CDaoDatabase& db_;
    CDaoQuarDeskRecordSet& set_;
    CommandUi& ui_;
};

} // namespace quardesk
