// The event client's dialogs are shown centred over their owner, and a dialog near the screen's
// edges, or larger than its owner, stays on the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include "alerting/eventclient/windows/published_dialog.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace {

// Shows the published-servers dialog over owners in different places and checks where its frame
// lands. A probe without an owner gives the frame size first, and the expected positions are
// worked out from that size and the primary screen's available area, so they hold for different
// screen sizes. Each case then builds a new dialog over its own owner.
TEST(DialogPlacementTest, ShownCentredOverTheOwnerAndKeptOnTheScreen) {
    testsupport::gui::App();
    testsupport::WinInstance win;
    HMODULE resources =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    std::vector<kveventu::PublishedServer> list = {{u"Main", u"ALVMAIN"}};
    kveventu::PublishedServer chosen;
    QSize size;
    {
        auto probe = kveventu::MakePublishedDialog(resources, list, chosen);
        ASSERT_TRUE(probe);
        probe->show();
        // The frame, title bar included, is measured after show; the probe is gone at the end of
        // the block.
        size = probe->frameGeometry().size();
    }
    ASSERT_LT(size.width() + 40, screen.width());
    // Centred: the owner starts 10 in and is 40 wider and 60 higher than the dialog, so the dialog
    // lands at 10 + 20 = 30 across and 10 + 30 = 40 down. In the other two cases centring would
    // leave the screen, so the dialog is pushed back to the nearest corner.
    struct Case {
        const char* name;
        QRect owner;
        QPoint expected;
    } cases[] = {
        {"centred", QRect(screen.left() + 10, screen.top() + 10, size.width() + 40, size.height() + 60),
         QPoint(screen.left() + 30, screen.top() + 40)},
        {"owner at the bottom right",
         QRect(screen.right() - 20, screen.bottom() - 20, size.width(), size.height()),
         QPoint(screen.left() + screen.width() - size.width(),
                screen.top() + screen.height() - size.height())},
        {"owner smaller, at the top left", QRect(screen.left(), screen.top(), 20, 20), screen.topLeft()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        // The owner is never shown; its geometry is enough to place the dialog.
        owner.setGeometry(c.owner);
        auto dialog = kveventu::MakePublishedDialog(resources, list, chosen, &owner);
        ASSERT_TRUE(dialog);
        dialog->show();
        EXPECT_EQ(dialog->frameGeometry().topLeft(), c.expected);
        EXPECT_EQ(dialog->frameGeometry().size(), size);
        dialog->hide();
    }
    FreeLibrary(resources);
}

} // namespace
