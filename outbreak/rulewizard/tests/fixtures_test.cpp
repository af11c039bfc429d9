// The catalogue fixture of the suite's outbreak plug-in: English and German names, the office-hours
// notification under the name the service knows it by, and the alert notification.
#include <gtest/gtest.h>
#include "fake_texts.h"
#include "fixture_catalogue.h"
#include "outbreak/rulewizard/ObCatalog.h"
#include "outbreak/rulewizard/RwReaction.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using testsupport::Wide;

namespace {

// Installs the fixture's ini files and a placeholder library in the test's root, then reads them
// through Open as the wizard does. One test compares the names per language, the other follows the
// notifications from the catalogue to the reaction list and to their stored data.
class FixtureTest : public ::testing::Test {
  protected:
    void SetUp() override { InstallFixtureCatalogue(root); }
    testsupport::WinInstance root;
    FakeTexts texts;
};

TEST_F(FixtureTest, EnglishAndGermanNames) {
    struct Case {
        unsigned language;
        std::u16string action, wizard;
    } cases[] = {
        {0x409, u"BlockAll", u"<BN>3<EN> mails with one attachment within <BH>60<EH> minutes"},
        {0x407, u"Alles sperren", u"<BN>3<EN> Mails mit einem Anhang innerhalb von <BH>60<EH> Minuten"}};
    for (const Case& c : cases) {
        // A new catalogue for each language, because the names are fixed when it is opened.
        // Plug-in name and severity must come out alike in both.
        rulewiz::ObCatalog catalog(texts);
        catalog.SetLanguageId(c.language);
        ASSERT_EQ(catalog.Open(), 1);
        const rulewiz::ObPluginEntry& e = catalog.Entry(0);
        EXPECT_EQ(e.pluginName, u"Outbreak service");
        EXPECT_EQ(e.Triggers().At(0).wizardText, c.wizard);
        EXPECT_EQ(e.Actions().At(0).actionName, c.action);
        EXPECT_EQ(e.Actions().At(0).severity, 1);
    }
}

TEST_F(FixtureTest, TheServiceKnowsTheOfficeHoursByNameAndTheAlertNeedsNoValue) {
    rulewiz::ObCatalog catalog(texts);
    catalog.SetLanguageId(0x409);
    catalog.Tokens().Load(texts);
    ASSERT_EQ(catalog.Open(), 1);
    // Loaded as data, for its strings only. The office-hours name is compared with the service's
    // own string 999, so a change on one side alone fails here.
    HMODULE outb = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/OUTB0409.so").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(outb, nullptr);
    rulewiz::RwModuleTexts service(outb);
    // The list points into the catalogue, which has to outlive it.
    std::vector<const obrules::NotifyItem*> listed = rulewiz::ReactionListItems(catalog);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]->notifyName, u"Alert");
    EXPECT_EQ(listed[1]->notifyName, u"Mail");
    EXPECT_EQ(listed[2]->notifyName, service.Text(999)) << "the office-hours notification comes last";
    // No link values are passed, and the alert still stores NODATA.
    EXPECT_EQ(rulewiz::NotificationData(catalog.Tokens(), *listed[0], {}), u"NODATA");
    FreeLibrary(outb);
}

} // namespace
