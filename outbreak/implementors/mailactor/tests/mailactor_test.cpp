// MailActor: the old text split, the checks of OK in order, the dialog driven by QTest, and a
// whole edit through the link window.
#include <gtest/gtest.h>
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/linkpane/LpPersist.h"
#include "outbreak/linkpane/tests/RecordingImplementor.h"
#include "outbreak/implementors/mailactor/MaImplementor.h"
#include "outbreak/implementors/mailactor/MaMailDialog.h"
#include "testsupport/gui.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>

namespace {

// Only the first text has the form that MaLinkText writes. The others pin down what happens to
// arbitrary old text: no failure is reported, the address takes what it can, and missing parts
// stay empty.
TEST(MailEditTest, OldTextSplit) {
    struct Case {
        const char16_t* old;
        MaMailFields fields;
    } cases[] = {
        {u"admin@org1.example (mail.org1:25)", {u"admin@org1.example", u"mail.org1", u"25"}},
        {u"someone to mail", {u"someone to mai", u"", u""}},
        {u"(srv:25)", {u"srv:25", u"", u""}},
        {u"", {u"", u"", u""}},
    };
    for (const Case& c : cases) {
        MaMailFields f = MaFieldsFromOldText(c.old);
        EXPECT_EQ(f.address, c.fields.address);
        EXPECT_EQ(f.server, c.fields.server);
        EXPECT_EQ(f.port, c.fields.port);
    }
}

// The ports sit on both sides of the limit: 65535 passes, 65536 fails by value and 99999999999 by
// length. With server and port both empty, only the server is reported. The last address has 5 +
// 251 = 256 characters, one more than allowed.
TEST(MailEditTest, ChecksInOrder) {
    struct Case {
        MaMailFields fields;
        int text, caption;
    } cases[] = {
        {{u"a@b.c", u"m", u"25"}, 0, 0},
        {{u"a@b.c", u"m", u"0"}, 0, 0},
        {{u"a@b.c", u"m", u"65535"}, 0, 0},
        {{u"a@b.c", u"m", u"65536"}, 113, 111},
        {{u"a@b.c", u"m", u"99999999999"}, 113, 111},
        {{u"a@b.c", u"m", u""}, 112, 111},
        {{u"a@b.c", u"", u""}, 110, 109},
        {{u"a@b,c.d", u"", u""}, 108, 107},
        {{u"a@bc", u"m", u"25"}, 108, 107},
        {{u"ab.c", u"m", u"25"}, 108, 107},
        {{u"a b@c.d", u"m", u"25"}, 108, 107},
        {{u"a@c.d" + std::u16string(251, u'x'), u"m", u"25"}, 108, 107},
    };
    for (const Case& c : cases) {
        // Starting from -1 proves that the caption is written in every case, with 0 when the
        // fields pass.
        int caption = -1;
        EXPECT_EQ(MaCheckFields(c.fields, &caption), c.text);
        EXPECT_EQ(caption, c.caption);
    }
    EXPECT_EQ(MaLinkText({u"a@b.c", u"m", u"025"}), u"a@b.c (m:25)");
}

class MailDialogTest : public testing::Test {
  protected:
    // Qt widgets need an application object before the first one is built, so the tests that open
    // dialogs use this fixture; those that only handle strings do not.
    void SetUp() override { testsupport::gui::App(); }
};

// The last case, 0x0410, has no texts of its own and falls back to English. Id 111 differs between
// languages while 105 is the same in all of them, so both paths of the lookup are covered.
TEST(MailTextsTest, LanguageFollowsTheUserInterface) {
    struct Case {
        LANGID id;
        ImLanguage language;
        const char16_t* title;
        const char16_t* port;
    } cases[] = {{0x0409, ImLanguage::English, u"E-mail Details", u"Port"},
                 {0x0407, ImLanguage::German, u"E-Mail-Details", u"Port"},
                 {0x0C0A, ImLanguage::Spanish, u"Detalles de correo electrónico", u"Puerto"},
                 {0x040C, ImLanguage::French, u"Détails de l'e-mail", u"Port"},
                 {0x0411, ImLanguage::Japanese, u"電子メール設定", u"ポート"},
                 {0x0410, ImLanguage::English, u"E-mail Details", u"Port"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ImLanguageOf(c.id), c.language) << c.id;
        EXPECT_EQ(std::u16string(MaDialogText(c.language).title), c.title);
        EXPECT_EQ(MaString(111, c.language), c.port);
        EXPECT_EQ(MaString(105, c.language), u"@");
    }
    EXPECT_EQ(MaString(113, ImLanguage::German), u"Die eingegebene Nummer ist keine gültige Port-Nummer.");
    // 114 is the first id past the table and must give an empty string rather than a neighbouring
    // text.
    EXPECT_EQ(MaString(114, ImLanguage::German), u"");
}

TEST_F(MailDialogTest, GermanDialogWarnsInGerman) {
    MaMailDialog dialog(MaFieldsFromOldText(u"old@x.example (m:1)"), nullptr, ImLanguage::German);
    EXPECT_EQ(dialog.windowTitle(), "E-Mail-Details");
    auto* cancel = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
    EXPECT_EQ(cancel->text(), "Abbrechen");
    std::vector<std::u16string> shown;
    // Replacing the handler keeps accept() from opening a modal message box, which would wait for
    // a click. It records the caption first and then the text.
    dialog.warn = [&](int text, int caption) {
        shown = {MaString(caption, ImLanguage::German), MaString(text, ImLanguage::German)};
    };
    // The address and the port are still valid, so the emptied server is the first check to fail,
    // with text 110 and caption 109.
    dialog.server()->clear();
    dialog.accept();
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"E-Mail-Server",
                                                  u"Sie müssen einen E-Mail-Servernamen eingeben."}));
    std::string path = testsupport::gui::Screenshot(&dialog, "mailactor_dialog_german");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path))));
    // The Japanese dialog is only drawn, to show that its texts and font produce a picture that
    // isn't blank.
    MaMailDialog japanese(MaFieldsFromOldText(u"a@b.example (m:25)"), nullptr, ImLanguage::Japanese);
    path = testsupport::gui::Screenshot(&japanese, "mailactor_dialog_japanese");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path))));
}

