// QuarDesk's menus, accelerators and dialogs as the program reads them from its own resources.
#include "winrt/resources.h"
#include "winrt/uitemplates.h"
#include <gtest/gtest.h>

namespace {

using namespace winrt::ui;

// Reads menus, accelerators and dialogs from the running program and checks the entries that other
// code relies on by position or id. Read finds a resource by type and number, where the null
// module means the program itself, and passes its bytes and size to the parser. A missing resource
// and a failed parse both come back as false. The tests then compare ids, texts and styles in the
// parsed result.
template <class T, class Parse> bool Read(LPCWSTR type, WORD id, T* out, Parse parse) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        return false;
    }
    const void* data = LockResource(LoadResource(nullptr, found));
    return parse(data, SizeofResource(nullptr, found), out);
}

TEST(QuarDeskResources, MainAndColumnMenus) {
    std::vector<MenuItem> main, column;
    ASSERT_TRUE(Read(RT_MENU, 128, &main, ParseMenu));
    ASSERT_EQ(main.size(), 4u);
    EXPECT_EQ(main[1].text, u"&Item");
    std::vector<uint16_t> items;
    for (const MenuItem& item : main[1].items) {
        items.push_back(item.id);
    }
    EXPECT_EQ(items, (std::vector<uint16_t>{32771, 32772, 32775, 32799}));
    // The part after the tab is only a label; the key works through the accelerator table tested
    // below.
    EXPECT_EQ(main[0].items[0].text, u"&Open...\tCtrl+O");
    EXPECT_TRUE(main[0].items[2].Separator());
    ASSERT_TRUE(Read(RT_MENU, 132, &column, ParseMenu));
    ASSERT_EQ(column.size(), 1u);
    ASSERT_EQ(column[0].items.size(), 4u);
    EXPECT_EQ(column[0].items[3].id, 32787);
}

TEST(QuarDeskResources, Accelerators) {
    std::vector<Accelerator> table;
    ASSERT_TRUE(Read(RT_ACCELERATOR, 128, &table, ParseAccelerators));
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table[1].key, 'O');
    EXPECT_EQ(table[1].flags, FVIRTKEY | FCONTROL);
    EXPECT_EQ(table[1].command, 57601);
    EXPECT_EQ(table[4].key, 0x2E);
    // The same id as the first entry of the Item menu, so key and menu give one command.
    EXPECT_EQ(table[4].command, 32771);
    EXPECT_EQ(table[9].key, 0x0D);
    EXPECT_EQ(table[9].command, 59411);
}

TEST(QuarDeskResources, DialogTemplates) {
    DialogTemplate about, details;
    ASSERT_TRUE(Read(RT_DIALOG, 100, &about, ParseDialog));
    EXPECT_EQ(about.caption, u"About QuarDesk");
    EXPECT_EQ(about.font, u"DejaVu Sans");
    EXPECT_EQ(about.pointSize, 8);
    ASSERT_EQ(about.controls.size(), 4u);
    // This control names a resource by number instead of carrying a text, so textId is checked and
    // not the caption.
    EXPECT_TRUE(about.controls[0].textIsResource);
    EXPECT_EQ(about.controls[0].textId, 128);
    EXPECT_EQ(about.controls[1].id, 1000);
    EXPECT_EQ(about.controls[3].id, 1);
    EXPECT_EQ(about.controls[3].classAtom, kButtonAtom);
    // The low four bits of a button's style hold its kind; the mask drops the other style bits.
    EXPECT_EQ(about.controls[3].style & 0xF, 1u); // the default button
    ASSERT_TRUE(Read(RT_DIALOG, 503, &details, ParseDialog));
    ASSERT_EQ(details.controls.size(), 3u);
    EXPECT_EQ(details.controls[0].className, u"SysListView32");
    EXPECT_EQ(details.controls[0].cx, 286);
    // For these dialogs it is enough that the template parses and has at least one control.
    for (WORD id : {133, 500, 501, 502}) {
        DialogTemplate d;
        EXPECT_TRUE(Read(RT_DIALOG, id, &d, ParseDialog)) << id;
        EXPECT_FALSE(d.controls.empty()) << id;
    }
}

} // namespace
