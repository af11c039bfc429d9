// The wizard's pages over the fixture catalogue: the trigger list and the value check of Next, the
// reaction sentence and the notifications' values, the actions with their checks and delays, the
// trigger an edit keeps, and the default and edited names.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include "../../tests/fake_texts.h"
#include "../../tests/fixture_catalogue.h"
#include "library_texts.h"
#include "outbreak/rulewizard/windows/RwActionPage.h"
#include "outbreak/rulewizard/windows/RwActionPicker.h"
#include "outbreak/rulewizard/windows/RwEventPage.h"
#include "outbreak/rulewizard/windows/RwNamePage.h"
#include "outbreak/rulewizard/windows/RwReactionPage.h"
#include "ui/resource_windows.h"
#include "testsupport/gui.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using namespace rulewiz;
using testsupport::Wide;

namespace {

// The tests share a freshly opened catalogue, the language library, and texts that record the
// message boxes shown and supply their answers. A test drives the sheet through next(), back() and
// direct widget calls, then checks the page reached, the recorded messages and the rule built so
// far.
class SheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application object comes first because Qt widgets cannot be created without one. The
        // fixture catalogue and the texts are in place before Open is called. A failed ASSERT in
        // SetUp makes gtest skip the test body.
        testsupport::gui::App();
        InstallFixtureCatalogue(root);
        language = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RWIZ0409.so").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(language, nullptr);
        TakeLibraryTexts(texts, language);
        // Fixes the pattern of default names, so that the first test can expect the exact text
        // "Rule 5".
        texts.texts[183] = u"Rule %s";
        catalog.SetLanguageId(0x409);
        catalog.Tokens().Load(texts);
        // The tests read Entry(0) without a check of their own, so they must not start unless Open
        // reports one.
        ASSERT_EQ(catalog.Open(), 1);
    }
    void TearDown() override { FreeLibrary(language); }

    // The sheet as the main dialog builds it: the event and reaction pages added, the action and
    // name pages the sheet's own.
    struct Wizard {
        // A null `editing` starts a new rule; otherwise the sheet edits a copy of that rule.
        // `names` are the rule names already in use. The sheet is complete before the body runs,
        // since each page is built on it. The pages are registered before show(), because a
        // QWizard enters its start page when it is first shown.
        Wizard(SheetTest& t, const obrules::RuleItem* editing, std::vector<std::u16string> names)
            : sheet(t.language, t.catalog, editing, std::move(names)) {
            event = new RwEventPage(sheet);
            reaction = new RwReactionPage(sheet);
            action = new RwActionPage(sheet);
            name = new RwNamePage(sheet);
            sheet.setPage(RwSheet::kEventPage, event);
            sheet.setPage(RwSheet::kReactionPage, reaction);
            sheet.SetFollowingPages(action, name);
            sheet.show();
        }
        RwSheet sheet;
        RwEventPage* event;
        RwReactionPage* reaction;
        RwActionPage* action;
        RwNamePage* name;
    };

    // The picker opened by the add button, with catalogue action `row` and the delay given.
    void AddAction(Wizard& w, int row, const char* hours, const char* minutes) {
        // The click below opens a modal picker and does not return until the picker closes. The
        // timer is therefore queued first and fires inside the picker's own event loop. The
        // captures are copies, so the row and the two delay texts are still valid at that point.
        QTimer::singleShot(0, [=] {
            auto* picker = dynamic_cast<RwActionPicker*>(QApplication::activeModalWidget());
            ASSERT_NE(picker, nullptr);
            picker->List()->setCurrentItem(picker->List()->topLevelItem(row));
            picker->Hours()->setText(hours);
            picker->Minutes()->setText(minutes);
            picker->accept();
            // When the page refuses the input, accept() leaves the picker open. Without this
            // reject() the click would never return and the test would hang.
            if (picker->isVisible())
                picker->reject();
        });
        talvexui::Control<QPushButton>(w.action, 1037)->click();
    }
    // Reads the names from column 0 in list order, so the expected vectors depend on the order of
    // the rows as well as on the ticks.
    std::vector<std::u16string> Ticked(const Wizard& w) const {
        std::vector<std::u16string> out;
        QTreeWidget* list = w.reaction->List();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
                out.push_back(list->topLevelItem(i)->text(0).toStdU16String());
        return out;
    }

    testsupport::WinInstance root;
    HMODULE language = nullptr;
    FakeTexts texts;
    // Must stay declared after `texts`: members are initialised in the order of declaration, and
    // this one is built from it.
    ObCatalog catalog{texts};
};

