// The notification window: rows posted from another thread arrive on the window's thread newest
// first, under the column titles of the resource library.
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>
#include <thread>
#include "alerting/virpopup/notify_window.h"
#include "testsupport/gui.h"
#include "ui/resource_windows.h"
#include "winrt/resources.h"

namespace {

TEST(NotifyWindowTest, RowsPostedFromAnotherThreadShowNewestFirst) {
    testsupport::gui::App();
    // Mapped as data only: the test needs the dialog and the texts, not the library's code.
    HMODULE resources = LoadLibraryExA(VPOPRES_DIR "/Res0901/VPopRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    {
        // The inner block destroys the window before the library it was built from is freed.
        virpopup::NotifyWindow window(resources);
        ASSERT_NE(window.dialog(), nullptr);
        window.Add({u"C:\\mail\\one.exe", u"EICAR-Test"});
        std::thread listener([&window] {
            window.Post({u"C:\\mail\\two.doc", u"W97M.Test"});
            window.Post({u"<Unknown>", u"Only.Virus"});
        });
        // After the join both rows are queued but not yet shown, because this thread has not run
        // its event loop since. qWaitFor below processes those events until the list has 3 rows.
        listener.join();
        auto* list = talvexui::Control<QTreeWidget>(window.dialog(), 1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 3; }));
        EXPECT_EQ(list->headerItem()->text(0), "File");
        EXPECT_EQ(list->headerItem()->text(1), "Virus");
        // Queued calls run in the order posted and each row goes in at the top, so the last one
        // posted is row 0 and the row added directly ends as row 2.
        EXPECT_EQ(list->topLevelItem(0)->text(0), "<Unknown>");
        EXPECT_EQ(list->topLevelItem(1)->text(1), "W97M.Test");
        EXPECT_EQ(list->topLevelItem(2)->text(0), "C:\\mail\\one.exe");
        EXPECT_TRUE(testsupport::gui::NonBlank(
            QImage(testsupport::gui::Screenshot(window.dialog(), "virpopup_101").c_str())));
    }
    FreeLibrary(resources);
}

} // namespace
