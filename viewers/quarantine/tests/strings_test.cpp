// QuarDesk's texts: English from the program's own resources, German from the language library that
// the chooser finds beside the program, and the German list query's headings with its Action column.
#include "viewers/langchooser/langchooser.h"
#include "viewers/quarantine/quar_recordset.h"
#include "viewers/quarantine/quar_strings.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/resources.h"
#include "winrt/uitemplates.h"
#include <gtest/gtest.h>

namespace {

using namespace quardesk;

// Checks QuarDesk's texts in both languages: first straight from the program, then from the German
// library after ChooseLanguageLibrary has found it and SetQuarResourceModule has made it the
// source. The second test goes on to open the German list query, because headings, action words
// and the search for the Action column must all come from the same language. Library, module
// setting and LANG outlast a test body, so the fixture undoes them.
class StringsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
        // The setting is program-wide and would otherwise still name the freed library when the
        // next test loads a text.
        SetQuarResourceModule(nullptr);
        unsetenv("LANG");
    }
    testsupport::WinInstance win_;
    HMODULE library_ = nullptr;
};

TEST_F(StringsTest, EnglishFromTheProgram) {
    EXPECT_EQ(LoadQuarString(kIdsActionHeading), "Action");
    EXPECT_EQ(LoadQuarString(kIdsAskDeleteItems), "\"Are you sure you wish to delete the item(s)?\"");
    // The placeholder comes back unfilled; the path is put in by whoever shows the message.
    EXPECT_EQ(LoadQuarString(kIdsOpenFailed), "Unable to open the log database \"%s\"");
    EXPECT_EQ(LoadQuarString(kIdsLogonFailed),
              "Failed to logon to your mail client to send the mail.\nThis option is unavailable");
    EXPECT_EQ(LoadQuarString(4), "");
}

TEST_F(StringsTest, GermanFromTheLanguageLibrary) {
    // Has to be set before the chooser runs, as it picks the library by this language.
    setenv("LANG", "de_DE.UTF-8", 1);
    // The library is looked for beside the module named here: the program directory.
    ASSERT_TRUE(
        langchooser::ChooseLanguageLibrary(&library_, std::string(TALVEX_BIN_DIR) + "/QuarDesk", "QDSK"));
    // Finding the library does not switch the texts; until this call they still come from the
    // program.
    SetQuarResourceModule(library_);
    EXPECT_EQ(LoadQuarString(kIdsActionHeading), "Maßnahme");
    EXPECT_EQ(LoadQuarString(kIdsBlocked), "Blockiert");
    EXPECT_EQ(LoadQuarString(kIdsMailSubject),
              "Nachricht des Administrators - Ihr Dokument wurde aus der Quarantäne freigegeben.");
    // Menus do not go through LoadQuarString, so the library is named directly here.
    HRSRC found = FindResourceW(library_, MAKEINTRESOURCEW(128), RT_MENU);
    ASSERT_NE(found, nullptr);
    std::vector<winrt::ui::MenuItem> menu;
    ASSERT_TRUE(winrt::ui::ParseMenu(LockResource(LoadResource(library_, found)),
                                     SizeofResource(library_, found), &menu));
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].text, u"&Datei");
    EXPECT_EQ(menu[1].items[0].text, u"&Löschen\tEntf");

    testsupport::TempDir dir("quarstrings");
    daotest::CreateLogDatabase(dir.Path() + "/log.mdb");
    dao::CDaoDatabase db;
    db.Open(dir.Path() + "/log.mdb");
    viewertest::AddVirusRows(db, viewertest::ThreeRows());
    CDaoQuarDeskRecordSet set(&db);
    // The query is itself one of the translated texts, and its field names become the column
    // headings. An English Action heading would find no column in this set.
    set.Open(dao::dbOpenDynaset, LoadQuarString(kIdsListQuery));
    std::vector<std::string> headings;
    for (int i = 0; i < set.GetFieldCount(); ++i) {
        dao::CDaoFieldInfo info;
        set.GetFieldInfo(i, info);
        headings.push_back(info.m_strName);
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"QNummer", "VirusName", "Anlage", "Maßnahme", "Speicherort",
                                                  "Absender", "Empfänger", "Datum"}));
    set.SetActionColumn(FindActionColumn(set, LoadQuarString(kIdsActionHeading)));
    ASSERT_EQ(set.ActionColumn(), 3);
    // The first row, Q1, holds code 1. The codes are the same in every language; only the words
    // differ.
    listview::CellValue value = listview::FromDaoValue(set.GetFieldValue(3));
    EXPECT_TRUE(set.DisplayValue(3, value));
    EXPECT_EQ(value.text, "Blockiert");
    // The typed word is matched against the German text without regard to case and becomes the
    // same code 1.
    std::string typed = "BLOCKIERT";
    EXPECT_TRUE(set.StoreValue(3, typed));
    EXPECT_EQ(typed, "1");
}

} // namespace
