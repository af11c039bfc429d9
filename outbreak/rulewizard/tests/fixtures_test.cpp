// The catalogue fixture of the suite's outbreak plug-in: English and German names, the office-hours
// notification under the name the service knows it by, and the alert notification.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include "fake_texts.h"
#include "outbreak/rulewizard/ObCatalog.h"
#include "outbreak/rulewizard/RwReaction.h"
#include "testsupport/win_instance.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using testsupport::Wide;

namespace {

void CopyFixture(const std::string& name, const std::string& to, const std::string& dir) {
    std::ifstream in(std::string(TALVEX_FIXTURE_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(to) << std::regex_replace(text.str(), std::regex("@DIR@"), dir);
}

class FixtureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root.Path("windows"));
        CopyFixture("Outbreak.ini", root.Path("windows/Outbreak.ini"), root.Root());
        CopyFixture("Talvex.ini", root.Path("Talvex.ini"), root.Root());
        std::ofstream(root.Path("VHQObTrg.so")) << "x";
    }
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
    HMODULE outb = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/OUTB0409.so").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(outb, nullptr);
    rulewiz::RwModuleTexts service(outb);
    std::vector<const obrules::NotifyItem*> listed = rulewiz::ReactionListItems(catalog);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]->notifyName, u"Alert");
    EXPECT_EQ(listed[1]->notifyName, u"Mail");
    EXPECT_EQ(listed[2]->notifyName, service.Text(999)) << "the office-hours notification comes last";
    EXPECT_EQ(rulewiz::NotificationData(catalog.Tokens(), *listed[0], {}), u"NODATA");
    FreeLibrary(outb);
}

} // namespace
