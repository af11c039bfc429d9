// Menu, accelerator, toolbar and dialog resources read back as written, and cut or damaged bytes refused.
#include "winrt/uitemplates.h"
#include <gtest/gtest.h>

namespace {

using namespace winrt::ui;

// Builds menus, accelerator tables, toolbars and dialogs in memory, serialises them, parses the
// bytes back and compares the fields. Then the parsers get shortened or altered bytes and must
// return false. The comparisons come before those calls, because the same output object is passed
// again and its contents are not looked at after a refusal.
TEST(UiTemplates, MenusRoundTripWithPopupsAndSeparators) {
    std::vector<MenuItem> menu(2);
    menu[0].text = u"&File";
    menu[0].flags = MF_POPUP;
    menu[0].items = {{0, 57601, u"&Open...\tCtrl+O", {}}, {}, {MF_GRAYED, 57665, u"E&xit", {}}};
    menu[1].text = u"&Help";
    menu[1].flags = MF_POPUP;
    menu[1].items = {{0, 57664, u"&About", {}}};
    const std::vector<uint8_t> bytes = SerializeMenu(menu);
    std::vector<MenuItem> back;
    ASSERT_TRUE(ParseMenu(bytes.data(), bytes.size(), &back));
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[0].items.size(), 3u);
    EXPECT_EQ(back[0].items[0].text, u"&Open...\tCtrl+O");
    EXPECT_EQ(back[0].items[0].id, 57601);
    EXPECT_TRUE(back[0].items[1].Separator());
    EXPECT_EQ(back[0].items[2].flags, MF_GRAYED);
    EXPECT_EQ(back[1].items[0].id, 57664);
    for (size_t cut = 5; cut < bytes.size(); cut += 3) {
        EXPECT_FALSE(ParseMenu(bytes.data(), cut, &back)) << cut;
    }
}

TEST(UiTemplates, AcceleratorsRoundTrip) {
    std::vector<Accelerator> table = {{FVIRTKEY | FCONTROL, 'O', 57601}, {FVIRTKEY, 0x2E, 32771}};
    const auto bytes = SerializeAccelerators(table);
    // Eight bytes an entry, so the cut at 8 below falls exactly between the two and leaves a first
    // entry that is whole.
    ASSERT_EQ(bytes.size(), 16u);
    std::vector<Accelerator> back;
    ASSERT_TRUE(ParseAccelerators(bytes.data(), bytes.size(), &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].flags, FVIRTKEY | FCONTROL);
    // 32771 is above 32767 and would come back negative from a signed 16-bit field.
    EXPECT_EQ(back[1].command, 32771);
    EXPECT_FALSE(ParseAccelerators(bytes.data(), 8, &back)); // no entry marked last
}

TEST(UiTemplates, ToolbarsRoundTripAndDamageIsRefused) {
    ToolbarTemplate toolbar;
    toolbar.width = 16;
    toolbar.height = 15;
    // The 0 in second place must come back as an entry of its own, in the same position.
    toolbar.commands = {57604, 0, 32772, 32771};
    std::vector<uint8_t> bytes = SerializeToolbar(toolbar);
    ToolbarTemplate back;
    ASSERT_TRUE(ParseToolbar(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.width, 16);
    EXPECT_EQ(back.height, 15);
    EXPECT_EQ(back.commands, toolbar.commands);
    // Every shorter length is tried, from an empty buffer to one byte missing.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(ParseToolbar(bytes.data(), cut, &back)) << cut;
    }
    bytes.push_back(0);
    EXPECT_FALSE(ParseToolbar(bytes.data(), bytes.size(), &back)); // a byte beyond the count
    // Built afresh to drop the extra byte, so the changed first byte alone can cause the refusal.
    bytes = SerializeToolbar(toolbar);
    bytes[0] = 2; // another layout
    EXPECT_FALSE(ParseToolbar(bytes.data(), bytes.size(), &back));
}

TEST(UiTemplates, DialogsRoundTripWithControls) {
    DialogTemplate d;
    // In a dialog template the point size and font name are present only with DS_SETFONT, so the
    // font checks below depend on this flag.
    d.style = 0x80C80000u | DS_SETFONT;
    d.cx = 186;
    d.cy = 95;
    d.caption = u"About QuarDesk";
    d.pointSize = 8;
    d.font = u"DejaVu Sans";
    DialogControl icon;
    icon.classAtom = kStaticAtom;
    // The control's text is then the resource number in textId instead of a string.
    icon.textIsResource = true;
    icon.textId = 128;
    icon.id = 0xFFFF;
    DialogControl list;
    // This control names its class, where the icon uses an atom; after parsing, a classAtom of 0
    // tells the two apart.
    list.className = u"SysListView32";
    list.id = 1000;
    list.x = 7;
    list.cy = 80;
    // An odd number of bytes, so any padding counted as data would show in the comparison.
    list.data = {1, 2, 3};
    d.controls = {icon, list};
    const auto bytes = SerializeDialog(d);
    DialogTemplate back;
    ASSERT_TRUE(ParseDialog(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.caption, u"About QuarDesk");
    EXPECT_EQ(back.font, u"DejaVu Sans");
    EXPECT_EQ(back.pointSize, 8);
    ASSERT_EQ(back.controls.size(), 2u);
    EXPECT_TRUE(back.controls[0].textIsResource);
    EXPECT_EQ(back.controls[0].textId, 128);
    EXPECT_EQ(back.controls[0].classAtom, kStaticAtom);
    EXPECT_EQ(back.controls[1].className, u"SysListView32");
    EXPECT_EQ(back.controls[1].classAtom, 0);
    EXPECT_EQ(back.controls[1].id, 1000);
    EXPECT_EQ(back.controls[1].x, 7);
    EXPECT_EQ(back.controls[1].data, (std::vector<uint8_t>{1, 2, 3}));
    for (size_t cut = 0; cut < bytes.size(); cut += 5) {
        EXPECT_FALSE(ParseDialog(bytes.data(), cut, &back)) << cut;
    }
}

} // namespace
