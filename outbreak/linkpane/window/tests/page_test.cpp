// The property page on a link control, offscreen: its dialogs edit copies that reach the control
// only on Apply, read back through IDispatch; the site hears of the first change only.
#include <gtest/gtest.h>
#include "outbreak/linkpane/window/LpLinkPane.h"
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/linkpane/window/LpPageDialogs.h"
#include "outbreak/linkpane/window/LpPageWidget.h"
#include "outbreak/linkpane/window/LpPropPage.h"
#include "outbreak/linkpane/window/tests/DispatchCall.h"
#include "testsupport/gui.h"
#include "ui/common_dialogs.h"
#include "ui/session.h"

#include <QTest>
#include <algorithm>
#include <memory>

namespace {

const char16_t kMail[] = u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}";
const char16_t kHours[] = u"{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}";

// A page site that is a plain member of the fixture, so AddRef and Release return fixed numbers
// and never delete it. It keeps the flags of each status change in order, which lets a test check
// both how often and with what the page called.
class RecordingSite : public IPropertyPageSite {
  public:
    std::vector<DWORD> changes;
    HRESULT QueryInterface(REFIID iid, void** object) override {
        *object = iid == IID_IUnknown || iid == IID_IPropertyPageSite ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnStatusChange(DWORD flags) override {
        changes.push_back(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* locale) override {
        *locale = 1033;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
};

// Takes over the BSTR and frees it, so the caller must not use it again. The length comes from
// SysStringLen rather than from a terminator, and a null BSTR gives an empty string.
std::u16string Text(BSTR text) {
    std::u16string out = text ? std::u16string(text, SysStringLen(text)) : u"";
    SysFreeString(text);
    return out;
}

// The fixture holds the first reference to the pane and to the page, and TearDown expects its own
// Release to be the last one, so a reference leaked in a test shows up as a failure. The widget
// pointer is borrowed from the page.
class PageTest : public testing::Test {
  protected:
    LpLinkPane* pane = new LpLinkPane();
    LpPropPage* page = new LpPropPage();
    RecordingSite site;
    LpPageWidget* widget = nullptr;
    std::vector<QString> boxes;

    void SetUp() override {
        testsupport::gui::App();
        talvexui::InstallMessageBoxes();
        talvexui::InstallCommonDialogs();
        // Each message box is answered with OK and its text kept, so no test waits for a user.
        talvexui::SetMessageBoxScript([this](const QString& text, const QString&, unsigned) {
            boxes.push_back(text);
            return IDOK;
        });
        pane->InitNew();
        // These become rows 0 and 1 of the link type table; the first has no class id. The row
        // numbers and counts in the tests build on them.
        Insert(u"<BN>", u"<EN>", u"");
        Insert(u"<BE>", u"<EE>", kMail);
        page->SetPageSite(&site);
    }
    void TearDown() override {
        // Scripts may capture the fixture or a test's locals, so they are removed before the next
        // test can run into them.
        talvexui::SetColorDialogScript(nullptr);
        talvexui::SetFontDialogScript(nullptr);
        talvexui::SetMessageBoxScript(nullptr);
        // The page is released first because SetObjects gave it the pane; the pane's count can be
        // expected to reach 0 only once the page has let go.
        EXPECT_EQ(page->Release(), 0u);
        EXPECT_EQ(pane->Release(), 0u);
    }
    // Adds to both lists in one go, so a pair and its class id keep the same index. The strings
    // remain the caller's and are freed here after the calls.
    void Insert(const char16_t* start, const char16_t* end, const char16_t* id) {
        BSTR s = SysAllocString(start), e = SysAllocString(end), i = SysAllocString(id);
        pane->insertDemarcatorPair(s, e);
        pane->insertImplementorClassID(i);
        for (BSTR b : {s, e, i})
            SysFreeString(b);
    }
    // The objects are set before the widget is made, so the widget starts out with their values.
    void Open(std::vector<IUnknown*> objects) {
        ASSERT_EQ(page->SetObjects(static_cast<ULONG>(objects.size()), objects.data()), S_OK);
        QWidget* made = nullptr;
        ASSERT_EQ(page->CreateWidget(nullptr, &made), S_OK);
        widget = page->Widget();
    }
    // Answers the next dialog of the page with `answer`, after saving its picture as `shot`.
    template <class D> void Answer(const std::string& shot, std::function<void(D&)> answer) {
        // Takes the place of running the dialog modally: the answer works on the dialog directly
        // and accept() or reject() sets the result handed back. The cast is unchecked, so D must
        // be the dialog the next page call opens. Both captures are copies because the function
        // outlives this call.
        widget->runDialog = [shot, answer](QDialog& dialog) {
            auto& d = static_cast<D&>(dialog);
            EXPECT_TRUE(testsupport::gui::NonBlank(
                QImage(QString::fromStdString(testsupport::gui::Screenshot(&d, shot)))));
            answer(d);
            return d.result();
        };
    }
    // Reads a property through IDispatch, as a script host would. It suits integer properties
    // only, since it returns lVal without looking at the variant's type.
    LONG Dispatched(DISPID id) {
        IDispatch* dispatch = nullptr;
        pane->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(DispatchCall(dispatch, id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
        dispatch->Release();
        return r.lVal;
    }
    // Unlike the properties above, this is a method call that takes the index as its argument.
    // Text frees the BSTR that the variant carries back.
    std::u16string DispatchedClassId(LONG index) {
        IDispatch* dispatch = nullptr;
        pane->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(DispatchCall(dispatch, 13, DISPATCH_METHOD, {LongArg(index)}, &r), S_OK);
        dispatch->Release();
        return Text(r.bstrVal);
    }
};

TEST_F(PageTest, DialogsEditCopiesThatApplyWritesThroughTheControl) {
    IUnknown* objects[] = {static_cast<IEWzLinkPane*>(pane)};
    // The pane knows <BN> and <BE> but not <BO>, so this text holds no link until Apply brings in
    // the new type.
    BSTR text = SysAllocString(u"Open <BO>office hours<EO> only");
    pane->put_ControlText(text);
    SysFreeString(text);
    QWidget* window = nullptr;
    ASSERT_EQ(pane->CreateWidget(nullptr, &window), S_OK);
    // The caller owns the window made here; it is destroyed at the end of the test body, before
    // TearDown releases the pane.
    std::unique_ptr<QWidget> owned(window);
    window->resize(300, 60);
    ASSERT_TRUE(pane->Window()->Nav().Pieces().empty());
    Open({objects[0]});
    EXPECT_EQ(widget->faceName()->text(), "MS Sans Serif");
    EXPECT_EQ(widget->swatch()->Color(), QColor(0, 0, 255));
    testsupport::gui::Screenshot(widget, "linkpane_page");

    // The options do not mark the page changed.
    Answer<LpOptionsDialog>("linkpane_page_options", [](LpOptionsDialog& d) {
        // The first checks show what the dialog was filled with; the edits after them are looked
        // for on the control once Apply has run.
        EXPECT_TRUE(d.onClick()->isChecked());
        EXPECT_EQ(d.valueOk()->text(), "1");
        d.onStartup()->setChecked(true);
        // Leading blanks are skipped and reading stops at the first character that is no digit, so
        // this gives 7.
        d.valueOk()->setText(" 7 tries");
        d.valueCancel()->setText("none"); // no number: the value stays
        d.accept();
    });
    widget->EditOptions();
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site.changes.empty());

    Answer<LpTokensDialog>("linkpane_page_tokens", [](LpTokensDialog& d) {
        // One row per link type: column 0 is the start token, column 1 the end token and column 2
        // the class id.
        ASSERT_EQ(d.table()->rowCount(), 2);
        EXPECT_EQ(d.table()->item(1, 2)->text(), QString::fromUtf16(kMail));
        // The new row goes to the end, at index 2. Removing row 0 afterwards moves it to index 1,
        // with the <BE> row at 0.
        d.Insert();
        d.table()->item(2, 0)->setText("<BO>");
        d.table()->item(2, 1)->setText("<EO>");
        d.table()->item(2, 2)->setText(QString::fromUtf16(kHours));
        d.table()->selectRow(0);
        d.Remove();
        d.accept();
    });
    widget->EditLinkTypes();
    EXPECT_EQ(page->IsPageDirty(), S_OK);

    talvexui::SetColorDialogScript([](const QColor& start) {
        // The chooser opens on the page's current colour.
        EXPECT_EQ(start, QColor(0, 0, 255));
        return std::optional<QColor>(QColor(0, 128, 0));
    });
    widget->ChooseColor();
    EXPECT_EQ(widget->swatch()->Color(), QColor(0, 128, 0));
    talvexui::SetFontDialogScript([](const QFont&) {
        QFont font("DejaVu Sans");
        font.setPointSize(96); // past the dialog's limit of 72
        font.setBold(true);
        return std::optional<QFont>(font);
    });
    widget->ChooseFont();
    EXPECT_EQ(widget->faceName()->text(), "DejaVu Sans");
    // Told once, when the page first changed.
    EXPECT_EQ(site.changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE});
    // Nothing reached the control yet.
    EXPECT_EQ(Dispatched(3), 2);
    // A COLORREF keeps blue in the high of its three bytes: QColor(0, 0, 255) is 0x00FF0000, and
    // the chosen QColor(0, 128, 0) becomes 0x00008000 after Apply.
    EXPECT_EQ(Dispatched(6), 0x00FF0000);

    ASSERT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // The control's window shows the applied link type and font at once.
    const auto& pieces = pane->Window()->Nav().Pieces();
    ASSERT_FALSE(pieces.empty()); // the 72-point text wraps over several lines
    // all_of is true for an empty list, so the check before it is what makes this one count. The
    // text has one link, hence 0 for all its pieces.
    EXPECT_TRUE(std::all_of(pieces.begin(), pieces.end(), [](const LpPiece& p) { return p.link == 0; }));
    EXPECT_EQ(pane->Window()->font().family(), "DejaVu Sans");
    EXPECT_EQ(Dispatched(6), 0x00008000);
    // One row was added and one removed, so the counts are 2 before and after; the class ids and
    // the token pair below prove that the lists were replaced.
    EXPECT_EQ(Dispatched(3), 2);
    EXPECT_EQ(Dispatched(12), 2);
    EXPECT_EQ(DispatchedClassId(0), kMail);
    EXPECT_EQ(DispatchedClassId(1), kHours);
    BSTR start = nullptr, end = nullptr;
    ASSERT_EQ(pane->GetDemarcatorPair(1, &start, &end), S_OK);
    EXPECT_EQ(Text(start) + Text(end), u"<BO><EO>");
    // The option edits arrive with this Apply too, although they did not mark the page changed:
    // the ticked box as 1, " 7 tries" as 7, and the 0 that "none" left alone.
    EXPECT_EQ(Dispatched(14), 1);
    EXPECT_EQ(Dispatched(15), 7);
    EXPECT_EQ(Dispatched(16), 0);
    IEWzFont* font = nullptr;
    ASSERT_EQ(pane->get_Font(&font), S_OK);
    BSTR face = nullptr;
    LONG bold = 0;
    font->get_FontFaceName(&face);
    font->get_Bold(&bold);
    EXPECT_EQ(Text(face), u"DejaVu Sans");
    EXPECT_NE(bold, 0);
    LOGFONTW lf{};
    font->getFontDirect(sizeof lf, reinterpret_cast<BYTE*>(&lf));
    font->Release();
    // The expected height comes from the same conversion the program uses, so the check holds at
    // any screen resolution. Size 72 shows that the 96 chosen above was cut to the limit.
    QFont probe;
    probe.setPointSize(72);
    EXPECT_EQ(lf.lfHeight, talvexui::LogFontOf(probe).lfHeight);
}

TEST_F(PageTest, TwoControlsGetNoColourDialog) {
    LpLinkPane* other = new LpLinkPane();
    other->InitNew();
    Open({static_cast<IEWzLinkPane*>(pane), static_cast<IEWzLinkPane*>(other)});
    int asked = 0;
    // The counter shows that the chooser was not even opened, which an unchanged colour alone
    // would not prove.
    talvexui::SetColorDialogScript([&asked](const QColor&) {
        ++asked;
        return std::optional<QColor>(QColor(1, 2, 3));
    });
    widget->ChooseColor();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // Passing no objects makes the page drop its references, so the Release below is the last one
    // for the second control.
    page->SetObjects(0, nullptr);
    EXPECT_EQ(other->Release(), 0u);
}

TEST_F(PageTest, RemovingEveryRowClearsBothListsAndCellsAreCut) {
    Open({static_cast<IEWzLinkPane*>(pane)});
    Answer<LpTokensDialog>("linkpane_page_tokens_removed", [this](LpTokensDialog& d) {
        // With no row selected, Remove shows a message and leaves both rows in place.
        d.table()->clearSelection();
        d.Remove();
        EXPECT_EQ(boxes, std::vector<QString>{"Please select a tag to remove"});
        EXPECT_EQ(d.table()->rowCount(), 2);
        // The rows go from the bottom up, so index 0 still names the remaining row.
        d.table()->selectRow(1);
        d.Remove();
        d.table()->selectRow(0);
        d.Remove();
        d.accept();
        EXPECT_TRUE(d.Rows().empty());
    });
    widget->EditLinkTypes();
    ASSERT_EQ(page->Apply(), S_OK);
    // Tokens and class ids are separate lists on the control, and both must be emptied.
    EXPECT_EQ(Dispatched(3), 0);
    EXPECT_EQ(Dispatched(12), 0);

    Answer<LpTokensDialog>("linkpane_page_tokens_long", [](LpTokensDialog& d) {
        d.Insert();
        // 300 characters go in and 259 come out, the longest text a cell passes on.
        d.table()->item(0, 0)->setText(QString(300, 'x'));
        d.accept();
        ASSERT_EQ(d.Rows().size(), 1u);
        EXPECT_EQ(d.Rows()[0][0], std::u16string(259, u'x'));
        EXPECT_EQ(d.Rows()[0][2], u"");
    });
    widget->EditLinkTypes();
    ASSERT_EQ(page->Apply(), S_OK);
    // The empty class id still takes an entry of its own, so both lists have length 1 and stay in
    // step.
    EXPECT_EQ(Dispatched(3), 1);
    EXPECT_EQ(Dispatched(12), 1);
}

TEST_F(PageTest, CancelChangesNothingAndThePageNamesItself) {
    Open({static_cast<IEWzLinkPane*>(pane)});
    Answer<LpTokensDialog>("linkpane_page_tokens_cancel", [](LpTokensDialog& d) {
        // The row is added to the dialog's table only; reject() drops it, and the page keeps its
        // two pairs.
        d.Insert();
        d.reject();
    });
    widget->EditLinkTypes();
    // An empty optional is the script's way of saying that the user cancelled.
    talvexui::SetColorDialogScript([](const QColor&) { return std::optional<QColor>(); });
    widget->ChooseColor();
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->State().Values().pairs.size(), 2u);
    // The page allocates the title and the caller frees it with CoTaskMemFree.
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Html Edit");
    EXPECT_GT(info.size.cx, 0);
    CoTaskMemFree(info.pszTitle);
}

// The value starts as 99 so that a failed read can be seen to leave it alone. Blanks and one sign
// may come before the digits, a sign by itself is no number, and a value too large for a LONG
// stops at 2147483647.
TEST(PageDecimalTest, ReadsAsPercentD) {
    struct Case {
        std::u16string text;
        bool read;
        LONG value;
    } cases[] = {{u"12", true, 12},
                 {u"  -5", true, -5},
                 {u"+3x", true, 3},
                 {u"x3", false, 99},
                 {u"", false, 99},
                 {u"-", false, 99},
                 {u"99999999999", true, 2147483647}};
    for (const Case& c : cases) {
        LONG value = 99;
        EXPECT_EQ(LpReadDecimal(c.text, &value), c.read);
        EXPECT_EQ(value, c.value);
    }
}

} // namespace
