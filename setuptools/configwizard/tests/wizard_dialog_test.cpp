// The wizard's dialog offscreen: pages from their templates on the placeholders, the buttons through
// clicks, the header band's title, subtitle and step painted, the bitmap variant, and Cancel asking.
#include "testsupport/gui.h"
#include "ui/session.h"
#include "winrt/winuser.h"
#include "wizard/CWizardMasterDialog.h"
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace configwizard;

// Counts the hooks a dialog test needs to see and can refuse Cancel. The counters are public so
// that a test can read them after the dialog has closed.
class TestPage : public CWizardPage {
  public:
    TestPage(unsigned id, PageKind kind, const char16_t* title = u"", const char16_t* subtitle = u"")
        : CWizardPage(id) {
        SetKind(kind);
        // The parameters hide the members of the same name, so this-> is needed to reach the
        // members.
        this->title = title;
        this->subtitle = subtitle;
    }
    bool OnQueryCancel() override {
        // Counted before answering, so a refusal is counted as well.
        ++asked;
        return allowCancel;
    }
    void OnDestroyPage() override { ++destroyed; }
    int asked = 0, destroyed = 0;
    bool allowCancel = true;
};

// The three pages are members of the dialog and are added by pointer, so they live as long as it
// does. They are constructed after the base class, which is why AddPage is called in the body and
// not earlier.
class TestWizard : public CWizardMasterDialog {
  public:
    explicit TestWizard(WizardVariant variant = WizardVariant::Configuration)
        : CWizardMasterDialog(139, nullptr, variant), welcome(140, PageKind::Full),
          name(141, PageKind::Header, u"Your name", u"The name the settings are kept under."),
          keep(142, PageKind::Header, u"Copies", u"Whether a copy stays behind.") {
        // The format takes the step number and then the total, so the first header page reads
        // "Step 1 of 2". The full welcome page gets no step and does not count towards the total.
        name.stepFormat = keep.stepFormat = u"Step %d of %d";
        name.stepNumber = 1;
        keep.stepNumber = 2;
        name.stepTotal = keep.stepTotal = 2;
        AddPage(&welcome, 140);
        AddPage(&name, 141);
        AddPage(&keep, 142);
    }
    TestPage welcome, name, keep;
};

QPushButton* Button(QWidget* w, unsigned id) {
    return talvexui::Control<QPushButton>(w, static_cast<int>(id));
}

// Pixels in the rectangle much darker than white: the glyphs drawn there.
int DarkPixels(const QImage& image, const QRect& r) {
    // QRect's right and bottom are the last pixels inside it, hence the <= in both loops. Each
    // comparison adds 0 or 1 to the count.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            n += qGray(image.pixel(x, y)) < 128;
        }
    }
    return n;
}

