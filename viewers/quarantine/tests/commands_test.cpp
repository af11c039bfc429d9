// QuarDesk's record commands on a real quarantine table: delete statements, the filtered delete, the
// whole-table delete, saving files back and the mail steps against a recording mail system.
#include "viewers/quarantine/commands.h"
#include "viewers/quarantine/quar_strings.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include "testsupport/temp_dir.h"
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace quardesk;

// Runs QuarCommands on a fresh three-row quarantine table, with scripted answers in place of
// dialogs and a recorder in place of the mail program. The fixture opens the list query, marks its
// Action column and hands database, set and ui_ to the commands, which take rows by their
// zero-based place in the list. ScriptedUi logs what it is asked or told; an empty folder or
// saveFile stands for a cancelled prompt. RecordingMail and its messages append their steps to one
// Recording, so a test can compare the exact order of calls.
class ScriptedUi : public CommandUi {
  public:
    bool AskYesNo(const std::string& text) override {
        asked.push_back(text);
        return yes;
    }
    void Inform(const std::string& text) override { told.push_back(text); }
    std::optional<std::string> ChooseFolder() override { return folder; }
    std::optional<std::string> ChooseSaveFile(const std::string& proposed) override {
        proposedNames.push_back(proposed);
        return saveFile;
    }
    bool yes = true;
    std::optional<std::string> folder, saveFile;
    std::vector<std::string> asked, told, proposedNames;
};

class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daotest::CreateLogDatabase(dir_.Path() + "/log.mdb");
        db_.Open(dir_.Path() + "/log.mdb");
        viewertest::AddVirusRows(db_, viewertest::ThreeRows());
        set_.Open(dao::dbOpenDynaset, LoadQuarString(kIdsListQuery));
        // The heading is looked up among the fields of the set, so the set must be open first.
        // Until this call the column is -1, which matches no field, and no action code would be
        // translated.
        set_.SetActionColumn(FindActionColumn(set_, LoadQuarString(kIdsActionHeading)));
    }
    std::vector<std::string> Numbers() { return viewertest::FirstColumn(set_); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Members are destroyed in reverse order: the record set goes before the database it points
    // to, and the folder object goes last.
    testsupport::TempDir dir_{"quarcmd"};
    dao::CDaoDatabase db_;
    CDaoQuarDeskRecordSet set_{&db_};
    ScriptedUi ui_;
    QuarCommands commands_{db_, set_, ui_};
};

TEST_F(CommandsTest, DeleteStatements) {
    // The columns text brings its own leading comma and trailing blank, and WHERE appears only
    // with a filter. Thus "[Action] = 1" with ",Viruses.Action " gives "Viruses.*,Viruses.Action
    // FROM Viruses WHERE [Action] = 1".
    EXPECT_EQ(QuarCommands::DeleteStatement("", ""), "DELETE Viruses.*FROM Viruses ;");
    EXPECT_EQ(QuarCommands::DeleteStatement("[Action] = 1", ",Viruses.Action "),
              "DELETE Viruses.*,Viruses.Action FROM Viruses WHERE [Action] = 1  ;");
    // The value stands in double quotes, so its apostrophe goes into the statement single, not
    // doubled.
    EXPECT_EQ(QuarCommands::DeleteStatement("[Owner] = \"O'Neil\"", ",Viruses.Owner "),
              "DELETE Viruses.*,Viruses.Owner FROM Viruses WHERE [Owner] = \"O'Neil\"  ;");
}

TEST_F(CommandsTest, ActionWordsAndCodes) {
    ASSERT_EQ(set_.ActionColumn(), 3);
    struct Case {
        int field;
        listview::CellValue value;
        const char* shown;
    } cases[] = {
        {3,
         [] {
             listview::CellValue v;
             v.vt = VT_I4;
             v.integer = 0;
             return v;
         }(),
         "Infected"},
        {3,
         [] {
             listview::CellValue v;
             v.vt = VT_I4;
             v.integer = 1;
             return v;
         }(),
         "Blocked"},
        {3,
         [] {
             listview::CellValue v;
             v.vt = VT_I4;
             // Code 2 has no word, so the number itself is shown.
             v.integer = 2;
             return v;
         }(),
         "2"},
        {3, listview::CellValue::Text("1"), "Blocked"},
        {3, listview::CellValue::Text("1x"), "1x"},
        {1,
         [] {
             listview::CellValue v;
             v.vt = VT_I4;
             // The same 1 that reads "Blocked" in column 3 stays a number here, because column 1
             // is not the Action column.
             v.integer = 1;
             return v;
         }(),
         "1"},
    };
    // Each case is copied, because DisplayValue rewrites the value in place.
    for (Case c : cases) {
        set_.DisplayValue(c.field, c.value);
        EXPECT_EQ(listview::VariantToText(c.value), c.shown);
    }
    std::string typed = "bLoCkEd";
    EXPECT_TRUE(set_.StoreValue(3, typed));
    EXPECT_EQ(typed, "1");
    typed = "infected";
    EXPECT_TRUE(set_.StoreValue(3, typed));
    EXPECT_EQ(typed, "0");
    // Field 2 is not the Action column: StoreValue answers false and leaves the text alone, even
    // though the word is a known one.
    typed = "blocked";
    EXPECT_FALSE(set_.StoreValue(2, typed));
    EXPECT_EQ(typed, "blocked");
}

