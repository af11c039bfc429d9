// The reporter's alert binding on the real alert event library: an anti-spam record event, sent only
// when its definition always alerts, reaches the alerting service's pipe.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include "scantasks/reporter/CVH_RP_Alvend.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "testsupport/alert_pipe.h"
#include "testsupport/temp_instance.h"

namespace {

// Drives one event from its registry definition to the text read off the pipe. The engine path,
// the event's description with two placeholders and its always-alert value are set up first, and
// the pipe is serving before the binding loads and sends. Variable 6 then supplies the file name,
// which has to appear both as a field of its own and inside the expanded description.
TEST(RPAlvendLibraryTest, SpamRecordEventReachesThePipe) {
    alvendtest::AlvendEnvironment env;
    testsupport::TempInstance instance(testsupport::IniLines{{"TALVEX_ZBX_ENGINE_PATH", KVEVENTU_DIR}});
    env.MarkAlvendInstalled();
    const char16_t* events = u"Software\\Kelvara Group\\Trisk\\Shared Components\\Events\\0901\\4650";
    alvendtest::SetRegistryText(events, u"LONGDESCRIPT", u"Spam for %FILENAME% on %SOFTWARENAME%.");
    DWORD always = 1;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(events), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Needed because the send below passes 1 as its second argument, which limits it to
    // definitions that always alert.
    RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"Always Alert"), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&always), 4);
    RegCloseKey(key);
    testsupport::AlertPipe pipe;
    ASSERT_TRUE(pipe.Serving());
    CVH_RP_Alvend alvend;
    ASSERT_EQ(alvend.LoadFromAntiSpamEngine(), NOERROR);
    alvend.ClearVariables();
    alvend.SetVariable(6, CVH_UT_String("rcpt@example.org"));
    // The pipe is read on a second thread, so the read and the send can overlap; get() below waits
    // for the message.
    auto received = std::async(std::launch::async, [&] { return pipe.Next(); });
    EXPECT_EQ(alvend.SendMessageEx(4650, 1), 0);
    std::u16string message = received.get();
    EXPECT_NE(message.find(u"\rTRAPID:4650\r"), std::u16string::npos);
    EXPECT_NE(message.find(u"\rFILENAME:rcpt@example.org\r"), std::u16string::npos);
    std::u16string tail = u"\n\nSpam for rcpt@example.org on Vorholt.";
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

} // namespace