TEST_F(SheetTest, NewRuleTakesTheTriggerValuesAndAFreeDefaultName) {
    // Counter 3 meets the taken names "Rule 3" and "rule 4", so the free default name expected
    // further down is "Rule 5".
    catalog.NameCounter() = 3;
    Wizard w(*this, nullptr, {u"Rule 1", u"RULE 2", u"Rule 3", u"rule 4"});
    ASSERT_EQ(w.event->List()->topLevelItemCount(), 2);
    EXPECT_EQ(w.event->List()->topLevelItem(1)->text(0), "VirusCountInTime");
    EXPECT_EQ(w.event->List()->topLevelItem(0)->text(1), "Outbreak service");
    EXPECT_EQ(w.event->Link()->Text(), u"<BN>3<EN> mails with one attachment within <BH>60<EH> minutes");
    testsupport::gui::Screenshot(&w.sheet, "rulewiz_sheet_event");

    // A count of zero and a count that is no number are both refused on Next. Each attempt shows
    // message 132 once and leaves the sheet on the event page, which gives the two ids checked
    // after the loop.
    for (const char16_t* refused : {u"<BN>0<EN> mails within <BH>60<EH> minutes", u"<BN>x<EN> mails"}) {
        w.event->Link()->SetText(refused);
        w.sheet.next();
        EXPECT_EQ(w.sheet.currentId(), RwSheet::kEventPage);
    }
    EXPECT_EQ(texts.ShownIds(), (std::vector<unsigned>{132, 132}));
    texts.shown.clear();

    // Only the tagged values reach the rule: this sentence is stored as "<BN>7<EN><BH>30<EH>",
    // without the words between the tags.
    w.event->Link()->SetText(u"<BN>7<EN> mails with one attachment within <BH>30<EH> minutes");
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kReactionPage);
    EXPECT_EQ(Ticked(w), std::vector<std::u16string>{u"Alert"}) << "a new rule starts with the first one";
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kActionPage);
    EXPECT_FALSE(w.action->DelaysApplyHere());
    EXPECT_EQ(w.action->List()->columnCount(), 2);
    w.sheet.next();
    EXPECT_EQ(texts.shown.back().id, 148u) << "no action yet";
    // Queued before the action is added, because the yes/no question 158 about BlockAll comes up
    // while the picker is being accepted.
    texts.answers = {IDYES};
    AddAction(w, 0, "5", "5");
    ASSERT_EQ(w.action->List()->topLevelItemCount(), 1);
    EXPECT_EQ(texts.shown.back(), (ShownMessage{158, {u"BlockAll"}, MB_YESNO | MB_ICONWARNING}));
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kNamePage);
    ASSERT_EQ(w.sheet.Rule().Actions().Count(), 1u);
    EXPECT_EQ(w.sheet.Rule().Actions().At(0).delayHours, 5) << "taken from the edits also without delays";
    EXPECT_EQ(w.sheet.Rule().Notifications().At(0).notifyData, u"NODATA");
    ASSERT_EQ(w.sheet.Rule().Triggers().Count(), 1u);
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerName, u"IdAttCountInTime");
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerData, u"<BN>7<EN><BH>30<EH>");
    EXPECT_EQ(w.name->Name()->text(), "Rule 5") << "4 is taken in another letter case";
    testsupport::gui::Screenshot(&w.sheet, "rulewiz_sheet_name");

    // Both names are refused with one message each, so the checks read the last two entries: 307
    // for the blank name, then 209 for " Rule 2 ". The second is trimmed first and then collides
    // with "RULE 2" in another letter case.
    w.name->Name()->setText("  ");
    EXPECT_FALSE(w.name->validatePage());
    w.name->Name()->setText(" Rule 2 ");
    EXPECT_FALSE(w.name->validatePage());
    EXPECT_EQ(texts.shown.back(), (ShownMessage{209, {u"Rule 2"}, MB_OK | MB_ICONERROR}));
    EXPECT_EQ(texts.shown[texts.shown.size() - 2], (ShownMessage{307, {}, MB_OK | MB_ICONERROR}));
    // The spaces around the name are trimmed here too, so the finished rule is called "Worm wave".
    w.name->Name()->setText(" Worm wave ");
    w.sheet.accept();
    EXPECT_EQ(w.sheet.result(), QDialog::Accepted);
    EXPECT_EQ(w.sheet.Rule().displayName, u"Worm wave");
}