TEST_F(CommandsTest, DeleteFilteredRemovesOnlyTheFilteredRows) {
    std::string typed = "blocked";
    // Filters hold stored codes, so the word has to become "1" before the item is built.
    // FilterDisplayText turns it back into "Blocked" for the user.
    set_.StoreValue(3, typed);
    listview::FilterInfo item("=", typed, "Action", "equal to");
    ASSERT_TRUE(set_.AddFilter(item));
    EXPECT_EQ(set_.FilterDisplayText(item), "Action equal to Blocked");
    EXPECT_EQ(commands_.FilteredColumns(), ",Viruses.Action ");
    EXPECT_TRUE(commands_.DeleteFiltered());
    EXPECT_EQ(ui_.asked, std::vector<std::string>{LoadQuarString(kIdsAskDeleteFiltered)});
    // The filter is still on the set after the delete and would hide the rows that were kept, so
    // it goes before they are counted.
    set_.RemoveColumnFilters("Action");
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q2", "Q3"}));
}

TEST_F(CommandsTest, DeleteFilteredWithoutFilterSaysSoAndKeepsEveryRow) {
    EXPECT_FALSE(commands_.DeleteFiltered());
    // The missing filter is noticed before the question, so the user is never asked to confirm a
    // delete that cannot run.
    EXPECT_TRUE(ui_.asked.empty());
    EXPECT_EQ(ui_.told, std::vector<std::string>{LoadQuarString(kIdsNoFilter)});
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
}

TEST_F(CommandsTest, AFailingDeleteShowsTheDatabaseError) {
    // Writing the filter text directly skips AddFilter, so the unknown field reaches the database
    // with the delete, whose error text must then be shown.
    set_.m_strFilter = "[NoSuchField] = 1";
    EXPECT_FALSE(commands_.DeleteFiltered());
    ASSERT_EQ(ui_.told.size(), 1u);
    EXPECT_FALSE(ui_.told[0].empty());
    EXPECT_NE(ui_.told[0], LoadQuarString(kIdsNoFilter));
    set_.m_strFilter.clear();
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
}

TEST_F(CommandsTest, DeleteAllOnlyWhenAnsweredYes) {
    ui_.yes = false;
    EXPECT_FALSE(commands_.DeleteAll());
    EXPECT_EQ(Numbers().size(), 3u);
    ui_.yes = true;
    EXPECT_TRUE(commands_.DeleteAll());
    EXPECT_TRUE(Numbers().empty());
}

TEST_F(CommandsTest, DeleteItemsRemovesTheSelectedRows) {
    // Places 0 and 2 are Q1 and Q3. Both are meant as places in the list before the delete, so
    // removing one row must not shift the other.
    commands_.DeleteItems({0, 2});
    EXPECT_EQ(ui_.asked, std::vector<std::string>{LoadQuarString(kIdsAskDeleteItems)});
    EXPECT_EQ(Numbers(), (std::vector<std::string>{"Q2"}));
}

TEST_F(CommandsTest, SaveOneRowWritesItsBytesUnderItsLastComponent) {
    ui_.saveFile = dir_.Path() + "/chosen.bin";
    // A single row asks for a file rather than a folder. The stored name "..\mail\invoice.exe" is
    // proposed as "invoice.exe", but the bytes go to the path the user chose.
    commands_.SaveItems({0});
    EXPECT_EQ(ui_.proposedNames, std::vector<std::string>{"invoice.exe"});
    EXPECT_EQ(Read(*ui_.saveFile), viewertest::ThreeRows()[0].content);
}

TEST_F(CommandsTest, SaveThreeRowsIntoOneFolder) {
    ui_.folder = dir_.Path() + "/out";
    std::filesystem::create_directory(*ui_.folder);
    // A file already in the folder under the same name is overwritten without a question.
    std::ofstream(*ui_.folder + "/eicar.com") << "old content, replaced";
    // Several rows ask once for a folder, and each file takes the last part of its stored name.
    // Backslash and slash both separate: "C:\temp\eicar.com" becomes "eicar.com" and
    // "notes/it's.txt" becomes "it's.txt".
    commands_.SaveItems({0, 1, 2});
    EXPECT_TRUE(ui_.proposedNames.empty());
    const auto rows = viewertest::ThreeRows();
    EXPECT_EQ(Read(*ui_.folder + "/invoice.exe"), rows[0].content);
    EXPECT_EQ(Read(*ui_.folder + "/eicar.com"), rows[1].content);
    EXPECT_EQ(Read(*ui_.folder + "/it's.txt"), rows[2].content);
    // The stored "..\" must not lead out of the chosen folder.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/invoice.exe"));
    // Cancelling the folder writes nothing.
    ui_.folder.reset();
    // With the folder gone, a write after the cancelled prompt would have to create it again and
    // be noticed.
    std::filesystem::remove_all(dir_.Path() + "/out");
    commands_.SaveItems({0, 1});
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/out"));
}

