// Tracked Qt windows: registered with their title, visibility and owner, removed when they go, and
// brought to the front by a private message.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>

#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/window_registry.h"
#include "ui/window_tracker.h"

using namespace talvexui;

namespace {

// Reads the registry anew on each call, so the test sees the files as they are at that moment.
std::optional<WindowRecord> Record(const std::string& id) {
    for (const WindowRecord& r : windows::List())
        if (r.id == id)
            return r;
    return std::nullopt;
}

TEST(WindowTrackerTest, WindowsAreKeptUpToDateAndComeToTheFrontWhenAsked) {
    testsupport::WinInstance root;
    testsupport::gui::App();
    auto main = std::make_unique<QDialog>();
    main->setWindowTitle("Outbreak Rule Wizard");
    // Tracked before the sheet, because a tracker looks up its owner's id when it registers; the
    // other way round the sheet would register with an empty owner.
    TrackWindow(main.get(), "#32770");
    main->show();
    auto sheet = std::make_unique<QDialog>(main.get());
    sheet->setWindowTitle("Rule");
    TrackWindow(sheet.get(), "#32770");
    sheet->show();

    std::string mainId = TrackedWindowId(main.get()), sheetId = TrackedWindowId(sheet.get());
    ASSERT_FALSE(sheetId.empty());
    std::optional<WindowRecord> r = Record(sheetId);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->owner, mainId);
    EXPECT_TRUE(r->visible);
    sheet->setWindowTitle("Rule wizard");
    sheet->hide();
    r = Record(sheetId);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Rule wizard");
    EXPECT_FALSE(r->visible);
    // A hidden window is not followed, which leaves main itself as the answer.
    EXPECT_EQ(windows::DeepestOwned(windows::List(), *Record(mainId)).id, mainId);

    sheet->show();
    // Takes activation away from the sheet, so that the later check depends on the message.
    main->activateWindow();
    QTRY_VERIFY(main->isActiveWindow());
    // The message travels through this process's own inbox socket and takes effect only while
    // QTRY_VERIFY runs the event loop.
    ASSERT_TRUE(windows::Post(*Record(sheetId), kBringToFront));
    QTRY_VERIFY(sheet->isActiveWindow());
    EXPECT_FALSE(BringExistingToFront("#32770", "Outbreak Rule Wizard"))
        << "this process's own windows are not asked";

    sheet.reset();
    EXPECT_FALSE(Record(sheetId));
}

} // namespace
