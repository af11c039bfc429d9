// The recipient, priority and mail server dialogs.
#include "recipient_dialog.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include "alerting/alertconfig/src/device_settings.h"
#include "alerting/alertconfig/src/recipient_checks.h"
#include "alerting/alertconfig/src/recipient_kinds.h"
#include "alerting/alertconfig/src/recipient_test.h"
#include "alerting/alertconfig/src/recipient_text.h"
#include "alerting/eventclient/windows/computer_browser.h"
#include "sheet_help.h"
#include "ui/printer_dialog.h"
#include "ui/property_sheet.h"
#include "ui/resource_windows.h"
#include "winrt/winspool.h"
#include "winrt/winuser.h"

namespace alvcnfg {
namespace {

// Edits one recipient, its priority or the mail server in modal dialogs. EditRecipient works on a
// copy of the recipient's text: the page loads its fields from the copy, checks them in OnApply
// and stores them back, and only an accepted sheet carries the copy into the recipient list. The
// priority button changes the same copy, so Cancel drops that as well. The mail server dialog
// stands apart and writes its settings itself when applied.
inline constexpr unsigned kRecipientIcon = 101;
inline constexpr unsigned kCaptionRefused = 224;
inline constexpr unsigned kCaptionTest = 1018;
inline constexpr unsigned kCaptionPrinterQuestion = 82;

// Any type other than e-mail and printer is addressed by a computer name.
int AddressField(const std::u16string& type) {
    if (type == u"E-Mail")
        return kFieldAddress;
    if (type == u"Printer")
        return kFieldPrinter;
    return kFieldComputer;
}

class RecipientPage : public talvexui::PropertyPage {
  public:
    // text_ refers to the caller's working copy, which must outlive the page. An edited_ equal to
    // the list's end means a new recipient.
    RecipientPage(SheetContext& context, const std::u16string& type, Recipient edited, std::u16string& text)
        : PropertyPage(context.resources, RecipientTemplate(type)), context_(context), type_(type),
          edited_(edited), text_(text) {}
    bool Stored() const { return stored_; }

  protected:
    void OnInitDialog() override {
        address_ = Control<QLineEdit>(AddressField(type_));
        subject_ = Control<QLineEdit>(kFieldSubject);
        sender_ = Control<QLineEdit>(kFieldSender);
        // The templates differ by type, so each field may be absent; null pointers are skipped
        // here and in Fields.
        if (address_)
            address_->setText(Q(GetRecipientKey(text_, u"Recipient")));
        if (subject_)
            subject_->setText(Q(GetRecipientKey(text_, u"Subject")));
        if (sender_)
            sender_->setText(Q(GetRecipientKey(text_, u"From")));
        QPushButton* test = Control<QPushButton>(1005);
        auto updateTest = [this, test] {
            if (test && address_)
                test->setEnabled(!address_->text().trimmed().isEmpty());
        };
        if (address_)
            QObject::connect(address_, &QLineEdit::textChanged, this, updateTest);
        // The address was filled before the signal was connected, so the button's first state is
        // set by hand. An address of blanks counts as empty.
        updateTest();
        if (test)
            QObject::connect(test, &QPushButton::clicked, this, [this] { Test(); });
        if (QPushButton* priority = Control<QPushButton>(1025))
            QObject::connect(priority, &QPushButton::clicked, this,
                             [this] { EditPriority(context_, this, text_); });
        if (QPushButton* browse = Control<QPushButton>(1007))
            QObject::connect(browse, &QPushButton::clicked, this, [this] {
                char16_t name[260] = {};
                if (kveventu::BrowseForComputer(this, name, 260))
                    Control<QLineEdit>(kFieldComputer)->setText(QString::fromUtf16(name));
            });
        if (QPushButton* browse = Control<QPushButton>(1087))
            QObject::connect(browse, &QPushButton::clicked, this, [this] {
                talvexui::PrinterConnectDialog dialog(this);
                if (dialog.exec() != QDialog::Accepted)
                    return;
                Control<QLineEdit>(kFieldPrinter)->setText(dialog.Path());
                // The dialog hands over an open printer handle along with the path. Only the path
                // is kept, so the handle is closed here.
                if (dialog.Printer())
                    ClosePrinter(dialog.Printer());
            });
        if (QPushButton* mail = Control<QPushButton>(1009))
            QObject::connect(mail, &QPushButton::clicked, this, [this] { EditMailServer(context_, this); });
    }

    bool OnApply() override {
        RecipientFields fields = Fields();
        bool confirmed = false;
        // The check is repeated after the user agrees to a question. Yes sets confirmed and the
        // fields are checked again with it, so a later refusal still counts; No or a plain refusal
        // puts the focus on the field concerned and keeps the sheet open.
        for (;;) {
            CheckResult check = CheckRecipientFields(
                type_, fields, edited_ == context_.session.recipients.end(), context_.session.recipients,
                edited_, context_.libraries.Utility(), context_.session.targetRoot, confirmed);
            if (check.message == 0)
                break;
            if (check.question) {
                QString question = context_.Text(check.message);
                question.replace("%s", Q(context_.Target()));
                std::u16string text = U(question), caption = U(context_.Text(kCaptionPrinterQuestion));
                if (MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                                reinterpret_cast<LPCWSTR>(caption.c_str()), MB_YESNO) == IDYES) {
                    confirmed = true;
                    continue;
                }
            } else {
                context_.Message(this, check.message, kCaptionRefused);
            }
            if (QWidget* field = Control<QWidget>(check.field))
                field->setFocus();
            return false;
        }
        // Reached only when the check has no message left, so a refused entry leaves the working
        // copy's fields as they were.
        StoreRecipientFields(text_, fields);
        stored_ = true;
        return true;
    }

