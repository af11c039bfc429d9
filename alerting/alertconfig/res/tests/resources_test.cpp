// The alert configuration program's language libraries: every template builds through the window
// layer with the controls the program drives, in both languages; every text the program shows is
// there in both; the icons of the pages and the device images load; screenshots of the dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTreeWidget>

#include "testsupport/gui.h"
#include "ui/property_sheet.h"
#include "ui/resource_windows.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"
#include "winrt/uitemplates.h"

using namespace talvexui;

namespace {

// Loads the resource library of one language and checks it both by building real dialogs from it
// and by reading its raw templates. The tables of template, text and icon ids below drive the
// loops in the tests, so an id added there is checked in both languages. The fixture opens the
// library before each test and frees it afterwards; its module handle is all that the tests share.
// Problems with single controls are collected with EXPECT and reported by id, while ASSERT stops a
// test where later lines need the missing object.
struct Template {
    unsigned id;
    std::vector<int> edits, buttons, checks, radios;
    bool page; // a property page (else a dialog of its own)
};

// The controls each template must have for the program.
const Template kTemplates[] = {
    {104, {1077, 1115, 1104}, {1009, 1025, 1005}, {}, {}, true},
    {105, {}, {1001, 1002, 1003}, {}, {}, true},
    {106, {1006}, {1007, 1025, 1005}, {}, {}, true},
    {107, {1006}, {1007, 1025, 1005}, {}, {}, true},
    {109, {1088}, {1087, 1025, 1005}, {}, {}, true},
    {110, {}, {1025, 1049, 1031}, {1030}, {}, true},
    {111, {1010, 1124}, {}, {}, {}, true},
    {115, {}, {1, 2}, {}, {}, false},
    {116, {}, {1002, 1003}, {}, {}, true},
    {132, {1051}, {1068, 1005, 1025}, {1050}, {1052, 1053}, true},
    {133, {1006}, {1007, 1025, 1005}, {}, {}, true},
    {158, {}, {1005, 1025}, {1079}, {}, true},
    {159, {1080}, {1, 2}, {}, {}, false},
    {160, {}, {1, 2}, {}, {}, false},
    {165, {1093}, {1094, 1005, 1025}, {1091}, {}, true},
};

// Every text id the program loads.
const unsigned kStrings[] = {
    55,   74,   75,   80,   82,   106,  107,  108,  109,  110,  111,  114,  129,  130,  146,
    147,  162,  163,  177,  178,  209,  210,  224,  225,  226,  228,  229,  230,  232,  236,
    240,  241,  242,  243,  246,  247,  250,  1016, 1017, 1018, 1019, 1021, 1022, 1028, 1030,
    1031, 1033, 1034, 1036, 1037, 1040, 1041, 1042, 1043, 1044, 1045, 1046, 1047, 1048, 1050,
    1051, 1052, 1053, 1054, 1055, 1056, 1057, 1058, 1060, 1061, 1126,
};

const unsigned kIcons[] = {101, 103, 195, 147, 185, 198, 161, 162, 200, 167};

// The parameter is the suffix of the language folder: "0901" opens Res0901/AlvCfgRes.dll below
// ALVCNFG_DIR.
class AlvCfgResTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is built, so this comes ahead of
        // everything else.
        testsupport::gui::App();
        std::string path = std::string(ALVCNFG_DIR) + "/Res" + GetParam() + "/AlvCfgRes.dll";
        // Loaded for its resources alone; as a data file the library does not have its code run.
        module_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << path;
    }
    void TearDown() override {
        // TearDown also runs after the ASSERT in SetUp has failed, and then there is no handle to
        // free.
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_P(AlvCfgResTest, EveryTemplateHasTheControlsTheProgramDrives) {
    for (const Template& t : kTemplates) {
        std::unique_ptr<QDialog> dialog = LoadDialog(module_, t.id);
        // Fatal, because the lookups below and windowTitle() need a dialog to work on.
        ASSERT_TRUE(dialog) << t.id;
        // The widget class is part of each lookup: id 1006 of template 106 is asked for as a
        // QLineEdit, id 1007 as a QPushButton.
        for (int id : t.edits)
            EXPECT_NE(Control<QLineEdit>(dialog.get(), id), nullptr) << t.id << " edit " << id;
        for (int id : t.buttons)
            EXPECT_NE(Control<QPushButton>(dialog.get(), id), nullptr) << t.id << " button " << id;
        for (int id : t.checks)
            EXPECT_NE(Control<QCheckBox>(dialog.get(), id), nullptr) << t.id << " check box " << id;
        for (int id : t.radios)
            EXPECT_NE(Control<QRadioButton>(dialog.get(), id), nullptr) << t.id << " choice " << id;
        EXPECT_FALSE(dialog->windowTitle().isEmpty()) << t.id;
    }
    std::unique_ptr<QDialog> list = LoadDialog(module_, 105), summary = LoadDialog(module_, 116);
    EXPECT_NE(Control<QTreeWidget>(list.get(), 1084), nullptr);
    EXPECT_NE(Control<QTreeWidget>(summary.get(), 1084), nullptr);
    EXPECT_NE(Control<QLabel>(list.get(), 1117), nullptr);
    EXPECT_FALSE(Control<QLabel>(list.get(), 1120)->pixmap().isNull()) << "the page icon";
    // Button 1001 is required on template 105 by the table but must be absent here, so using one
    // template for both pages would be noticed.
    EXPECT_EQ(Control<QPushButton>(summary.get(), 1001), nullptr) << "the summary page adds nothing";
    std::unique_ptr<QDialog> priority = LoadDialog(module_, 115);
    QSlider* slider = Control<QSlider>(priority.get(), 1089);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_NE(Control<QLabel>(priority.get(), 1027), nullptr);
    std::unique_ptr<QDialog> number = LoadDialog(module_, 159);
    EXPECT_NE(Control<QScrollBar>(number.get(), 1082), nullptr) << "the up-down arrows";
    std::unique_ptr<QDialog> sessions = LoadDialog(module_, 160);
    EXPECT_NE(Control<QListWidget>(sessions.get(), 1083), nullptr);
}

// The style of a template's control as the resource compiler wrote it.
uint32_t StyleOf(HMODULE module, unsigned templateId, uint16_t controlId) {
    // The style comes from the raw dialog resource, without building widgets, so it shows what was
    // compiled and not what the window layer made of it.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(templateId), RT_DIALOG);
    winrt::ui::DialogTemplate t;
    if (found == nullptr ||
        !winrt::ui::ParseDialog(LockResource(LoadResource(module, found)), SizeofResource(module, found), &t))
        return 0;
    for (const winrt::ui::DialogControl& c : t.controls)
        if (c.id == controlId)
            return c.style;
    // Zero also stands for a template that is missing or cannot be parsed. The caller compares
    // with non-zero bits, so each of these cases fails there instead of passing.
    return 0;
}

TEST_P(AlvCfgResTest, TheCommonControlStylesAreCompiled) {
    struct Case {
        unsigned dialog;
        uint16_t control;
        uint32_t bits;
    } cases[] = {
        {159, 1080, 0x2000}, // ES_NUMBER
        {159, 1082,
         0x2 | 0x4 | 0x10 | 0x20}, // UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS
        {160, 1083, 0x80},         // LBS_USETABSTOPS
        {116, 1084,
         0x1 | 0x2 | 0x4 | 0x20}, // TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS
        {115, 1089, 0x1},         // TBS_AUTOTICKS
    };
    // All bits of a case must be set; further bits are ignored. For control 1082 the mask is 0x36:
    // a style of 0x50000036 passes, while 0x26 lacks 0x10 and fails.
    for (const Case& c : cases)
        EXPECT_EQ(StyleOf(module_, c.dialog, c.control) & c.bits, c.bits) << c.dialog << "/" << c.control;
}

TEST_P(AlvCfgResTest, EveryTextAndIconIsThere) {
    for (unsigned id : kStrings)
        EXPECT_FALSE(LoadText(module_, id).isEmpty()) << "string " << id;
    // A translation that lost its placeholder would still pass the check for empty text, so this
    // one is tested separately.
    EXPECT_TRUE(LoadText(module_, 246).contains("%s")) << "the target computer is inserted";
    for (unsigned id : kIcons) {
        QPixmap icon = LoadIconPixmap(module_, id);
        // A null pixmap measures 0 x 0, so the size check also catches an icon that did not load.
        EXPECT_EQ(icon.size(), QSize(32, 32)) << "icon " << id;
        EXPECT_TRUE(testsupport::gui::NonBlank(icon.toImage(), 0)) << "icon " << id;
    }
}

TEST_P(AlvCfgResTest, ScreenshotsOfTheDialogsAndPages) {
    const std::string language = GetParam();
    for (unsigned id : {104u, 106u, 107u, 109u, 111u, 133u}) {
        // Each page gets a fresh sheet, so its picture shows that page alone and a failure points
        // to one template.
        PropertySheet sheet(LoadText(module_, 224), nullptr, PropertySheet::Buttons::OkCancel);
        ASSERT_TRUE(sheet.AddPage(new PropertyPage(module_, id)));
        sheet.show();
        // The language is part of the name, so the two runs do not overwrite each other:
        // alvcfgres_0901_104 and alvcfgres_0701_104.
        std::string path =
            testsupport::gui::Screenshot(&sheet, "alvcfgres_" + language + "_" + std::to_string(id));
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(testsupport::gui::NonBlank(sheet.grab().toImage())) << id;
    }
    // These templates are dialogs of their own and are pictured without a property sheet around
    // them.
    for (unsigned id : {115u, 159u, 160u}) {
        std::unique_ptr<QDialog> dialog = LoadDialog(module_, id);
        // As the program fills them.
        if (id == 160)
            Control<QListWidget>(dialog.get(), 1083)
                ->addItems({"0\tConsole", "1\tRDP-Tcp#1\t(WS1\\admin  LAPTOP7)"});
        if (id == 115) {
            // Five positions, 0 to 4, replace Qt's default range of 0 to 99, so the picture shows
            // the ticks for this range.
            Control<QSlider>(dialog.get(), 1089)->setRange(0, 4);
            Control<QLabel>(dialog.get(), 1027)->setText(LoadText(module_, 1047));
        }
        ASSERT_FALSE(
            testsupport::gui::Screenshot(dialog.get(), "alvcfgres_" + language + "_" + std::to_string(id))
                .empty());
        EXPECT_TRUE(testsupport::gui::NonBlank(dialog->grab().toImage())) << id;
    }
    // The pages of the main sheet.
    PropertySheet sheet(LoadText(module_, 110) + " WS1");
    // The order here sets the index used below: template 116 becomes page 0 and template 165 page
    // 5.
    for (unsigned id : {116u, 105u, 110u, 132u, 158u, 165u})
        ASSERT_TRUE(sheet.AddPage(new PropertyPage(module_, id)));
    sheet.show();
    // Pages are activated by index but their pictures are named by template id, such as
    // alvcfgres_0901_page_116, so the names survive a change of order.
    for (int i = 0; i < sheet.PageCount(); ++i) {
        sheet.SetActivePage(i);
        ASSERT_FALSE(testsupport::gui::Screenshot(&sheet, "alvcfgres_" + language + "_page_" +
                                                              std::to_string(sheet.Page(i)->TemplateId()))
                         .empty());
    }
}

// Each TEST_P above runs once per value. A further language needs its suffix here and a library in
// the matching folder.
INSTANTIATE_TEST_SUITE_P(Languages, AlvCfgResTest, ::testing::Values("0901", "0701"));

} // namespace