// The mail system's steps as calls, one text per step; a step named in `fail` fails.
struct Recording {
    std::vector<std::string> calls;
    // Searched for as a part of the recorded call, so "attach notes/it's.txt" matches although the
    // file's content follows the name.
    std::string fail;
    bool logon = true;
};

class RecordingMessage : public MailMessage {
  public:
    explicit RecordingMessage(Recording& r) : r_(r) {}
    void SetMessageProps(const std::string& subject, const std::string& cls,
                         const std::string& body) override {
        r_.calls.push_back("props " + subject + "|" + cls + "|" + body);
    }
    bool AddRecipient(const std::string& name) override { return Step("to " + name); }
    bool Attach(const std::string& name, const dao::Bytes& content) override {
        return Step("attach " + name + " " + std::string(content.begin(), content.end()));
    }
    bool SaveAndShow() override { return Step("show"); }

  private:
    // The call is recorded before its result is decided, so a failing step still appears in the
    // list. An empty fail is tested first because an empty text is found in every call, which
    // would make every step fail.
    bool Step(const std::string& call) {
        r_.calls.push_back(call);
        return r_.fail.empty() || call.find(r_.fail) == std::string::npos;
    }
    Recording& r_;
};

class RecordingMail : public MailSystem, public MailSession {
  public:
    explicit RecordingMail(Recording& r) : r_(r) {}
    std::unique_ptr<MailSession> Logon() override {
        if (!r_.logon) {
            return nullptr;
        }
        // Logon must hand over an object the caller owns, while the RecordingMail lives in the
        // test. Forward is that object and only points back, so it must not outlive the mail
        // system.
        struct Forward : MailSession {
            RecordingMail* mail;
            std::unique_ptr<MailMessage> CreateMessage() override { return mail->CreateMessage(); }
        };
        auto session = std::make_unique<Forward>();
        session->mail = this;
        return session;
    }
    std::unique_ptr<MailMessage> CreateMessage() override {
        r_.calls.push_back("create");
        return std::make_unique<RecordingMessage>(r_);
    }

  private:
    Recording& r_;
};

TEST_F(CommandsTest, MailStepsPerRow) {
    // Q2 has no owner: its message has no recipient and is shown all the same.
    db_.Execute("UPDATE [Viruses] SET [Owner] = '' WHERE [QNumber] = 'Q2'");
    Recording r;
    r.fail = "attach eicar.com"; // never matches: the stored name has its folders
    RecordingMail mail(r);
    // With false each message goes to the row's owner; with true, as in the next test, it goes to
    // the lab address.
    commands_.MailItems({0, 1}, mail, false);
    const std::string props =
        "props " + LoadQuarString(kIdsMailSubject) + "|IPM.Note|" + LoadQuarString(kIdsMailBody);
    const auto rows = viewertest::ThreeRows();
    // Rows are mailed from the last to the first, so row 1 (Q2) comes before row 0. Attachments
    // keep the full stored name, unlike saved files.
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"create", props, "attach C:\\temp\\eicar.com " + rows[1].content,
                                        "show", "create", props, "to Alice Adams",
                                        "attach ..\\mail\\invoice.exe " + rows[0].content, "show"}));
}

TEST_F(CommandsTest, AFailingStepEndsOnlyItsRow) {
    Recording r;
    r.fail = "attach notes/it's.txt";
    RecordingMail mail(r);
    commands_.MailItems({1, 2}, mail, true);
    const std::string lab = "to " + LoadQuarString(kIdsLabAddress);
    // Both rows reach the recipient step, so the failure in row 2 comes only afterwards, at its
    // attachment.
    ASSERT_EQ(std::count(r.calls.begin(), r.calls.end(), lab), 2);
    // Row 2 fails at its attachment and is not shown; row 1 still is.
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "show"), 1);
    // Row 2 is handled first, so a "show" at the very end proves that the run went on to row 1
    // after the failure.
    EXPECT_EQ(r.calls.back(), "show");
}

TEST_F(CommandsTest, AFailedLogonSaysSoAndMailsNothing) {
    Recording r;
    r.logon = false;
    RecordingMail mail(r);
    commands_.MailItems({0}, mail, false);
    // Not even "create" is recorded: the null session ends the command before any message is made.
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(ui_.told, std::vector<std::string>{LoadQuarString(kIdsLogonFailed)});
}

} // namespace