TEST_F(SheetTest, EditKeepsItsTriggerAndRefusesACaseOnlyRename) {
    obrules::RuleItem rule;
    rule.displayName = u"Flood";
    // A catalogue trigger with the rule's own values. With 9 and 15 differing from what the page
    // is given later, the test can tell stored values from edited ones.
    obrules::TriggerItem own = catalog.Entry(0).Triggers().At(1);
    own.triggerData = u"<BN>9<EN><BH>15<EH>";
    rule.AddTrigger(own);
    rule.AddAction(catalog.Entry(0).Actions().At(0));
    rule.AddAction(catalog.Entry(0).Actions().At(1));
    obrules::NotifyItem alert = catalog.Entry(0).Notifications().At(2);
    alert.notifyData = u"NODATA";
    rule.AddNotify(alert);
    obrules::NotifyItem mail = catalog.Entry(0).Notifications().At(1);
    // Written in capitals on purpose: the page must still tick its "Mail" row, and the rule must
    // come back with the catalogue's spelling.
    mail.notifyName = u"MAIL";
    mail.notifyData = u"<BE>ops@example.org<EE>";
    rule.AddNotify(mail);
    Wizard w(*this, &rule, {u"Flood", u"Worm"});
    // Editing selects no row in the trigger list, yet the sentence is built from the rule's own
    // trigger with 9 and 15 filled in. Next then stores the changed count of 12 under the same
    // trigger name.
    EXPECT_EQ(w.event->List()->selectedItems().size(), 0);
    EXPECT_EQ(w.event->Link()->Text(), u"<BN>9<EN> viruses within <BH>15<EH> minutes");
    w.event->Link()->SetText(u"<BN>12<EN> viruses within <BH>15<EH> minutes");
    w.sheet.next();
    // The stored address is shown and kept; names are matched in any letter case.
    EXPECT_EQ(Ticked(w), (std::vector<std::u16string>{u"Alert", u"Mail"}));
    EXPECT_NE(w.reaction->Link()->Text().find(u"send a mail to <BE>ops@example.org<EE>"),
              std::u16string::npos)
        << std::string(w.reaction->Link()->Text().begin(), w.reaction->Link()->Text().end());
    w.sheet.next();
    ASSERT_EQ(w.sheet.Rule().Notifications().Count(), 2u);
    EXPECT_EQ(w.sheet.Rule().Notifications().At(1).notifyName, u"Mail");
    EXPECT_EQ(w.sheet.Rule().Notifications().At(1).notifyData, u"<BE>ops@example.org<EE>");
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kActionPage);
    ASSERT_EQ(w.action->List()->topLevelItemCount(), 2) << "the rule's own actions are listed";
    w.action->List()->setCurrentItem(w.action->List()->topLevelItem(0));
    // Command 1038 on the first row brings up message 177 and takes nothing away: both actions are
    // still in the rule at the end.
    w.action->Command(1038);
    EXPECT_EQ(texts.shown.back().id, 177u);
    // The two rows change places, giving Update and then BlockAll. Column 0 counts positions from
    // 0, so the new first row reads "0". Button 1040 is disabled afterwards, and Next carries the
    // new order into the rule.
    w.action->Command(1040);
    EXPECT_EQ(w.action->List()->topLevelItem(0)->text(0), "0");
    EXPECT_EQ(w.action->List()->topLevelItem(0)->text(1), "Update (Outbreak service)");
    EXPECT_FALSE(talvexui::Control<QPushButton>(w.action, 1040)->isEnabled());
    w.sheet.next();
    EXPECT_EQ(w.sheet.Rule().Actions().At(0).actionName, u"Update");
    EXPECT_EQ(w.sheet.Rule().Actions().At(1).actionName, u"BlockAll");
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kNamePage);
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerName, u"VirusCountInTime");
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerData, u"<BN>12<EN><BH>15<EH>");
    EXPECT_EQ(w.name->Name()->text(), "Flood");

    // "FLOOD" equals the taken name "Flood" except for letter case and is refused, although that
    // name belongs to the rule being edited. Just the unchanged spelling passes.
    w.name->Name()->setText("FLOOD");
    EXPECT_FALSE(w.name->validatePage());
    EXPECT_EQ(texts.shown.back(), (ShownMessage{209, {u"FLOOD"}, MB_OK | MB_ICONERROR}));
    w.name->Name()->setText("Flood");
    EXPECT_TRUE(w.name->validatePage()) << "the exact current name needs no check";
    EXPECT_TRUE(rule.Triggers().At(0).triggerData == u"<BN>9<EN><BH>15<EH>") << "the caller's rule is a copy";
}

