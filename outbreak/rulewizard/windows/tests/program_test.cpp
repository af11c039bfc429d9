// RuleWiz itself in a product directory with a catalogue: it lists the rule file, a scripted
// disable and the close save the rules without asking, and the restart without a service control
// manager reports its failure once.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include "outbreak/rulewizard/RwRuleList.h"
#include "../../tests/fake_texts.h"
#include "testsupport/win_instance.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using testsupport::Wide;
namespace fs = std::filesystem;

namespace {

TEST(RuleWizProgramTest, DisablingAndClosingSavesTheRules) {
    testsupport::WinInstance root;
    fs::create_directories(root.Path("windows"));
    fs::create_directories(root.Path("product"));
    const std::string product = root.Path("product");
    for (const char* file : {"RuleWiz", "RWIZ0409.so"})
        fs::copy_file(std::string(TALVEX_BIN_DIR) + "/" + file, product + "/" + file);
    std::ofstream(product + "/plugin.so") << "x";
    std::ofstream(root.Path("windows/Outbreak.ini"))
        << "[Products]\nProductsIndex=Outbreak service\nProductOutbreak service=" << product
        << "/Talvex.ini\n";
    std::ofstream(product + "/Talvex.ini")
        << "[PlugIns]\nPlugIn1=" << product << "/plugin.so\n[PlugIn1]\nPlugInName=Talvex\n";

    HMODULE keys = LoadLibraryExW(Wide(product + "/RuleWiz").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(keys, nullptr);
    FakeTexts texts;
    rulewiz::RwRuleList rules;
    for (const char16_t* name : {u"Flood", u"Worm"}) {
        obrules::RuleItem rule;
        rule.displayName = name;
        obrules::ActionItem a;
        a.actionName = name;
        rule.AddAction(a);
        rules.AddNew(rule);
    }
    ASSERT_EQ(rules.Save(Wide(product), keys, texts), 1);

    testsupport::ChildOptions options;
    options.mergeErrors = true;
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_COMMANDS=1011", "TALVEX_UI_MESSAGEBOX=ok"};
    testsupport::ChildProcess& wizard = root.Start(product + "/RuleWiz", {}, options);
    std::string output, line;
    while (!(line = wizard.ReadLine()).empty())
        output += line + "\n";
    EXPECT_EQ(wizard.Wait(), 0) << output;
    EXPECT_NE(output.find("messagebox: The outbreak service could not be restarted"), std::string::npos)
        << "[" << output << "]";

    rulewiz::RwRuleList back;
    ASSERT_TRUE(back.Load(Wide(product), keys));
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back.At(0).displayName, u"Worm");
    EXPECT_EQ(back.At(1).displayName, u"Flood");
    EXPECT_EQ(back.At(1).enabled, 0);
    FreeLibrary(keys);
}

} // namespace