  private:
    RecipientFields Fields() const {
        RecipientFields fields;
        if (address_)
            fields.address = U(address_->text());
        if (subject_)
            fields.subject = U(subject_->text());
        if (sender_)
            fields.sender = U(sender_->text());
        return fields;
    }

    void Test() {
        // Tests the fields as they stand on screen, without checking or storing them first.
        unsigned message = TestRecipient(context_.libraries, context_.Target(), text_, Fields());
        context_.Message(this, message, kCaptionTest);
    }

    SheetContext& context_;
    std::u16string type_;
    Recipient edited_;
    std::u16string& text_;
    QLineEdit *address_ = nullptr, *subject_ = nullptr, *sender_ = nullptr;
    bool stored_ = false;
};

class MailServerPage : public talvexui::PropertyPage {
  public:
    explicit MailServerPage(SheetContext& context)
        : PropertyPage(context.resources, 111), context_(context) {}

  protected:
    void OnInitDialog() override {
        MailServer mail = ReadMailServer(context_.session.currentVersion);
        Control<QLineEdit>(1010)->setText(Q(mail.server));
        Control<QLineEdit>(1124)->setText(Q(mail.login));
    }
    bool OnApply() override {
        MailServer mail{U(Control<QLineEdit>(1010)->text()), U(Control<QLineEdit>(1124)->text())};
        // SaveMailServer checks and stores in one call. Only the bad server message keeps the
        // dialog open.
        if (SaveMailServer(context_.session.currentVersion, mail, context_.libraries.Utility()) ==
            kMsgBadMailServer) {
            Control<QLineEdit>(1010)->setFocus();
            context_.Message(this, kMsgBadMailServer, kCaptionRefused);
            return false;
        }
        return true;
    }

  private:
    SheetContext& context_;
};

QString CaptionOf(const SheetContext& context, const std::u16string& type) {
    unsigned id = RecipientCaption(type);
    return id ? context.Text(id) : Q(type);
}

} // namespace

// Returns true only when the list was changed. The iterator must stay valid while the dialog is
// open, as it is written through afterwards; passing the list's end adds a new recipient.
bool EditRecipient(SheetContext& context, QWidget* owner, const std::u16string& type, Recipient edited) {
    RecipientList& list = context.session.recipients;
    if (RecipientTemplate(type) == 0)
        return false;
    std::u16string text;
    // A new recipient starts with the default priority and its type; the page adds the remaining
    // keys.
    if (edited == list.end()) {
        ApplyDefaultPriority(text);
        SetRecipientKey(text, u"Type", type);
    } else {
        text = *edited;
    }
    talvexui::PropertySheet sheet(CaptionOf(context, type), owner,
                                  talvexui::PropertySheet::Buttons::OkCancel);
    sheet.setWindowIcon(
        talvexui::LoadIconPixmap(context.resources, type == u"Printer" ? 198 : kRecipientIcon));
    auto* page = new RecipientPage(context, type, edited, text);
    if (!sheet.AddPage(page))
        return false;
    AddSheetHelp(sheet, context);
    // Acceptance alone is not enough: the page must also have stored its fields, or the copy would
    // still hold the old ones.
    if (sheet.Run() != QDialog::Accepted || !page->Stored())
        return false;
    if (edited == list.end()) {
        list.Add(text);
        return true;
    }
    // OK without a change leaves the list unmarked, so nothing is reported as edited.
    if (*edited == text)
        return false;
    *edited = text;
    list.MarkChanged();
    return true;
}

// Returns the chosen level, 0 to 4. A cancelled or unavailable dialog gives back the level passed
// in, which the caller takes as no change.
int AskPriority(const SheetContext& context, QWidget* owner, int level) {
    std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(context.resources, 115, owner);
    if (!dialog)
        return level;
    AddWindowHelp(dialog.get(), 115, context);
    QSlider* slider = talvexui::Control<QSlider>(dialog.get(), 1089);
    QLabel* name = talvexui::Control<QLabel>(dialog.get(), 1027);
    slider->setRange(0, 4);
    slider->setValue(level);
    auto show = [&context, name](int value) { name->setText(context.Text(PriorityName(value))); };
    // The slider's value is set before its signal is connected, so the name of the first level has
    // to be shown by hand.
    show(level);
    QObject::connect(slider, &QSlider::valueChanged, dialog.get(), show);
    return dialog->exec() == QDialog::Accepted ? slider->value() : level;
}

bool EditPriority(const SheetContext& context, QWidget* owner, std::u16string& recipient) {
    int before = PriorityOf(GetRecipientKey(recipient, u"Priority Level"));
    int after = AskPriority(context, owner, before);
    // Keeps the text untouched when the level is the same. Moving from 2 to 4 writes the key as
    // "4" and returns true.
    if (after == before)
        return false;
    SetRecipientKey(recipient, u"Priority Level", std::u16string(U(QString::number(after))));
    return true;
}

void EditMailServer(SheetContext& context, QWidget* owner) {
    talvexui::PropertySheet sheet(context.Text(1055), owner, talvexui::PropertySheet::Buttons::OkCancel);
    sheet.setWindowIcon(talvexui::LoadIconPixmap(context.resources, kRecipientIcon));
    if (sheet.AddPage(new MailServerPage(context))) {
        AddSheetHelp(sheet, context);
        // The result can be ignored because the page has already saved the settings in its
        // OnApply.
        sheet.Run();
    }
}

} // namespace alvcnfg