TEST_F(SheetTest, NotificationsTakeTheirValuesAndActionsTheirDelays) {
    Wizard w(*this, nullptr, {});
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kReactionPage);
    QTreeWidget* list = w.reaction->List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(2)->text(0), "Office hours") << "held back to the end";

    // Asking the operator leaves no room for office hours; no real notification ticked is refused.
    w.reaction->ModeButton(1)->click();
    // Changing a check state signals the page at once, so the page has already shown message 127
    // and taken the tick back when the next line runs.
    list->topLevelItem(2)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(texts.shown.back().id, 127u);
    EXPECT_EQ(Ticked(w), std::vector<std::u16string>{u"Alert"});
    // Alert is the sole ticked notification here. Removing it shows message 149 and the page ticks
    // it again, so the selection never becomes empty.
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(texts.shown.back(), (ShownMessage{149, {u"Alert"}, MB_OK | MB_ICONINFORMATION}));
    EXPECT_EQ(Ticked(w), std::vector<std::u16string>{u"Alert"});

    // Back in the first mode, office hours can be ticked together with the other two
    // notifications.
    w.reaction->ModeButton(0)->click();
    list->topLevelItem(1)->setCheckState(0, Qt::Checked);
    list->topLevelItem(2)->setCheckState(0, Qt::Checked);
    // The sentence joins the texts of the ticked rows: the first two with "and", office hours last
    // with "and during". The address and the hours sit between their own tags, from which the
    // values are later read.
    EXPECT_EQ(
        w.reaction->Link()->Text(),
        u"the rule reacts by itself and notifies send an alert to the alert recipients and send a mail to "
        u"<BE>administrator@example.org<EE> and during "
        u"<BO>MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN<EO>");
    testsupport::gui::Screenshot(&w.sheet, "rulewiz_sheet_reaction");
    // Cleared so that the id list below holds just what this one Next shows.
    texts.shown.clear();
    w.sheet.next();
    EXPECT_EQ(texts.ShownIds(), std::vector<unsigned>{132}) << "the address is not entered yet";
    EXPECT_EQ(w.sheet.currentId(), RwSheet::kReactionPage);
    // What the address and hours implementors leave in the table.
    ASSERT_TRUE(w.reaction->Link()->AddSlot(kEmailClass, u"ops@example.org"));
    ASSERT_TRUE(
        w.reaction->Link()->AddSlot(kOfficeHoursClass, u"MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN"));
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kActionPage);
    const auto& notes = w.sheet.Rule().Notifications();
    ASSERT_EQ(notes.Count(), 3u);
    EXPECT_EQ(notes.At(0).notifyData, u"NODATA");
    EXPECT_EQ(notes.At(1).notifyData, u"<BE>ops@example.org<EE>");
    EXPECT_EQ(notes.At(2).notifyData, u"<BO>MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN<EO>");

    // Office hours make delays apply.
    EXPECT_TRUE(w.action->DelaysApplyHere());
    EXPECT_EQ(w.action->List()->columnCount(), 3);
    texts.shown.clear();
    // The same catalogue action is tried with one bad delay after another. 84 hours, 60 minutes,
    // text and a negative number give 308, while a delay of zero has its own message, 151.
    // AddAction closes the picker after each refusal, so the list must still be empty after the
    // loop.
    for (auto [hours, minutes, message] : {std::tuple{"84", "0", 308u},
                                           {"0", "60", 308u},
                                           {"0", "0", 151u},
                                           {"x", "5", 308u},
                                           {"-1", "5", 308u}}) {
        AddAction(w, 0, hours, minutes);
        EXPECT_EQ(texts.shown.back().id, message) << hours << ":" << minutes;
    }
    EXPECT_EQ(w.action->List()->topLevelItemCount(), 0);
    texts.answers = {IDYES};
    AddAction(w, 0, "2", "30");
    // The answer is queued again for the second attempt. That attempt ends with message 157, and
    // the list keeps the first entry with its 2 h 30 min rather than the new delay of 1:0.
    texts.answers = {IDYES};
    AddAction(w, 0, "1", "0");
    EXPECT_EQ(texts.shown.back().id, 157u) << "the same action twice";
    ASSERT_EQ(w.action->List()->topLevelItemCount(), 1) << "only the action of the trigger's type fits";
    EXPECT_EQ(w.action->List()->topLevelItem(0)->text(2), "2 h 30 min");
    testsupport::gui::Screenshot(&w.sheet, "rulewiz_sheet_action");
    // Back must store the listed actions in the rule and Next must list them again, without losing
    // or doubling the one entry.
    w.sheet.back();
    ASSERT_EQ(w.sheet.Rule().Actions().Count(), 1u) << "going back keeps the actions";
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kActionPage);
    EXPECT_EQ(w.action->List()->topLevelItemCount(), 1);
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kNamePage);
    EXPECT_EQ(w.sheet.Rule().Actions().At(0).delayHours, 2);
    EXPECT_EQ(w.sheet.Rule().Actions().At(0).delayMinutes, 30);
    EXPECT_EQ(w.sheet.pageIds(), (QList<int>{0, 1, 2, 3}));
}

} // namespace
