// The last-error box's texts: the system's text without caption, the resources' fallback with the
// number, and no box for a drive that is not ready.
#include <gtest/gtest.h>

#include "alerting/eventclient/src/error_box.h"
#include "testsupport/win_instance.h"
#include "winrt/resources.h"

namespace {

TEST(ErrorBoxTest, TextsForTheLastError) {
    testsupport::WinInstance win;
    HMODULE resources =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    std::u16string text, caption;
    EXPECT_FALSE(kveventu::LastErrorBoxTexts(resources, 21, &text, &caption));
    ASSERT_TRUE(kveventu::LastErrorBoxTexts(resources, 2, &text, &caption));
    EXPECT_NE(text.find(u"file"), std::u16string::npos);
    EXPECT_TRUE(caption.empty());
    ASSERT_TRUE(kveventu::LastErrorBoxTexts(resources, 57005, &text, &caption));
    EXPECT_EQ(text, u"Error 57005");
    EXPECT_EQ(caption, u"Alert Client");
    FreeLibrary(resources);
}

} // namespace
