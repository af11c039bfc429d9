// QuarDesk's record commands.
#include "viewers/quarantine/commands.h"
#include "viewers/quarantine/quar_strings.h"
#include <algorithm>
#include <fstream>

namespace quardesk {

namespace {

// Sorting through the reverse iterators puts the highest row first: {2, 5, 3} becomes {5, 3, 2}.
// DeleteItems depends on this order, because removing row 5 first leaves the positions of rows 3
// and 2 as they were. The vector is a copy, so the caller's selection keeps its order.
std::vector<int> LastFirst(std::vector<int> rows) {
    std::sort(rows.rbegin(), rows.rend());
    return rows;
}

} // namespace

// Moves the shared record set to the row and leaves it there, so a caller must not count on the
// current record staying put. The number comes from field 0, which ties the list query to having
// the quarantine number as its first column.
std::string QuarCommands::QNumberAt(int row) {
    set_.SetAbsoluteRow(row);
    return set_.GetFieldValue(0).AsText();
}

void QuarCommands::DeleteItems(const std::vector<int>& rows) {
    if (rows.empty() || !ui_.AskYesNo(LoadQuarString(kIdsAskDeleteItems))) {
        return;
    }
    // One try block surrounds the whole loop: the first database error ends it, and the rows not
    // yet reached are left alone.
    try {
        for (int row : LastFirst(rows)) {
            set_.SetAbsoluteRow(row);
            set_.Delete();
        }
    } catch (const dao::CDaoException& e) {
        ui_.Inform(e.what());
    }
}

void QuarCommands::SaveItems(const std::vector<int>& rows) {
    if (!set_.IsOpen() || rows.empty()) {
        return;
    }
    std::optional<std::string> folder;
    // Several rows share one folder, asked for once before any record is read, so cancelling here
    // writes nothing. A single row leaves the folder unset and gets a file dialog inside the loop.
    if (rows.size() > 1) {
        folder = ui_.ChooseFolder();
        if (!folder) {
            return;
        }
    }
    try {
        for (int row : LastFirst(rows)) {
            std::optional<QuarantinedFile> file = GetVirus(db_, QNumberAt(row));
            // Throwing hands a vanished record to the catch below, which shows the message and
            // gives up the remaining rows.
            if (!file) {
                dao::ThrowDao(dao::kErrNoCurrentRecord, "No current record.");
            }
            // Only the last component: a stored name with directory parts stays inside the folder.
            const std::string name = LastComponent(file->fileName);
            std::optional<std::string> path =
                folder ? std::optional(*folder + "/" + name) : ui_.ChooseSaveFile(name);
            // Only the single-row dialog can leave the path empty; with a folder chosen there is
            // always a path.
            if (!path) {
                continue;
            }
            std::ofstream out(*path, std::ios::binary | std::ios::trunc);
            if (out) {
                out.write(reinterpret_cast<const char*>(file->content.data()),
                          static_cast<std::streamsize>(file->content.size()));
            }
        }
    } catch (const dao::CDaoException& e) {
        ui_.Inform(e.what());
    }
}

bool QuarCommands::MailQuarantinedItem(int row, MailSession& session, bool toLab) {
    try {
        // The content is read through the stored query by quarantine number; the list's record set
        // only supplies that number.
        std::optional<QuarantinedFile> file = GetVirus(db_, QNumberAt(row));
        if (!file) {
            return false;
        }
        std::unique_ptr<MailMessage> message = session.CreateMessage();
        if (!message) {
            return false;
        }
        message->SetMessageProps(LoadQuarString(kIdsMailSubject), "IPM.Note", LoadQuarString(kIdsMailBody));
        const std::string recipient = toLab ? LoadQuarString(kIdsLabAddress) : file->owner;
        if (!recipient.empty()) {
            // An unresolved name leaves the message without a recipient; the user can add one.
            message->AddRecipient(recipient);
        }
        if (!message->Attach(file->fileName, file->content)) {
            return false;
        }
        return message->SaveAndShow();
    } catch (const std::exception&) {
        return false;
    }
}

void QuarCommands::MailItems(const std::vector<int>& rows, MailSystem& mail, bool toLab) {
    // One logon serves all the selected rows, and the session outlives each message made from it.
    std::unique_ptr<MailSession> session = mail.Logon();
    if (!session) {
        ui_.Inform(LoadQuarString(kIdsLogonFailed));
        return;
    }
    for (int row : LastFirst(rows)) {
        // The result is dropped, so a row that fails does not keep the next ones from being
        // mailed.
        MailQuarantinedItem(row, *session, toLab);
    }
}

std::string QuarCommands::DeleteStatement(const std::string& filter, const std::string& columns) {
    std::string sql = "DELETE Viruses.*";
    if (!filter.empty()) {
        // Each column entry brings its own leading comma and trailing space, so ",Viruses.Owner "
        // yields "DELETE Viruses.*,Viruses.Owner FROM Viruses WHERE ...". A column list without
        // that trailing space would run into FROM.
        sql += columns + "FROM Viruses WHERE " + filter + "  ";
    } else {
        sql += "FROM Viruses ";
    }
    return sql + ";";
}

std::string QuarCommands::FilteredColumns() {
    return set_.FilteredSourceColumns();
}

bool QuarCommands::DeleteAll() {
    return listview::DeleteAllRows(db_, ui_, LoadQuarString(kIdsAskDeleteAll), DeleteStatement);
}

bool QuarCommands::DeleteFiltered() {
    return listview::DeleteFilteredRows(db_, set_, ui_, LoadQuarString(kIdsAskDeleteFiltered),
                                        LoadQuarString(kIdsNoFilter), DeleteStatement);
}

} // namespace quardesk
