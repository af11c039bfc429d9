// The main dialog on a rule file: rules listed by priority with the selected one's description,
// the list commands through its buttons, and a window close that saves without asking.
#include <gtest/gtest.h>
#include <QAction>
#include <QPushButton>
#include <QTimer>
#include <QWizard>
#include "../../tests/fake_texts.h"
#include "outbreak/rulewizard/windows/RwMainDialog.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"
#include "ui/resource_windows.h"
#include "winrt/resources.h"
#include "winrt/shellhelp.h"

using namespace rulewiz;
using testsupport::Wide;

namespace {

// Runs the main dialog on a rule file in a temporary directory. SetUp saves the rules Flood, Worm
// and Macro there, and a dialog opened on that directory is then driven through its buttons by
// control id. Message boxes go to the recording texts, which also supply the answers, and the
// callback given to the dialog counts restarts. What was saved or discarded is judged by loading
// the file into a new list, not by asking the dialog. The libraries and the file have to be in
// place before a dialog is made.
class MainDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        language = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RWIZ0409.so").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
        // The program file itself is opened as data too: the rule images 435 and 436 are read from
        // it, and saving and loading rules take its handle.
        keys = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RuleWiz").c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(language, nullptr);
        ASSERT_NE(keys, nullptr);
        // Put in before the tokens are loaded from these texts. 213, 116 and 135 are the pieces of
        // the description expected later: "When 3 mails, react. Then: BlockAll".
        texts.texts.insert({{213, u"When %s, "},
                            {116, u"react. "},
                            {135, u"Then: "},
                            {319, u"Rule"},
                            {101, u"&About RuleWiz..."}});
        catalog.Tokens().Load(texts);
        RwRuleList list;
        for (const char16_t* name : {u"Flood", u"Worm", u"Macro"}) {
            obrules::RuleItem rule;
            rule.displayName = name;
            obrules::TriggerItem t;
            // The wizard text carries 5 for all three rules while the trigger data carries the
            // rule's own number: 3 for Flood, 4 for Worm, 6 for Macro. Flood's description must
            // therefore read "3 mails", which shows that the stored value replaces the one in the
            // text.
            t.wizardText = u"<BN>5<EN> mails";
            t.triggerData = std::u16string(u"<BN>") +
                            (name[0] == u'F'   ? u"3"
                             : name[0] == u'W' ? u"4"
                                               : u"6") +
                            u"<EN>";
            rule.AddTrigger(t);
            obrules::ActionItem a;
            a.actionName = u"BlockAll";
            rule.AddAction(a);
            list.AddNew(rule);
        }
        ASSERT_EQ(list.Save(Wide(dir.Path()), keys, texts), 1);
    }
    void TearDown() override {
        FreeLibrary(language);
        FreeLibrary(keys);
    }
    // Puts a space after each name, the last one too, so the expected strings end in a space.
    std::string Names(RwMainDialog& d) const {
        std::string out;
        for (int i = 0; i < d.List()->topLevelItemCount(); ++i)
            out += d.List()->topLevelItem(i)->text(0).toStdString() + " ";
        return out;
    }
    // The id must be that of a push button in the dialog. Qt ignores click() on a disabled button,
    // so a command whose button is greyed has to go through Command instead.
    void Click(RwMainDialog& d, int id) { talvexui::Control<QPushButton>(&d, id)->click(); }

    testsupport::TempDir dir{"rwmain"};
    HMODULE language = nullptr, keys = nullptr;
    // Declared before the catalogue, which is constructed from it; members are initialised in the
    // order of their declaration.
    FakeTexts texts;
    ObCatalog catalog{texts};
    int restarts = 0;
};

