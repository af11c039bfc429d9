// The published-servers dialog: the logical names listed with the first selected, OK taking the
// selected name and its server cut before the first ".", Cancel and an empty list taking nothing.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include "alerting/eventclient/windows/published_dialog.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace {

// Opens the published-servers dialog once for each case, selects a row, presses OK or Cancel and
// checks what lands in the PublishedServer passed by reference. That value starts as "kept" in
// both fields, so an untouched result can be told from an emptied one.
TEST(PublishedDialogTest, OkTakesTheSelectedNameAndItsServerBeforeTheDomain) {
    testsupport::gui::App();
    testsupport::WinInstance win;
    HMODULE resources =
        LoadLibraryExA(KVEVENTU_DIR "/Res0901/kvEvtRes.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    // A server with a domain, one without a dot and one with two: "LAB.one.two" must give "LAB",
    // so the cut is at the first dot and not the last.
    const std::vector<kveventu::PublishedServer> list = {
        {u"Main office", u"ALVMAIN.corp.example"}, {u"Branch", u"ALVBR2"}, {u"Lab", u"LAB.one.two"}};
    struct Case {
        std::vector<kveventu::PublishedServer> list;
        int row;    // selected before the button; -1 keeps the dialog's own selection
        int button; // 1 OK, 2 Cancel
        std::u16string name, server;
        bool okEnabled;
    } cases[] = {
        {list, -1, 1, u"Main office", u"ALVMAIN", true},
        {list, 2, 1, u"Lab", u"LAB", true},
        {list, 1, 2, u"kept", u"kept", true},
        {{}, -1, 1, u"kept", u"kept", false},
    };
    for (const auto& c : cases) {
        // Row and button in one number: row 2 with OK gives 21, row 1 with Cancel 12, and both
        // cases with row -1 give -9.
        SCOPED_TRACE(c.row * 10 + c.button);
        kveventu::PublishedServer chosen{u"kept", u"kept"};
        auto dialog = kveventu::MakePublishedDialog(resources, c.list, chosen);
        ASSERT_TRUE(dialog);
        auto* names = talvexui::Control<QListWidget>(dialog.get(), 1007);
        ASSERT_EQ(names->count(), static_cast<int>(c.list.size()));
        for (size_t i = 0; i < c.list.size(); ++i)
            EXPECT_EQ(names->item(static_cast<int>(i))->text().toStdU16String(), c.list[i].logicalName);
        // The first name is selected without a click, which is why the first case can press OK
        // straight away.
        EXPECT_EQ(names->currentRow(), c.list.empty() ? -1 : 0);
        if (c.row >= 0)
            names->setCurrentRow(c.row);
        auto* ok = talvexui::Control<QPushButton>(dialog.get(), 1);
        EXPECT_EQ(ok->isEnabled(), c.okEnabled);
        if (c.row == 2) {
            EXPECT_TRUE(testsupport::gui::NonBlank(
                QImage(testsupport::gui::Screenshot(dialog.get(), "kveventu_109").c_str())));
        }
        auto* button = talvexui::Control<QPushButton>(dialog.get(), c.button);
        // With the empty list OK is disabled, so nothing is pressed and chosen must still hold
        // "kept".
        if (button->isEnabled())
            button->click();
        EXPECT_EQ(chosen.logicalName, c.name);
        EXPECT_EQ(chosen.server, c.server);
    }
    FreeLibrary(resources);
}

} // namespace
