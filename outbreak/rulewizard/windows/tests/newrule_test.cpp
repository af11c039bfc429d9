// A new rule written through the main dialog's wizard: the trigger's values, the office hours of
// its notification, an action with its delay and the default name; Finish places it after the last
// enabled rule and Apply writes every rule.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "../../tests/fixture_catalogue.h"
#include "cut_texts.h"
#include "library_texts.h"
#include <QTest>
#include "outbreak/implementors/hoursactor/HaHoursDialog.h"
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/rulewizard/windows/RwActionPage.h"
#include "outbreak/rulewizard/windows/RwActionPicker.h"
#include "outbreak/rulewizard/windows/RwEventPage.h"
#include "outbreak/rulewizard/windows/RwMainDialog.h"
#include "outbreak/rulewizard/windows/RwNamePage.h"
#include "outbreak/rulewizard/windows/RwReactionPage.h"
#include "testsupport/gui.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using namespace rulewiz;
using testsupport::Wide;

namespace {

// Plays a user who writes and edits rules through the modal wizard. The fixture registers a
// catalogue and the office-hours editor, then saves three rules with the last one disabled.
// Because a modal dialog holds up the click that opens it, its steps are queued on a zero timer
// beforehand, and timers nest where a page opens a further dialog. Inside such a script the
// current page is cast to the type expected, which gives null if the wizard stands elsewhere.
// Results are checked in the dialog's list, in the reloaded rules and in the files on disk.
template <class Page> Page* Current(RwSheet* sheet) {
    return dynamic_cast<Page*>(sheet->currentPage());
}

// Monday to Friday, 8 to 16, chosen on the office-hours grid as a user does: the hours 8 to 16 of
// every day by their headings, then Saturday and Sunday taken whole and cleared by their labels.
void ChooseWeekdaysEightToSixteen(HaHoursDialog* dialog) {
    // The cell sizes come from the grid, so the clicks follow its layout. Columns start at x 100
    // and rows at y 20: hour 8 is clicked at 100 + 8 * cw + cw / 2, the middle of its column, with
    // y 10 lying in the headings above the rows.
    const HaHoursGrid& g = dialog->Grid();
    const int cw = g.ColumnWidth(), rh = g.RowHeight();
    auto click = [&](int x, int y) {
        QTest::mouseClick(dialog->GridWidget(), Qt::LeftButton, {}, QPoint(x, y));
    };
    // Both ends are included, nine headings in all, which the saved text later gives as 8-16.
    for (int h = 8; h <= 16; ++h)
        click(100 + h * cw + cw / 2, 10);
    // Days count from Monday as 0, so 5 and 6 are Saturday and Sunday. The headings have already
    // marked hours 8 to 16 there: the first click on the label takes the whole day, the second
    // clears it. A single click would leave the day fully chosen.
    for (int day : {5, 6})
        for (int twice = 0; twice < 2; ++twice)
            click(50, 20 + day * rh + rh / 2);
}

// Gives each test its own catalogue and program directory, with Flood and Worm enabled and Macro
// disabled at the end.
class NewRuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        InstallFixtureCatalogue(root);
        // The reaction page's link opens the office-hours editor from this server, so it is
        // registered before a wizard can ask for it.
        ASSERT_TRUE(root.RegisterServer(std::string(TALVEX_BIN_DIR) + "/HoursActor.so"));
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        language = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RWIZ0409.so").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
        keys = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RuleWiz").c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(language, nullptr);
        ASSERT_NE(keys, nullptr);
        // The library's texts must be there before the tokens are loaded from them. Message boxes
        // still go to the recorder.
        TakeLibraryTexts(texts, language);
        // Set before the catalogue is opened; 0x409 matches the RWIZ0409 library loaded above.
        catalog.SetLanguageId(0x409);
        catalog.Tokens().Load(texts);
        ASSERT_EQ(catalog.Open(), 1);

        // Three rules, the last one disabled.
        dir = root.Path("program");
        std::filesystem::create_directories(dir);
        RwRuleList list;
        for (const char16_t* name : {u"Flood", u"Worm", u"Macro"}) {
            obrules::RuleItem rule;
            rule.displayName = name;
            // Trigger and action are copied from the catalogue's first entry, so the rules refer
            // to things the wizard can find there. The data is then set by rule: 5 for Flood, 4
            // for Worm and 6 for Macro, each with 60 as the second value.
            obrules::TriggerItem t = catalog.Entry(0).Triggers().At(1);
            t.triggerData = std::u16string(u"<BN>") +
                            (name[0] == u'F'   ? u"5"
                             : name[0] == u'W' ? u"4"
                                               : u"6") +
                            u"<EN><BH>60<EH>";
            rule.AddTrigger(t);
            rule.AddAction(catalog.Entry(0).Actions().At(1));
            size_t at = list.AddNew(rule);
            // AddNew returns the rule's index, which Disable takes. Macro is added last, so
            // disabling it leaves the enabled rules in front, and a new rule has to land between
            // Worm and Macro.
            if (name[0] == u'M')
                list.Disable(at);
        }
        ASSERT_EQ(list.Save(Wide(dir), keys, texts), 1);
    }
    void TearDown() override {
        CoUninitialize();
        FreeLibrary(language);
        FreeLibrary(keys);
    }

    testsupport::WinInstance root;
    HMODULE language = nullptr, keys = nullptr;
    FakeTexts texts;
    ObCatalog catalog{texts};
    std::string dir;
};