TEST_F(MainDialogTest, ListsRulesAndRunsTheListCommands) {
    RwMainDialog dialog(language, catalog, Wide(dir.Path()), keys, [this] { ++restarts; });
    EXPECT_EQ(Names(dialog), "Flood Worm Macro ");
    EXPECT_EQ(dialog.Description()->Text(), u"When 3 mails, react. Then: BlockAll");
    testsupport::gui::Screenshot(&dialog, "rulewiz_main");
    auto* about = dialog.findChild<QAction*>("16");
    ASSERT_NE(about, nullptr) << "the window menu's about item, command 16";
    EXPECT_EQ(about->text(), "&About RuleWiz...");
    EXPECT_EQ(dialog.actions().indexOf(about), 1) << "after a separator";
    // Both are brought to one format because QImage compares images of different formats as
    // unequal, even when they look alike.
    const QImage on = talvexui::LoadIconPixmap(keys, 435).toImage().convertToFormat(QImage::Format_ARGB32),
                 off = talvexui::LoadIconPixmap(keys, 436).toImage().convertToFormat(QImage::Format_ARGB32);
    // Without this check two icons that failed to load would be equal null images, and the
    // comparisons below would prove nothing.
    ASSERT_EQ(on.size(), QSize(16, 16)) << "the enabled rule's image in the program file";
    ASSERT_NE(on, off);
    auto image = [&](int row) {
        return dialog.List()->topLevelItem(row)->icon(0).pixmap(16, 16).toImage().convertToFormat(
            QImage::Format_ARGB32);
    };

    EXPECT_EQ(image(0), on);
    Click(dialog, 1011); // disable Flood: it goes to the end
    EXPECT_EQ(Names(dialog), "Worm Macro Flood ");
    EXPECT_EQ(image(0), on);
    EXPECT_EQ(image(2), off);
    EXPECT_TRUE(talvexui::Control<QPushButton>(&dialog, 1010)->isEnabled());
    EXPECT_FALSE(talvexui::Control<QPushButton>(&dialog, 1008)->isEnabled());
    // Worm, now first, is selected; with nothing above it, the move-up button 1008 stays disabled.
    dialog.List()->setCurrentItem(dialog.List()->topLevelItem(0));
    EXPECT_FALSE(talvexui::Control<QPushButton>(&dialog, 1008)->isEnabled());
    // Sent as a command because the greyed button would swallow a click. The refusal shows message
    // 177 and leaves the order alone.
    dialog.Command(1008); // move up the first
    // The whole record is compared, so this also shows that disabling Flood brought up no message.
    EXPECT_EQ(texts.ShownIds(), std::vector<unsigned>{177});
    EXPECT_EQ(Names(dialog), "Worm Macro Flood ");
    // The answers are used in turn: No to the first question keeps Worm, Yes to the second deletes
    // it. Exactly one rule is gone after two clicks.
    texts.answers = {IDNO, IDYES};
    Click(dialog, 1007);
    Click(dialog, 1007);
    EXPECT_EQ(Names(dialog), "Macro Flood ");
    EXPECT_EQ(texts.shown.back(), (ShownMessage{203, {u"Worm"}, MB_YESNO | MB_ICONQUESTION}));

    dialog.show();
    dialog.close();
    EXPECT_EQ(restarts, 1) << "a close after changes saves and restarts without asking";
    // A new list reads the directory, so the checks see what reached the disk, including the order
    // and Flood's disabled state.
    RwRuleList back;
    ASSERT_TRUE(back.Load(Wide(dir.Path()), keys));
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back.At(0).displayName, u"Macro");
    EXPECT_EQ(back.At(1).displayName, u"Flood");
    EXPECT_EQ(back.At(1).enabled, 0);
}

TEST_F(MainDialogTest, CancelDiscards) {
    {
        // The block destroys the dialog before the file is read back, so a save made while it goes
        // away would be noticed too.
        RwMainDialog dialog(language, catalog, Wide(dir.Path()), keys, [this] { ++restarts; });
        Click(dialog, 1011);
        dialog.reject();
    }
    RwRuleList back;
    ASSERT_TRUE(back.Load(Wide(dir.Path()), keys));
    // Had the disable been written, Flood would be last and Worm first.
    EXPECT_EQ(back.At(0).displayName, u"Flood");
    EXPECT_EQ(restarts, 0);
}

TEST_F(MainDialogTest, TheHelpButtonsOfTheDialogAndTheWizardOpenTheHelpContents) {
    RwMainDialog dialog(language, catalog, Wide(dir.Path()), keys, [this] { ++restarts; });
    dialog.SetHelpPath(u"/product/RWIZ0409.HLP");
    // The record of help calls may already hold some, so the ones made here are counted from this
    // point.
    const size_t before = WinRtHelpCalls().size();
    Click(dialog, 1064);
    // The wizard is modal and the click on 1003 returns only after it has closed. The steps are
    // therefore queued first and run inside the wizard's own event loop.
    QTimer::singleShot(0, [] {
        auto* sheet = dynamic_cast<QWizard*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        auto* help = talvexui::Control<QPushButton>(sheet->currentPage(), 1064);
        ASSERT_NE(help, nullptr) << "the page's help button";
        help->click();
        sheet->close();
    });
    Click(dialog, 1003);
    const std::vector<WinRtHelpCall> calls = WinRtHelpCalls();
    // One call comes from the main dialog's button and one from the wizard page's; both must carry
    // the path set on the main dialog.
    ASSERT_EQ(calls.size(), before + 2);
    for (size_t i = before; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].function, "WinHelp");
        EXPECT_EQ(calls[i].file, "/product/RWIZ0409.HLP");
        EXPECT_EQ(calls[i].command, static_cast<UINT>(HELP_FINDER));
    }
}

} // namespace
