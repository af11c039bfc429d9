// The wizard's event and name pages over the fixture catalogue: the trigger list, the value check
// of Next, the trigger an edit keeps, and the default and edited names.
#include <gtest/gtest.h>
#include "../../tests/fake_texts.h"
#include "../../tests/fixture_catalogue.h"
#include "outbreak/rulewizard/windows/RwEventPage.h"
#include "outbreak/rulewizard/windows/RwNamePage.h"
#include "testsupport/gui.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using namespace rulewiz;
using testsupport::Wide;

namespace {

class SheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::gui::App();
        InstallFixtureCatalogue(root);
        language = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RWIZ0409.so").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(language, nullptr);
        texts.texts[183] = u"Rule %s";
        catalog.SetLanguageId(0x409);
        catalog.Tokens().Load(texts);
        ASSERT_EQ(catalog.Open(), 1);
    }
    void TearDown() override { FreeLibrary(language); }

    // A sheet with the event page and, after it, the name page.
    struct Wizard {
        Wizard(SheetTest& t, const obrules::RuleItem* editing, std::vector<std::u16string> names)
            : sheet(t.language, t.catalog, editing, std::move(names)) {
            event = new RwEventPage(sheet);
            name = new RwNamePage(sheet);
            sheet.setPage(RwSheet::kEventPage, event);
            sheet.SetFollowingPages(nullptr, name);
            sheet.PlaceFollowingPages();
            sheet.show();
        }
        RwSheet sheet;
        RwEventPage* event;
        RwNamePage* name;
    };

    testsupport::WinInstance root;
    HMODULE language = nullptr;
    FakeTexts texts;
    ObCatalog catalog{texts};
};

TEST_F(SheetTest, NewRuleTakesTheTriggerValuesAndAFreeDefaultName) {
    catalog.NameCounter() = 3;
    Wizard w(*this, nullptr, {u"Rule 1", u"RULE 2", u"Rule 3", u"rule 4"});
    ASSERT_EQ(w.event->List()->topLevelItemCount(), 2);
    EXPECT_EQ(w.event->List()->topLevelItem(1)->text(0), "VirusCountInTime");
    EXPECT_EQ(w.event->List()->topLevelItem(0)->text(1), "Outbreak service");
    EXPECT_EQ(w.event->Link()->Text(), u"<BN>3<EN> mails with one attachment within <BH>60<EH> minutes");
    testsupport::gui::Screenshot(&w.sheet, "rulewiz_sheet_event");

    for (const char16_t* refused : {u"<BN>0<EN> mails within <BH>60<EH> minutes", u"<BN>x<EN> mails"}) {
        w.event->Link()->SetText(refused);
        w.sheet.next();
        EXPECT_EQ(w.sheet.currentId(), RwSheet::kEventPage);
    }
    EXPECT_EQ(texts.ShownIds(), (std::vector<unsigned>{132, 132}));

    w.event->Link()->SetText(u"<BN>7<EN> mails with one attachment within <BH>30<EH> minutes");
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kNamePage);
    ASSERT_EQ(w.sheet.Rule().Triggers().Count(), 1u);
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerName, u"IdAttCountInTime");
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerData, u"<BN>7<EN><BH>30<EH>");
    EXPECT_EQ(w.name->Name()->text(), "Rule 5") << "4 is taken in another letter case";
    testsupport::gui::Screenshot(&w.sheet, "rulewiz_sheet_name");

    w.name->Name()->setText("  ");
    EXPECT_FALSE(w.name->validatePage());
    w.name->Name()->setText(" Rule 2 ");
    EXPECT_FALSE(w.name->validatePage());
    EXPECT_EQ(texts.shown.back(), (ShownMessage{209, {u"Rule 2"}, MB_OK | MB_ICONERROR}));
    EXPECT_EQ(texts.shown[texts.shown.size() - 2], (ShownMessage{307, {}, MB_OK | MB_ICONERROR}));
    w.name->Name()->setText(" Worm wave ");
    w.sheet.accept();
    EXPECT_EQ(w.sheet.result(), QDialog::Accepted);
    EXPECT_EQ(w.sheet.Rule().displayName, u"Worm wave");
}

TEST_F(SheetTest, EditKeepsItsTriggerAndRefusesACaseOnlyRename) {
    obrules::RuleItem rule;
    rule.displayName = u"Flood";
    obrules::TriggerItem own = catalog.Entry(0).Triggers().At(1);
    own.triggerData = u"<BN>9<EN><BH>15<EH>";
    rule.AddTrigger(own);
    Wizard w(*this, &rule, {u"Flood", u"Worm"});
    EXPECT_EQ(w.event->List()->selectedItems().size(), 0);
    EXPECT_EQ(w.event->Link()->Text(), u"<BN>9<EN> viruses within <BH>15<EH> minutes");
    w.event->Link()->SetText(u"<BN>12<EN> viruses within <BH>15<EH> minutes");
    w.sheet.next();
    ASSERT_EQ(w.sheet.currentId(), RwSheet::kNamePage);
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerName, u"VirusCountInTime");
    EXPECT_EQ(w.sheet.Rule().Triggers().At(0).triggerData, u"<BN>12<EN><BH>15<EH>");
    EXPECT_EQ(w.name->Name()->text(), "Flood");

    w.name->Name()->setText("FLOOD");
    EXPECT_FALSE(w.name->validatePage());
    EXPECT_EQ(texts.shown.back(), (ShownMessage{209, {u"FLOOD"}, MB_OK | MB_ICONERROR}));
    w.name->Name()->setText("Flood");
    EXPECT_TRUE(w.name->validatePage()) << "the exact current name needs no check";
    EXPECT_TRUE(rule.Triggers().At(0).triggerData == u"<BN>9<EN><BH>15<EH>") << "the caller's rule is a copy";
}

} // namespace
