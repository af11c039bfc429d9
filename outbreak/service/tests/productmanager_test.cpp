// The product manager on a root: the catalogue's product with its rule file, records of the
// transport fed to the rule's trigger, the poll that fires it with the in-progress event set, the
// save at each poll when it is due, and a reload that rebuilds the rule from the edited file and
// takes its action back.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <mutex>
#include "KVGShMem.h"
#include "outbreak/ObDetectionRecord.h"
#include "outbreak/rules/ObRuleFile.h"
#include "outbreak/service/ObProductManager.h"
#include "outbreak/service/tests/test_rules.h"
#include "testsupport/wait.h"
#include "testsupport/wide_text.h"
#include "testsupport/win_instance.h"
#include "winrt/resources.h"
#include "winrt/synchapi.h"

namespace {

using obtest::kModule;
using obtest::LogRecorder;
using obtest::Submit;

// The data is the number of records the trigger wants, so "3" fires on the three submitted below
// and "9" does not. The stamp a11ce is kept across the edit, and it also begins the name of the
// snapshot file the test looks for.
obrules::RuleItem RuleA(const std::u16string& data) {
    return obtest::RuleA(u"T_CheckRecords", data, u"a11ce");
}

bool InProgress() {
    // An event that does not exist counts as not set, so this may be called before the manager has
    // made it.
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, ObProductManager::kInProgressEvent);
    if (event == nullptr)
        return false;
    // A timeout of 0 reads the state without blocking.
    bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return set;
}

TEST(ObProductManagerTest, RecordsFireTheRuleAtAPollAndAReloadRebuildsItFromItsFile) {
    testsupport::WinInstance root;
    std::filesystem::create_directories(root.Path("windows"));
    std::filesystem::create_directories(root.Path("product"));
    std::string productIni = root.Path("product/Talvex.ini");
    std::ofstream(root.Path("windows/Outbreak.ini"))
        << "[Products]\nProductsIndex=T\nProductT=" << productIni << "\n";
    // Without a PlugIn1 entry the product would be passed over and the manager would have no
    // product.
    std::ofstream(productIni) << "[PlugIns]\nPlugIn1=" << testsupport::Ascii(kModule.c_str()) << "\n";
    // Opened as data only. The rule file functions and the manager both use this handle, so it is
    // freed last, after the manager is gone.
    HMODULE wizard = LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/RuleWiz").c_str(),
                                    nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(wizard, nullptr);
    std::u16string directory = testsupport::Wide(root.Path("product"));
    ASSERT_TRUE(obrules::SaveRule(RuleA(u"3"), 0, directory, wizard));
    // The count is saved apart from the rule, so both calls are needed for section 0 to be read.
    ASSERT_TRUE(obrules::SaveRuleCount(directory, 1, wizard));
    ASSERT_NE(PP_Initialize(), 0);
    ASSERT_NE(Svc_Initialize(), 0);

    LogRecorder log;
    ObRuleHost host;
    host.log = log.Fn();
    // A fixed boot id, the same for the rule before and after the reload.
    host.bootId = 7;
    // The minimum is lowered along with the default; the interval checked below is then the 20
    // asked for.
    host.timing.pollMinimum = 1;
    host.timing.pollDefault = 20;
    host.timing.feedWait = 20;
    host.timing.saveEvery = 0; // every poll saves
    // Manual reset: once set it stays set for every thread that waits on it.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        // The inner scope destroys the manager before the transport is shut down and the library
        // freed. The log is declared earlier and so outlives the host's callback into it.
        ObProductManager manager(wizard, 0x0409, host);
        EXPECT_EQ(manager.PollInterval(), 20u);
        manager.StartFeed();
        manager.LoadCatalogue();
        ASSERT_EQ(manager.ProductCount(), 1u);
        manager.Start(stop);
        // Waits until message 1012 has come twice; checked straight after Start, the missing 984
        // would prove little.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count(1012) >= 2; }));
        EXPECT_EQ(log.Count(984), 0) << "no record yet";
        EXPECT_FALSE(InProgress());
        for (const char16_t* name : {u"a.exe", u"b.exe", u"c.exe"})
            Submit(name);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count(987) == 1; })) << log.Text();
        // Waited for and not read once, so the test does not depend on whether the event is set
        // before or after message 987 is logged.
        ASSERT_TRUE(testsupport::WaitUntil(InProgress));
        EXPECT_TRUE(std::filesystem::exists(root.Path("product/a11ce_EventSvcMem.dat")));

        // The edited rule wants more records than came: rebuilt on the reload, it takes A back.
        ASSERT_TRUE(obrules::SaveRule(RuleA(u"9"), 0, directory, wizard));
        // Opened by name and not created, so the assertion also proves that the manager has made
        // the event.
        HANDLE reload = OpenEventW(EVENT_MODIFY_STATE, FALSE, ObProductManager::kReloadEvent);
        ASSERT_NE(reload, nullptr);
        SetEvent(reload);
        CloseHandle(reload);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count(1007) == 1; })) << log.Text();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return log.Count(ObProductManager::kReloadedMessage) == 1; }));
        EXPECT_EQ(log.FirstInsert(ObProductManager::kReloadedMessage), u"1") << "the rules read";
        ASSERT_TRUE(testsupport::WaitUntil([] { return !InProgress(); }));
        // The reload built a new rule object, so a second 984 would mean that the fired state was
        // lost between the two.
        EXPECT_EQ(log.Count(984), 1) << "the rebuilt rule was restored as fired, not fired again";
        SetEvent(stop);
        manager.Shutdown();
    }
    // Counted again once the manager is gone, so that an action performed or taken back a second
    // time during shutdown would show up.
    EXPECT_EQ(log.Count(1011), 1);
    EXPECT_EQ(log.Count(1007), 1);
    EXPECT_EQ(log.Count(ObProductManager::kReloadedMessage), 1) << "the first load is no reload";
    CloseHandle(stop);
    Svc_Uninitialize();
    PP_Uninitialize();
    FreeLibrary(wizard);
}

TEST(ObProductManagerTest, WithoutAProductEveryPollResetsTheInProgressEvent) {
    testsupport::WinInstance root;
    std::filesystem::create_directories(root.Path("windows"));
    LogRecorder log;
    ObRuleHost host;
    host.log = log.Fn();
    host.timing.pollMinimum = 1;
    host.timing.pollDefault = 20;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // No catalogue file was written and no library is passed, so the poll runs with nothing to
    // evaluate.
    ObProductManager manager(nullptr, 0x0409, host);
    manager.LoadCatalogue();
    EXPECT_EQ(manager.ProductCount(), 0u);
    manager.Start(stop);
    HANDLE event = nullptr;
    // Start may return before the event exists, so opening it is tried until it succeeds.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, ObProductManager::kInProgressEvent);
        return event != nullptr;
    }));
    // No rule can set the event here, so the test does it and waits for a poll to clear it.
    SetEvent(event);
    EXPECT_TRUE(testsupport::WaitUntil([] { return !InProgress(); }));
    CloseHandle(event);
    // The test does not set stop here, so ending the polling is left to Shutdown, which has to
    // come before the handle is closed.
    manager.Shutdown();
    CloseHandle(stop);
}

} // namespace