TEST_F(MailDialogTest, PortOutOfRangeKeepsTheDialogOpen) {
    MaMailDialog dialog(MaFieldsFromOldText(u"old@x.example (m:1)"));
    std::vector<int> warnings;
    dialog.warn = [&](int text, int) { warnings.push_back(text); };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.address()->text(), "old@x.example");
    // The field opens with "1"; without clearing it the typed digits would join that one.
    dialog.port()->clear();
    // Typed key by key, so the validator sees each character and drops the x. What remains is
    // 65536, one above the highest port.
    QTest::keyClicks(dialog.port(), "6x5536");
    EXPECT_EQ(dialog.port()->text(), "65536"); // digits only
    // Called directly, this takes the same path as the OK button. The check fails, so exactly one
    // warning is recorded and the window stays visible.
    dialog.accept();
    EXPECT_EQ(warnings, std::vector<int>{113});
    EXPECT_TRUE(dialog.isVisible());
    std::string path = testsupport::gui::Screenshot(&dialog, "mailactor_dialog");
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path))));
}

// A whole edit: the link window's click opens the real dialog, QTest fills it and presses OK.
TEST_F(MailDialogTest, ClickingAnEmailLinkEditsItsTextAndSlot) {
    SilentNotice notice;
    NewObjectSource<MaImplementor> source;
    LpControlModel model(notice, source);
    LpInitNewSettings(model.settings);
    // The pair and the class id are matched by index, so a link between these tags is edited by
    // MailActor.
    model.Pairs() = {{u"<BN>", u"<EN>"}};
    model.ClassIds() = {u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}"};
    model.SetText(u"Then mail <BN>old@x.example (m:1)<EN> at once");
    // Zero-initialised, so each slot starts as VT_EMPTY with an empty class id and counts as free.
    ImplementorDataTable table{};
    // The model uses the table only when both the type and the pointer are set.
    model.controlData.vt = kLpTableVarType;
    model.controlData.byref = &table;
    LpLinkWindow window(model);
    window.resize(400, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    bool cancelFirst = true;
    // The click below doesn't return while the dialog is open, so this function runs from a timer
    // inside the dialog's own event loop. It tries again every 10 ms until the dialog is the
    // active modal widget; it captures itself by reference to do so and must outlive the pending
    // timers.
    std::function<void()> drive = [&] {
        auto* dialog = dynamic_cast<MaMailDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, drive);
            return;
        }
        if (cancelFirst) {
            dialog->reject();
            return;
        }
        dialog->address()->setText("admin@org1.example");
        dialog->server()->setText("mail.org1");
        dialog->port()->setText("25");
        dialog->accept();
    };
    // Queued before the click; afterwards would be too late, since the click waits for the dialog
    // to close.
    QTimer::singleShot(0, drive);
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.PieceCentre(0));
    // Cancel sets rc to 0, which the model takes as unchanged, so it returns before writing either
    // the slot or the text.
    EXPECT_EQ(model.Text(), u"Then mail <BN>old@x.example (m:1)<EN> at once");
    EXPECT_EQ(table.entries[0].value.vt, VT_EMPTY);

    cancelFirst = false;
    QTimer::singleShot(0, drive);
    // The second click finds the implementor registered by the first one and reuses it.
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.PieceCentre(0));
    // Only the text between the tags is replaced; the tags and the surrounding words stay.
    EXPECT_EQ(model.Text(), u"Then mail <BN>admin@org1.example (mail.org1:25)<EN> at once");
    ASSERT_EQ(table.entries[0].value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(table.entries[0].value.bstrVal), u"admin@org1.example (mail.org1:25)");
    // The string in the slot is a copy that belongs to the table's owner, here the test, so it is
    // freed here.
    VariantClear(&table.entries[0].value);
}

} // namespace
