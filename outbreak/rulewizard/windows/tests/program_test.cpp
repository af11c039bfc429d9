// RuleWiz itself in a product directory with a catalogue: it lists the rule file, a scripted
// disable and the close save the rules without asking, and the restart without a service control
// manager reports its failure once.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <QImage>
#include "outbreak/rulewizard/RwRuleList.h"
#include "../../tests/fake_texts.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "testsupport/wait.h"
#include "testsupport/wide_text.h"
#include "ui/window_registry.h"
#include "winrt/resources.h"

using testsupport::Wide;
namespace fs = std::filesystem;

namespace {

// Starts the real program as a child process in a product directory made for the test. The
// environment steers it: one variable lists commands to run in turn, others choose offscreen
// display, the message box answer and a folder for pictures. What the program did is read from its
// output and exit code, from the window registry, from the saved pictures and from the rule file
// loaded again. The directory, catalogue and rules must exist before the program starts.
class RuleWizProgramTest : public ::testing::Test {
  protected:
    // A product directory with the program, its English library, a catalogue naming it and two rules.
    void SetUp() override {
        fs::create_directories(root.Path("windows"));
        fs::create_directories(root.Path("product"));
        product = root.Path("product");
        // The program runs from its own copy, so the rule file beside it belongs to this test
        // alone.
        for (const char* file : {"RuleWiz", "RWIZ0409.so"})
            fs::copy_file(std::string(TALVEX_BIN_DIR) + "/" + file, product + "/" + file);
        // A placeholder that exists under the plug-in's name but holds no library code.
        std::ofstream(product + "/plugin.so") << "x";
        // The files lead to one another: the index names "Outbreak service", the key made of
        // "Product" and that name gives the path of Talvex.ini, and PlugIn1 there gives the
        // plug-in's file and name.
        std::ofstream(root.Path("windows/Outbreak.ini"))
            << "[Products]\nProductsIndex=Outbreak service\nProductOutbreak service=" << product
            << "/Talvex.ini\n";
        std::ofstream(product + "/Talvex.ini")
            << "[PlugIns]\nPlugIn1=" << product << "/plugin.so\n[PlugIn1]\nPlugInName=Talvex\n";

        keys = LoadLibraryExW(Wide(product + "/RuleWiz").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(keys, nullptr);
        FakeTexts texts;
        rulewiz::RwRuleList rules;
        for (const char16_t* name : {u"Flood", u"Worm"}) {
            obrules::RuleItem rule;
            rule.displayName = name;
            obrules::TriggerItem t;
            t.triggerName = u"IdAttCountInTime";
            t.wizardText = u"<BN>5<EN> mails with one attachment";
            // The data says 3 where the wizard text says 5, so a rule rewritten from the text
            // would be told from an untouched one.
            t.triggerData = u"<BN>3<EN>";
            rule.AddTrigger(t);
            obrules::ActionItem a;
            a.actionName = name;
            rule.AddAction(a);
            rules.AddNew(rule);
        }
        ASSERT_EQ(rules.Save(Wide(product), keys, texts), 1);
    }
    void TearDown() override { FreeLibrary(keys); }

    testsupport::WinInstance root;
    std::string product;
    HMODULE keys = nullptr;
};

TEST_F(RuleWizProgramTest, DisablingAndClosingSavesTheRules) {
    testsupport::ChildOptions options;
    options.mergeErrors = true;
    // 1011 is the disable button. No rule is chosen by the script, so it acts on the one selected
    // at the start, Flood.
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_COMMANDS=1011", "TALVEX_UI_MESSAGEBOX=ok"};
    testsupport::ChildProcess& wizard = root.Start(product + "/RuleWiz", {}, options);
    std::string output, line;
    // The output is read before waiting for the exit, so the child cannot get stuck on output that
    // nobody takes. An empty line ends the loop.
    while (!(line = wizard.ReadLine()).empty())
        output += line + "\n";
    // The failed restart is reported in a message box but does not change the exit code.
    EXPECT_EQ(wizard.Wait(), 0) << output;
    EXPECT_NE(output.find("messagebox: The outbreak service could not be restarted"), std::string::npos)
        << "[" << output << "]";

    rulewiz::RwRuleList back;
    ASSERT_TRUE(back.Load(Wide(product), keys));
    ASSERT_EQ(back.Count(), 2u);
    // Disabling moved Flood behind Worm, and the new order reached the file.
    EXPECT_EQ(back.At(0).displayName, u"Worm");
    EXPECT_EQ(back.At(1).displayName, u"Flood");
    EXPECT_EQ(back.At(1).enabled, 0);
}

TEST_F(RuleWizProgramTest, ASecondStartHandsOverToTheFirst) {
    testsupport::ChildOptions options;
    // No commands are given, so the first program stays open for the second to find.
    options.setEnv = {"QT_QPA_PLATFORM=offscreen"};
    testsupport::ChildProcess& first = root.Start(product + "/RuleWiz", {}, options);
    // The second start has to wait until the first one's window is registered; started earlier, it
    // might find nothing to hand over to.
    ASSERT_TRUE(testsupport::WaitUntil(
        [] { return talvexui::windows::Find("#32770", "Outbreak Rule Wizard").has_value(); }));
    // The process id shows that the window found by title belongs to the program started here.
    EXPECT_EQ(talvexui::windows::Find("#32770", "Outbreak Rule Wizard")->pid, first.pid());
    testsupport::ChildProcess& second = root.Start(product + "/RuleWiz", {}, options);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(first.Running());
}

TEST_F(RuleWizProgramTest, ASecondStartWhileTheWizardIsOpenBringsTheWizardForward) {
    // The command 12324 is 0x3024, the sheet's kNext. 1003 opens the wizard for a new rule, two
    // steps lead over the reaction page to the action page, and 1037 opens the picker there.
    testsupport::ChildOptions options;
    // The wizard is left open on its action page behind the action picker, which holds the script.
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_COMMANDS=1003,12324,12324,1037"};
    testsupport::ChildProcess& first = root.Start(product + "/RuleWiz", {}, options);
    // The wizard: a visible dialog owned by the main dialog, both of the first process.
    std::string wizard;
    // Each try looks up the main dialog afresh and then searches for a visible window that it
    // owns. Comparing the owner is what tells the wizard from the picker in front of it.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::optional<talvexui::WindowRecord> main =
            talvexui::windows::Find("#32770", "Outbreak Rule Wizard");
        // Not registered yet, so the next try looks again.
        if (!main)
            return false;
        for (const talvexui::WindowRecord& r : talvexui::windows::List())
            if (r.owner == main->id && r.visible && r.pid == first.pid())
                wizard = r.id;
        return !wizard.empty();
    }));
    testsupport::ChildProcess& second = root.Start(product + "/RuleWiz", {}, options);
    EXPECT_EQ(second.Wait(), 0);
    // The first program prints the id of the window it brings forward; it must be the one found
    // above.
    EXPECT_EQ(first.ReadUntil("to the front:"), "to the front: " + wizard)
        << "the wizard, not the main dialog";
    EXPECT_TRUE(first.Running());
}

