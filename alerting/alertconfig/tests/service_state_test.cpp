// The alerting service's state as the device tests see it: running, stopped, and no service
// control manager at all.
#include <gtest/gtest.h>

#include "alerting/alertconfig/src/service_state.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"

namespace {

TEST(ServiceStateTest, RunningStoppedAndUnreachable) {
    testsupport::TempInstance instance;
    testsupport::WinInstance win;
    alvcnfg::UtilityCalls utility;
    utility.UTIL_GetOsVersion = UTIL_GetOsVersion;
    EXPECT_FALSE(alvcnfg::IsAlertServiceRunning(utility, u"")); // no service control manager
    ASSERT_TRUE(win.StartScm());
    EXPECT_FALSE(alvcnfg::IsAlertServiceRunning(utility, u"")); // not installed
    ASSERT_TRUE(win.InstallAlertingService(instance.iniPath(), {}));
    EXPECT_TRUE(alvcnfg::IsAlertServiceRunning(utility, u""));
    EXPECT_FALSE(alvcnfg::IsAlertServiceRunning(utility, u"NOSUCHHOST"));
    ASSERT_TRUE(win.StopAlertingService());
    EXPECT_FALSE(alvcnfg::IsAlertServiceRunning(utility, u""));
}

} // namespace