TEST_F(NewRuleTest, TheWizardWritesARuleThatTheFileKeeps) {
    int restarts = 0;
    RwMainDialog dialog(language, catalog, Wide(dir), keys, [&] { ++restarts; });
    dialog.show();
    std::vector<std::string> pages;
    // Queued before the click on 1003 further down, which does not return until the wizard has
    // closed. The locals captured by reference are thus still alive while this runs.
    QTimer::singleShot(0, [&] {
        auto* sheet = dynamic_cast<RwSheet*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        auto* event = Current<RwEventPage>(sheet);
        ASSERT_NE(event, nullptr);
        // The limit and the window, as the link control's value editors leave them.
        event->Link()->SetText(u"<BN>3<EN> mails with one attachment within <BH>10<EH> minutes");
        pages.push_back(testsupport::gui::Screenshot(sheet, "rulewiz_new_event"));
        // An empty result means that no cell or heading is cut and that the columns together fit
        // the list's width.
        EXPECT_EQ(CutTexts(event->List()), "");
        sheet->next();
        auto* reaction = Current<RwReactionPage>(sheet);
        ASSERT_NE(reaction, nullptr);
        // Checks the third reaction. The finished rule has two notifications, and the office hours
        // are the second of them.
        reaction->List()->topLevelItem(2)->setCheckState(0, Qt::Checked);
        // The office hours through HoursActor's editor, which the link control opens on a click.
        LpLinkWindow* link = reaction->Link()->Window();
        ASSERT_NE(link, nullptr);
        // The click below goes to the piece at size() - 1, which would be -1 for an empty link.
        ASSERT_FALSE(link->Nav().Pieces().empty());
        bool edited = false;
        // The editor is modal inside the wizard, so its steps are queued before the mouse click
        // that opens it.
        QTimer::singleShot(0, [&] {
            auto* hours = dynamic_cast<HaHoursDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(hours, nullptr) << "the office-hours editor";
            ChooseWeekdaysEightToSixteen(hours);
            pages.push_back(testsupport::gui::Screenshot(hours, "rulewiz_new_hours"));
            hours->accept();
            // Set last, so it stays false if the editor never opened or an assertion ended the
            // lambda early. A failed ASSERT in a lambda leaves just that lambda, hence the check
            // after the click.
            edited = true;
        });
        QTest::mouseClick(link, Qt::LeftButton, {},
                          link->PieceCentre(static_cast<int>(link->Nav().Pieces().size()) - 1));
        ASSERT_TRUE(edited);
        pages.push_back(testsupport::gui::Screenshot(sheet, "rulewiz_new_reaction"));
        sheet->next();
        auto* action = Current<RwActionPage>(sheet);
        ASSERT_NE(action, nullptr);
        // Supplies Yes for the question that may come up while the action is added; it has to be
        // ready before the picker opens.
        texts.answers = {IDYES};
        QTimer::singleShot(0, [&] {
            auto* picker = dynamic_cast<RwActionPicker*>(QApplication::activeModalWidget());
            ASSERT_NE(picker, nullptr);
            picker->List()->setCurrentItem(picker->List()->topLevelItem(0));
            // Only the minutes are typed. The hours stay as the picker offers them, and the saved
            // delay comes to 1 hour 30 minutes.
            picker->Minutes()->setText("30");
            pages.push_back(testsupport::gui::Screenshot(picker, "rulewiz_new_picker"));
            EXPECT_EQ(CutTexts(picker->List()), "");
            picker->accept();
        });
        // Opens the picker and comes back once the queued steps have accepted it, so the next
        // picture shows the action in the list.
        talvexui::Control<QPushButton>(action, 1037)->click();
        pages.push_back(testsupport::gui::Screenshot(sheet, "rulewiz_new_action"));
        EXPECT_EQ(CutTexts(action->List()), "") << "the delay shows whole";
        sheet->next();
        auto* name = Current<RwNamePage>(sheet);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->Name()->text(), "New rule 4");
        pages.push_back(testsupport::gui::Screenshot(sheet, "rulewiz_new_name"));
        sheet->button(QWizard::FinishButton)->click();
    });
    talvexui::Control<QPushButton>(&dialog, 1003)->click();
    // Event page, hours editor, reaction page, picker, action page and name page. A script that
    // stopped halfway would leave fewer pictures.
    ASSERT_EQ(pages.size(), 6u);
    for (const std::string& path : pages)
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << path;

    ASSERT_EQ(dialog.Rules().Count(), 4u);
    // Flood and Worm hold places 0 and 1, so the new rule takes 2 and the disabled Macro moves on
    // to 3.
    EXPECT_EQ(dialog.Rules().At(2).displayName, u"New rule 4") << "after the last enabled rule";
    EXPECT_EQ(dialog.Rules().At(3).displayName, u"Macro");
    // Apply writes the rules while the dialog stays open, and asks for one restart.
    talvexui::Control<QPushButton>(&dialog, 1063)->click();
    EXPECT_EQ(restarts, 1);

    RwRuleList back;
    ASSERT_TRUE(back.Load(Wide(dir), keys));
    ASSERT_EQ(back.Count(), 4u);
    const obrules::RuleItem& made = back.At(2);
    EXPECT_EQ(made.displayName, u"New rule 4");
    EXPECT_EQ(made.reactionMode, 0);
    ASSERT_EQ(made.Triggers().Count(), 1u);
    EXPECT_EQ(made.Triggers().At(0).triggerName, u"IdAttCountInTime");
    // The words of the link text are gone and the two marked values are kept, in their order.
    EXPECT_EQ(made.Triggers().At(0).triggerData, u"<BN>3<EN><BH>10<EH>");
    ASSERT_EQ(made.Notifications().Count(), 2u);
    // Each weekday carries its range, while Saturday and Sunday stand without hours because they
    // were cleared.
    EXPECT_EQ(made.Notifications().At(1).notifyData,
              u"<BO>MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN<EO>");
    ASSERT_EQ(made.Actions().Count(), 1u);
    EXPECT_EQ(made.Actions().At(0).actionName, u"BlockAll");
    EXPECT_EQ(made.Actions().At(0).delayHours, 1);
    EXPECT_EQ(made.Actions().At(0).delayMinutes, 30);
    // The raw file is read as well: sections count from 0, so four rules give Event0 to Event3
    // beside a count of 4.
    std::ifstream in(dir + "/ObRules.ini");
    std::stringstream file;
    file << in.rdbuf();
    for (const char* section : {"[Event0]", "[Event1]", "[Event2]", "[Event3]", "EventCount=4"})
        EXPECT_NE(file.str().find(section), std::string::npos) << section << "\n" << file.str();
}