// Reads the saved picture back and converts it to RGB32, whose pixels are opaque, so they can be
// compared directly with qRgb values. An empty path is only an expectation because GoogleTest's
// fatal assertions cannot be used in a function that returns a value.
QImage Shot(QWidget* w, const char* name) {
    const std::string path = testsupport::gui::Screenshot(w, name);
    EXPECT_FALSE(path.empty());
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

TEST(WizardDialog, PagesButtonsAndHeaderBand) {
    // Qt needs its application object before the first widget is constructed, so this comes ahead
    // of the wizard.
    testsupport::gui::App();
    TestWizard wizard;
    wizard.show();
    // Positions, visibility and screenshots mean something only once the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    ASSERT_EQ(wizard.GetActivePage(), &wizard.welcome);
    // The full page covers the header band; Back is hidden, Finish disabled and never shown.
    EXPECT_EQ(wizard.welcome.pos(), QPoint(0, 0));
    EXPECT_FALSE(Button(&wizard, kBackButton)->isVisible());
    EXPECT_TRUE(Button(&wizard, kNextButton)->isVisible());
    EXPECT_FALSE(Button(&wizard, kFinishButton)->isEnabled());
    EXPECT_FALSE(Button(&wizard, kFinishButton)->isVisible());
    QImage welcome = Shot(&wizard, "wizard_full_page");
    EXPECT_TRUE(testsupport::gui::NonBlank(welcome));
    // One pixel in from the corner of the title rectangle: white here, as the page covers the
    // band.
    EXPECT_EQ(welcome.pixel(wizard.ControlRect(kTitleRect).topLeft() + QPoint(1, 1)), qRgb(255, 255, 255));

    QTest::mouseClick(Button(&wizard, kNextButton), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.name);
    EXPECT_EQ(wizard.name.pos(), wizard.ControlRect(kHeaderPlaceholder).topLeft());
    EXPECT_FALSE(wizard.welcome.isVisible());
    EXPECT_TRUE(Button(&wizard, kBackButton)->isVisible());
    // Typed text stays when the page is left and shown again.
    talvexui::Control<QLineEdit>(&wizard, 1101)->setText("admin");
    QImage header = Shot(&wizard, "wizard_header_page");
    EXPECT_TRUE(testsupport::gui::NonBlank(header));
    const QRect band = wizard.ControlRect(kHeaderBand);
    EXPECT_EQ(header.pixel(band.left() + 1, band.top() + 1), qRgb(255, 255, 255));
    // The limits are low floors rather than exact glyph counts, so the check asks whether text was
    // painted and does not depend on one font's shapes.
    EXPECT_GT(DarkPixels(header, wizard.ControlRect(kTitleRect)), 30);
    EXPECT_GT(DarkPixels(header, wizard.ControlRect(kSubtitleRect)), 30);
    EXPECT_GT(DarkPixels(header, wizard.ControlRect(kStepRect)), 20);

    QTest::mouseClick(Button(&wizard, kNextButton), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.keep);
    EXPECT_FALSE(Button(&wizard, kNextButton)->isVisible());
    EXPECT_TRUE(Button(&wizard, kFinishButton)->isEnabled());
    // The title is the third page's, wider than the first's glyph count would be blank.
    QImage last = Shot(&wizard, "wizard_last_page");
    // Both crops use the same rectangle, so they can differ only if the band was repainted from
    // "Your name" to "Copies".
    EXPECT_NE(last.copy(wizard.ControlRect(kTitleRect)), header.copy(wizard.ControlRect(kTitleRect)));

    // Two steps back, from the last page through the name page to the welcome page; the Next below
    // then shows the name page a second time with its control intact.
    QTest::mouseClick(Button(&wizard, kBackButton), Qt::LeftButton);
    QTest::mouseClick(Button(&wizard, kBackButton), Qt::LeftButton);
    ASSERT_EQ(wizard.GetActivePage(), &wizard.welcome);
    EXPECT_FALSE(Button(&wizard, kBackButton)->isVisible());
    EXPECT_FALSE(Button(&wizard, kFinishButton)->isEnabled());
    QTest::mouseClick(Button(&wizard, kNextButton), Qt::LeftButton);
    EXPECT_EQ(talvexui::Control<QLineEdit>(&wizard, 1101)->text(), "admin");
}

TEST(WizardDialog, CancelAsksCreatedPagesAndEndsTearsThemDown) {
    testsupport::gui::App();
    TestWizard wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    QTest::mouseClick(Button(&wizard, kNextButton), Qt::LeftButton);
    // The welcome page agrees and the name page refuses, so the round stops there. The last page
    // was never created and is not asked at all.
    wizard.name.allowCancel = false;
    // Escape must take the same path as the Cancel button, including the questions to the pages.
    QTest::keyClick(&wizard, Qt::Key_Escape);
    EXPECT_EQ(wizard.welcome.asked, 1);
    EXPECT_EQ(wizard.name.asked, 1);
    EXPECT_EQ(wizard.keep.asked, 0);
    EXPECT_TRUE(wizard.isVisible());
    wizard.name.allowCancel = true;
    QTest::mouseClick(Button(&wizard, kCancelButton), Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), kCancelResult);
    // One teardown for each page that was created, and none for the page that was never shown.
    EXPECT_EQ(wizard.welcome.destroyed, 1);
    EXPECT_EQ(wizard.name.destroyed, 1);
    EXPECT_EQ(wizard.keep.destroyed, 0);
    EXPECT_FALSE(wizard.name.Created());
}

TEST(WizardDialog, ExportImportVariantDrawsTheBitmapRightAligned) {
    testsupport::gui::App();
    TestWizard wizard(WizardVariant::ExportImport);
    // Set before the page is first shown, so its header is painted with the bitmap from the start.
    wizard.name.bitmapId = 105;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    QWidget* line = talvexui::Control<QWidget>(&wizard, kHeaderLine);
    ASSERT_NE(line, nullptr);
    // The line belongs to the header band: hidden under the full welcome page, shown once a header
    // page is active.
    EXPECT_FALSE(line->isVisible());
    QTest::mouseClick(Button(&wizard, kNextButton), Qt::LeftButton);
    EXPECT_TRUE(line->isVisible());
    QImage shot = Shot(&wizard, "wizard_bitmap_variant");
    const QRect step = wizard.ControlRect(kStepRect);
    // Two pixels in from the right edge at half height lies inside a bitmap that is aligned right;
    // one aligned left would leave this point white.
    const QPoint centreRight(step.right() - 2, step.center().y());
    EXPECT_EQ(shot.pixel(centreRight), qRgb(0xC0, 0x40, 0x20));
    // No step text: left of the 24-pixel bitmap the rectangle stays white.
    EXPECT_EQ(DarkPixels(shot, QRect(step.left(), step.top(), step.width() - 26, step.height())), 0);
}

} // namespace