TEST_F(RuleWizProgramTest, AScriptedRunStepsThroughTheWizardAndPicturesEachPage) {
    const std::string shots = root.Path("shots");
    testsupport::ChildOptions options;
    options.mergeErrors = true;
    // 1005 opens the selected rule for editing, three times 12324 goes from the event page to the
    // name page, and 2 is IDCANCEL, on which the sheet rejects.
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_COMMANDS=1005,12324,12324,12324,2",
                      "TALVEX_UI_SNAPSHOT_DIR=" + shots, "TALVEX_UI_MESSAGEBOX=ok"};
    testsupport::ChildProcess& wizard = root.Start(product + "/RuleWiz", {}, options);
    std::string output, line;
    while (!(line = wizard.ReadLine()).empty())
        output += line + "\n";
    ASSERT_EQ(wizard.Wait(), 0) << output;
    // Stepping through and cancelling must not bring up a message.
    EXPECT_EQ(output.find("messagebox:"), std::string::npos) << output;
    // The event, reaction, action and name pages, each a picture of its own.
    std::vector<QImage> pages;
    // Pictures are numbered from 1. A file that is not there loads as a null image, which the next
    // loop reports together with the output.
    for (int n = 1; n <= 4; ++n)
        pages.emplace_back(QString::fromStdString(shots + "/RuleWizard_page" + std::to_string(n) + ".png"));
    for (size_t i = 0; i < pages.size(); ++i) {
        ASSERT_FALSE(pages[i].isNull()) << "page " << i + 1 << "\n" << output;
        EXPECT_TRUE(testsupport::gui::NonBlank(pages[i])) << "page " << i + 1;
        // Neighbouring pictures must differ; two alike would mean that a step did not change the
        // page.
        if (i > 0) {
            EXPECT_NE(pages[i], pages[i - 1]) << "page " << i + 1 << " is a page of its own";
        }
    }
    // Cancelling adds no picture after the four pages.
    EXPECT_FALSE(fs::exists(shots + "/RuleWizard_page5.png"));
    // Cancelled: the rule file is as it was.
    rulewiz::RwRuleList back;
    ASSERT_TRUE(back.Load(Wide(product), keys));
    ASSERT_EQ(back.Count(), 2u);
    // Still the 3 from SetUp, so walking through the pages wrote nothing back.
    EXPECT_EQ(back.At(0).Triggers().At(0).triggerData, u"<BN>3<EN>");
}

TEST_F(RuleWizProgramTest, TheAboutItemShowsTheSuiteAboutBoxWhenKvgComnIsThere) {
    const std::string shots = root.Path("shots");
    testsupport::ChildOptions options;
    options.mergeErrors = true;
    // 16 is the about item of the window menu, and its box is pictured under the name 99.
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_COMMANDS=16",
                      "TALVEX_UI_SNAPSHOT_DIR=" + shots};
    // Without the library nothing is shown.
    testsupport::ChildProcess& alone = root.Start(product + "/RuleWiz", {}, options);
    ASSERT_EQ(alone.Wait(), 0);
    // Checked before the second run, which writes into the same folder.
    EXPECT_FALSE(fs::exists(shots + "/99.png"));

    // The second run differs from the first just by this library beside the program, so the box
    // that now appears is due to it.
    fs::copy_file(std::string(TALVEX_BIN_DIR) + "/KVGComn.so", product + "/KVGComn.so");
    testsupport::ChildProcess& wizard = root.Start(product + "/RuleWiz", {}, options);
    ASSERT_EQ(wizard.Wait(), 0);
    const QImage box(QString::fromStdString(shots + "/99.png"));
    ASSERT_FALSE(box.isNull()) << "the about box";
    EXPECT_TRUE(testsupport::gui::NonBlank(box));
}

} // namespace
