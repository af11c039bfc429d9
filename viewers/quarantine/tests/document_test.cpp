// QuarDesk's document: the registry's default database at start, a failed open that names the path
// and keeps the database that was open, and the export of the listed rows.
#include "viewers/quarantine/document.h"
#include "viewers/quarantine/quar_strings.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace quardesk;

// Takes QuarDocument through start, open and export on a temporary log database, with RecordingUi
// standing in for the message box and the save prompt. An empty answer means the prompt was
// cancelled; otherwise it is returned with format index 0. DocumentTest fills the database and
// counts each onRecordsetOpened call in announced_. The registry value has to be set before
// OnNewDocument, which takes its path from there, while OnOpenDocument is given the path directly.
class RecordingUi : public DocumentUi {
  public:
    void ShowStop(const std::string& text) override { stops.push_back(text); }
    std::optional<std::pair<std::string, size_t>>
    PromptSaveFile(const std::string& proposed,
                   const std::vector<std::unique_ptr<viewexport::SaveHelp>>&) override {
        proposals.push_back(proposed);
        if (!answer) {
            return std::nullopt;
        }
        return std::pair<std::string, size_t>{*answer, 0};
    }
    std::string PersonalFolder() override { return folder; }
    std::vector<std::string> stops, proposals;
    std::optional<std::string> answer;
    std::string folder = "/home/user/Documents";
};

class DocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.Path() + "/log.mdb";
        daotest::CreateLogDatabase(path_);
        // A local database object, so it is gone before a test has the document open the same
        // file.
        dao::CDaoDatabase db;
        db.Open(path_);
        viewertest::AddVirusRows(db, viewertest::ThreeRows());
        document_.onRecordsetOpened = [this] { ++announced_; };
    }
    void SetDefault(const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "DefaultDatabase", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }

    // Declared first, so the registry the document reads exists before the document is built and
    // outlives it.
    testsupport::WinInstance win_;
    testsupport::TempDir dir_{"quardoc"};
    std::string path_;
    RecordingUi ui_;
    QuarDocument document_{ui_};
    int announced_ = 0;
};

TEST_F(DocumentTest, StartsOnTheRegistrysDatabase) {
    SetDefault(path_);
    ASSERT_TRUE(document_.OnNewDocument());
    // A start from the registry shows the whole path as title but leaves PathName empty. A file
    // opened by the user gets its bare name as title and its path as PathName, as the tests below
    // show.
    EXPECT_EQ(document_.Title(), path_);
    EXPECT_EQ(document_.PathName(), "");
    EXPECT_EQ(viewertest::FirstColumn(*document_.GetRecordset()),
              (std::vector<std::string>{"Q1", "Q2", "Q3"}));
    EXPECT_EQ(announced_, 1);
}

TEST_F(DocumentTest, WithoutADefaultTheOpenFailsWithTheMessage) {
    EXPECT_FALSE(document_.OnNewDocument());
    // No default means an empty path, which still goes into the message and leaves empty quotes.
    EXPECT_EQ(ui_.stops, std::vector<std::string>{"Unable to open the log database \"\""});
    EXPECT_EQ(document_.GetRecordset(), nullptr);
    // The callback runs after a failed open too, with no record set behind it, so a handler must
    // be ready for a null GetRecordset.
    EXPECT_EQ(announced_, 1);
}

TEST_F(DocumentTest, ABadFileOpenKeepsTheOpenDatabase) {
    ASSERT_TRUE(document_.OnOpenDocument(path_, true));
    EXPECT_EQ(document_.Title(), "log.mdb");
    const std::string bad = dir_.Path() + "/notes.txt";
    // The file exists but holds no database, so the open fails on its content and not on a missing
    // path.
    std::ofstream(bad) << "no database at all";
    EXPECT_FALSE(document_.OnOpenDocument(bad, true));
    EXPECT_EQ(ui_.stops, std::vector<std::string>{"Unable to open the log database \"" + bad + "\""});
    // The old database must stay in use until the new one is open. Rows, title and path all have
    // to be those from before the failed attempt.
    ASSERT_NE(document_.GetRecordset(), nullptr);
    EXPECT_EQ(viewertest::FirstColumn(*document_.GetRecordset()),
              (std::vector<std::string>{"Q1", "Q2", "Q3"}));
    EXPECT_EQ(document_.Title(), "log.mdb");
    EXPECT_EQ(document_.PathName(), path_);
}

TEST_F(DocumentTest, SaveAsProposesTheNameAndWritesTheListedRows) {
    ASSERT_TRUE(document_.OnOpenDocument(path_, true));
    auto* set = document_.QuarRecordset();
    // The export follows the list as shown: the filter drops Q2, and the sort puts Q3 before Q1 in
    // the new file.
    ASSERT_TRUE(set->AddFilter(listview::FilterInfo("=", "Alice Adams", "Recipient", "equal to")));
    set->SetSort("[DateTimeStored]", 1);
    // The apostrophes check that a quote character in the export path does no harm.
    const std::string folder = dir_.Path() + "/O'Brien's";
    std::filesystem::create_directory(folder);
    ui_.answer = folder + "/export.mdb";
    // An empty name makes DoSave ask for one. It proposes the personal folder plus the open file's
    // name without extension, and the answer may lie elsewhere.
    ASSERT_TRUE(document_.DoSave({}, true));
    EXPECT_EQ(ui_.proposals, std::vector<std::string>{"/home/user/Documents/log"});
    dao::CDaoDatabase out;
    out.Open(*ui_.answer);
    dao::CDaoRecordset rows(&out);
    rows.Open(dao::dbOpenDynaset, "[Viruses]");
    std::vector<std::string> numbers;
    for (; !rows.IsEOF(); rows.MoveNext()) {
        numbers.push_back(rows.GetFieldValue("QNumber").AsText());
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"Q3", "Q1"}));
    // The document stays on its database.
    EXPECT_EQ(document_.PathName(), path_);
}

TEST_F(DocumentTest, AFailedExportLeavesNoFile) {
    ASSERT_TRUE(document_.OnOpenDocument(path_, true));
    // Set without AddFilter, so the unknown field is still in the filter when the export reads the
    // rows.
    document_.QuarRecordset()->m_strFilter = "[NoSuchField] = 1";
    ui_.answer = dir_.Path() + "/half.mdb";
    EXPECT_FALSE(document_.DoSave({}, true));
    // The target must not stay behind half written, where it could be taken for a complete export.
    EXPECT_FALSE(std::filesystem::exists(*ui_.answer));
    // A cancelled prompt also returns false, so the result alone does not tell it from a failed
    // export.
    ui_.answer.reset();
    EXPECT_FALSE(document_.DoSave({}, true));
}

} // namespace