TEST_F(NewRuleTest, AnEditGetsANewStampAndLosesTheOldStateFiles) {
    int restarts = 0;
    RwMainDialog dialog(language, catalog, Wide(dir), keys, [&] { ++restarts; });
    dialog.show();
    // A copy, not a reference, because the edit replaces the stamp in the rule.
    std::u16string old = dialog.Rules().At(0).fingerPrint;
    // Narrowed character by character, which is right as long as the stamp is plain ASCII.
    std::string stamp(old.begin(), old.end());
    // Two state files under the old stamp, and below them a third file with the same stamp but
    // another ending. The edit must remove the first two and leave the third.
    for (const char* file : {"_events.dat", "_state.dat"})
        std::ofstream(dir + "/" + stamp + file) << "x";
    std::ofstream(dir + "/" + stamp + "_keep.txt") << "x";
    // The edit command works on the selected rule, here Flood.
    dialog.List()->setCurrentItem(dialog.List()->topLevelItem(0));
    QTimer::singleShot(0, [&] {
        auto* sheet = dynamic_cast<RwSheet*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        auto* event = Current<RwEventPage>(sheet);
        ASSERT_NE(event, nullptr);
        event->Link()->SetText(u"<BN>8<EN> viruses within <BH>60<EH> minutes");
        // Three steps lead from the event page over reaction and action to the name page. The
        // pages passed on the way keep the values they were filled with.
        for (int step = 0; step < 3; ++step)
            sheet->next();
        ASSERT_NE(Current<RwNamePage>(sheet), nullptr);
        sheet->button(QWizard::FinishButton)->click();
    });
    talvexui::Control<QPushButton>(&dialog, 1005)->click();
    const obrules::RuleItem& edited = dialog.Rules().At(0);
    EXPECT_EQ(edited.displayName, u"Flood");
    EXPECT_EQ(edited.Triggers().At(0).triggerData, u"<BN>8<EN><BH>60<EH>");
    EXPECT_NE(edited.fingerPrint, old);
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + stamp + "_events.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + stamp + "_state.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + stamp + "_keep.txt"));

    // A wizard cancelled changes nothing.
    QTimer::singleShot(0, [&] { QApplication::activeModalWidget()->close(); });
    talvexui::Control<QPushButton>(&dialog, 1005)->click();
    EXPECT_EQ(dialog.Rules().At(0).fingerPrint, edited.fingerPrint);
    EXPECT_EQ(dialog.Rules().Count(), 3u);
}

} // namespace
