// The single-recipient device pages.
#include "device_pages.h"
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QIntValidator>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <cstring>
#include "alerting/alertconfig/src/device_pages.h"
#include "alerting/alertconfig/src/device_settings.h"
#include "alerting/alertconfig/src/folder_test.h"
#include "alerting/alertconfig/src/program_check.h"
#include "alerting/alertconfig/src/recipient_test.h"
#include "alerting/alertconfig/src/registry_text.h"
#include "alerting/alertconfig/src/service_state.h"
#include "alerting/alertconfig/src/transfer.h"
#include "recipient_dialog.h"
#include "ui/resource_windows.h"
#include "winrt/wtsapi32.h"
#include "sheet_help.h"

namespace alvcnfg {

// Runs the pages on which a check box adds or removes a device's single recipient in the shared
// recipient list. The base page reads the list when the page becomes active, and OnSwitch then
// enables the controls and brings the list in line with the box. Derived pages extend OnInitDialog
// and OnSwitch and call the base first, since the check box pointer is set there. Program and
// Centralized Alert also keep settings under the session's registry key, which they write in
// OnApply or just before a test.
SingleDevicePage::SingleDevicePage(SheetContext& context, unsigned templateId, unsigned title, int checkId,
                                   std::u16string kind, unsigned description)
    : PropertyPage(context.resources, templateId, talvexui::LoadText(context.resources, title)),
      context_(context), kind_(std::move(kind)), checkId_(checkId), description_(description) {}

void SingleDevicePage::OnInitDialog() {
    if (QLabel* text = Control<QLabel>(1117); text && description_)
        text->setText(context_.Text(description_));
    check_ = Control<QCheckBox>(checkId_);
    QObject::connect(check_, &QCheckBox::clicked, this, [this](bool on) { OnSwitch(on); });
    if (QPushButton* priority = Control<QPushButton>(1025))
        QObject::connect(priority, &QPushButton::clicked, this, [this] {
            Recipient r = FindSingleRecipient(context_.session.recipients, kind_);
            // EditPriority changes the recipient's text in place, behind the list's back, so the
            // list has to be marked changed by hand. The recipient is looked up at each click
            // because switching the box may have added or removed it.
            if (r != context_.session.recipients.end() && EditPriority(context_, this, *r)) {
                context_.session.recipients.MarkChanged();
                Changed();
            }
        });
}

void SingleDevicePage::OnSetActive() {
    RecipientList& list = context_.session.recipients;
    check_->setChecked(FindSingleRecipient(list, kind_) != list.end());
    // setChecked does not emit clicked, so the switch handling is called directly to bring the
    // controls in line with the list.
    OnSwitch(check_->isChecked());
}

void SingleDevicePage::OnSwitch(bool on) {
    RecipientList& list = context_.session.recipients;
    EnableControls(on);
    // The flag and the size are taken before the switch so that a mere refresh does not report a
    // change. The size covers a list that was already marked: going from 3 recipients to 4 is
    // noticed even though Changed() was true before and after.
    bool before = list.Changed();
    size_t count = list.size();
    SwitchSingleRecipient(list, kind_, on);
    if (list.size() != count || (!before && list.Changed()))
        Changed();
}

void SingleDevicePage::EnableControls(bool on) {
    // Texts and pictures stay readable; only what the user works with follows the check box.
    for (QWidget* child : findChildren<QWidget*>())
        if (child != check_ && !qobject_cast<QLabel*>(child) && !qobject_cast<QGroupBox*>(child) &&
            !child->objectName().isEmpty())
            child->setEnabled(on);
}

SnmpPage::SnmpPage(SheetContext& context) : SingleDevicePage(context, 110, 225, 1030, u"SNMP", 1019) {}

void SnmpPage::OnInitDialog() {
    SingleDevicePage::OnInitDialog();
    QObject::connect(Control<QPushButton>(1049), &QPushButton::clicked, this, [this] {
        int result = context_.libraries.Events().SendKVGEvent(kAlertingApp, kTestEventId,
                                                              u"Device: Type:\"SNMP\" Priority Level:\"3\" ");
        Show(result == 0 ? kTestSent : kTestFailed);
    });
    QObject::connect(Control<QPushButton>(1031), &QPushButton::clicked, this, [this] { Show(250, 225); });
}

void SnmpPage::OnSwitch(bool on) {
    // The base call comes first because its pass over the controls may set button 1031 from the
    // check box; the line below then has the last word.
    SingleDevicePage::OnSwitch(on);
    // The system's SNMP service is this computer's, whether traps are sent or not.
    Control<QPushButton>(1031)->setEnabled(!context_.Remote());
}

ProgramPage::ProgramPage(SheetContext& context)
    : SingleDevicePage(context, 132, 107, 1050, u"Program", 106) {}

void ProgramPage::OnInitDialog() {
    SingleDevicePage::OnInitDialog();
    ProgramSettings settings = ReadProgramSettings(context_.session.currentVersion);
    QLineEdit* line = Control<QLineEdit>(1051);
    line->setMaxLength(1024);
    // setText and setChecked emit neither textEdited nor clicked, so loading the stored settings
    // does not count as an edit by the user.
    line->setText(Q(settings.commandLine));
    Control<QRadioButton>(settings.everyTime ? 1053 : 1052)->setChecked(true);
    QObject::connect(line, &QLineEdit::textEdited, this, [this] { Edited(); });
    for (int id : {1052, 1053})
        QObject::connect(Control<QRadioButton>(id), &QRadioButton::clicked, this, [this] {
            changed_ = true;
            Changed();
        });
    QObject::connect(Control<QPushButton>(1005), &QPushButton::clicked, this, [this] {
        // The test stops at the first refusal. Otherwise the settings are saved before the event
        // goes out, so the stored command line is the one on screen, even if the sheet has not
        // been applied yet.
        if (unsigned code = Validate()) {
            Show(code);
            return;
        }
        Save();
        int result =
            context_.libraries.Events().SendKVGEvent(kAlertingApp, kTestEventId, u" Type:\"Program\" ");
        Show(result == 0 ? 1022 : kTestFailed);
    });
}

void ProgramPage::OnSwitch(bool on) {
    SingleDevicePage::OnSwitch(on);
    // Runs after the base call, which enables the controls from the check box alone; Edited then
    // narrows the radio buttons and the test button to a command line that passes the check.
    Edited();
    changed_ = false;
}

void ProgramPage::Edited() {
    changed_ = true;
    QLineEdit* line = Control<QLineEdit>(1051);
    std::u16string converted;
    bool valid = CheckProgram(U(line->text()), context_.Target(), context_.Remote(),
                              context_.libraries.Utility(), converted) == 0;
    // For a remote computer the converted form replaces the typed text at once, but only while the
    // device is on. setText does not emit textEdited, so this does not call Edited again.
    if (context_.Remote() && Check()->isChecked() && Q(converted) != line->text() && !converted.empty())
        line->setText(Q(converted));
    bool on = Check()->isChecked();
    for (int id : {1052, 1053})
        Control<QRadioButton>(id)->setEnabled(on && valid);
    Control<QPushButton>(1005)->setEnabled(on && valid);
    Changed();
}

// Returns 0 when the command line is acceptable or the device is off, otherwise the message to
// show. Unlike Edited, it puts a converted command line into the field for the local computer too.
unsigned ProgramPage::Validate() {
    if (!Check()->isChecked())
        return 0;
    QLineEdit* line = Control<QLineEdit>(1051);
    std::u16string converted;
    unsigned code = CheckProgram(U(line->text()), context_.Target(), context_.Remote(),
                                 context_.libraries.Utility(), converted);
    if (!converted.empty() && Q(converted) != line->text())
        line->setText(Q(converted));
    return code;
}

bool ProgramPage::OnKillActive() {
    unsigned code = Validate();
    // A missing program is the user's choice: Yes leaves the page, No stays on it. Other refusals
    // are shown but do not hold the user here.
    if (code == kProgramMissing)
        return context_.Message(this, code, 1036, MB_YESNO) == IDYES;
    if (code)
        Show(code, 1036);
    return true;
}

bool ProgramPage::OnApply() {
    if (changed_)
        Save();
    return true;
}

void ProgramPage::Save() {
    // Radio button 1053 stands for everyTime here and in OnInitDialog; the two places must agree
    // or the choice would flip on each reading.
    SaveProgramSettings(context_.session.currentVersion,
                        {U(Control<QLineEdit>(1051)->text()), Control<QRadioButton>(1053)->isChecked()});
    changed_ = false;
}

TerminalServerPage::TerminalServerPage(SheetContext& context)
    : SingleDevicePage(context, 158, 114, 1079, u"TermServ") {}

void TerminalServerPage::OnInitDialog() {
    SingleDevicePage::OnInitDialog();
    QObject::connect(Control<QPushButton>(1005), &QPushButton::clicked, this, [this] { Test(); });
}

namespace {

// Gives one text property of a session, or an empty string when the query fails or returns no
// buffer. The text is copied before the buffer, which the system allocated, is given back with
// WTSFreeMemory.
std::u16string SessionText(DWORD id, WTS_INFO_CLASS what) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, id, what, &buffer, &bytes) || !buffer)
        return {};
    std::u16string text(reinterpret_cast<const char16_t*>(buffer));
    WTSFreeMemory(buffer);
    return text;
}

} // namespace

// Dialog 159: the session number typed, 0 to 500, the arrows and the field kept together.
bool TerminalServerPage::TypedSession(uint32_t& id) {
    std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(context_.resources, 159, this);
    if (!dialog)
        return false;
    AddWindowHelp(dialog.get(), 159, context_);
    QLineEdit* field = talvexui::Control<QLineEdit>(dialog.get(), 1080);
    QScrollBar* arrows = talvexui::Control<QScrollBar>(dialog.get(), 1082);
    // The validator stops letters but lets unfinished input stand, such as an empty field or 600,
    // so the result is checked again after the dialog closes.
    field->setValidator(new QIntValidator(0, 500, field));
    field->setText(QStringLiteral("0"));
    if (arrows) {
        arrows->setRange(0, 500);
        QObject::connect(arrows, &QScrollBar::valueChanged, field,
                         [field](int value) { field->setText(QString::number(value)); });
        QObject::connect(field, &QLineEdit::textEdited, arrows, [arrows](const QString& text) {
            // Without the blocker the scroll bar would write its value back into the field while
            // the user types. Clearing a field that held 12 gives toInt() 0, and the bar's move
            // from 12 to 0 would put a 0 where the user wanted nothing.
            const QSignalBlocker quiet(arrows);
            arrows->setValue(text.toInt());
        });
    }
    if (dialog->exec() != QDialog::Accepted)
        return false;
    bool number = false;
    const unsigned typed = field->text().toUInt(&number);
    // Refuses what the validator let through: an empty field fails the conversion, and 600 is
    // above the limit. The caller's id stays untouched then.
    if (!number || typed > 500)
        return false;
    id = typed;
    return true;
}

// Dialog 160: the sessions of this computer, the first selected.
bool TerminalServerPage::ListedSession(PWTS_SESSION_INFOW sessions, DWORD count, uint32_t& id) {
    std::unique_ptr<QDialog> dialog = talvexui::LoadDialog(context_.resources, 160, this);
    AddWindowHelp(dialog.get(), 160, context_);
    QListWidget* lines = talvexui::Control<QListWidget>(dialog.get(), 1083);
    for (DWORD i = 0; i < count; ++i) {
        // A listening session only waits for connections and has no user to receive a message.
        if (sessions[i].State == WTSListen)
            continue;
        DWORD session = sessions[i].SessionId;
        lines->addItem(Q(SessionLine(session, reinterpret_cast<const char16_t*>(sessions[i].pWinStationName),
                                     SessionText(session, WTSDomainName), SessionText(session, WTSUserName),
                                     SessionText(session, WTSClientName))));
    }
    if (lines->count() > 0)
        lines->setCurrentRow(0);
    // The number is read back from the text of the chosen line, so SessionLine and SessionIdOfLine
    // must agree on the format. With no lines there is no current item and the answer is false.
    return dialog->exec() == QDialog::Accepted && lines->currentItem() &&
           SessionIdOfLine(U(lines->currentItem()->text()), id);
}

void TerminalServerPage::Test() {
    if (!IsAlertServiceRunning(context_.libraries.Utility(), context_.Target())) {
        Show(kServiceNotRunning);
        return;
    }
    // Without the session interface answering, the user types the session's number.
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    uint32_t id = 0;
    bool chosen = false;
    // On success the array belongs to this method. ListedSession reads names from it while it
    // fills the list, so it is freed only after that call returns.
    if (enumerateSessions(&sessions, &count)) {
        chosen = ListedSession(sessions, count, id);
        WTSFreeMemory(sessions);
    } else {
        chosen = TypedSession(id);
    }
    // A cancelled dialog ends here as well as one that gives no usable number; no event is sent.
    if (!chosen) {
        Show(kTestFailed);
        return;
    }
    EventMessageInfo message;
    EventDetailInfo detail;
    EventExtraInfo extra;
    // The structures must be zeroed before the texts go in, because u16string::copy writes no
    // terminator. The version "4.7" fills three characters, and the zero after them comes from
    // memset.
    std::memset(&message, 0, sizeof message);
    std::memset(&detail, 0, sizeof detail);
    std::memset(&extra, 0, sizeof extra);
    std::u16string version = u"4.7", task = u"Config";
    version.copy(message.wszSoftwareVersion, version.size());
    task.copy(detail.wszTaskName, task.size());
    detail.dwTsClientId = id;
    detail.pwszDevice = u" Type:\"TermServ\" ";
    int result =
        context_.libraries.Events().SendKVGMessage(kAlertingApp, kTestEventId, &message, &detail, &extra);
    Show(result == 0 ? 1033 : kTestFailed);
}

CentralAlertPage::CentralAlertPage(SheetContext& context)
    : SingleDevicePage(context, 165, 1040, 1091, u"CentralizedAlert") {}

void CentralAlertPage::OnInitDialog() {
    SingleDevicePage::OnInitDialog();
    std::u16string folder;
    ReadText(context_.session.currentVersion, u"szCentAlertDir", folder, 259);
    // The stored folder is the first fallback handed to CheckAlertFolder, before the user has
    // entered one that passes.
    lastGood_ = folder;
    QLineEdit* field = Control<QLineEdit>(1093);
    field->setMaxLength(259);
    field->setText(Q(folder));
    QObject::connect(field, &QLineEdit::textEdited, this, [this] {
        changed_ = true;
        Changed();
    });
    // A second handler beside the base page's: this page also stores the box's state as a registry
    // value, so a click alone must lead to a save.
    QObject::connect(Check(), &QCheckBox::clicked, this, [this] { changed_ = true; });
    QObject::connect(Control<QPushButton>(1005), &QPushButton::clicked, this, [this] {
        if (unsigned code = Validate()) {
            Show(code, 240);
            return;
        }
        Save();
        unsigned long copyError = 0;
        unsigned message = TestAlertFolder(context_.libraries.Utility(), context_.Target(),
                                           U(Control<QLineEdit>(1093)->text()),
                                           ReadInstallDirectory(context_.session.targetRoot), copyError);
        Show(message);
    });
}

// Returns 0 or the message to show. The field is refilled from the folder text after the check,
// whatever the code, and lastGood_ moves on only when the code is 0, so a refused folder never
// becomes the fallback.
unsigned CentralAlertPage::Validate() {
    QLineEdit* field = Control<QLineEdit>(1093);
    std::u16string folder = U(field->text());
    unsigned code = CheckAlertFolder(Check()->isChecked(), folder, lastGood_, context_.Target(),
                                     context_.Remote(), context_.libraries.Utility());
    field->setText(Q(folder));
    if (code == kFolderNotDirectory)
        Control<QPushButton>(1005)->setEnabled(false);
    else if (code == 0)
        lastGood_ = folder;
    return code;
}

bool CentralAlertPage::OnKillActive() {
    if (unsigned code = Validate())
        Show(code, 240);
    // The message informs but does not hold the user on the page.
    return true;
}

bool CentralAlertPage::OnApply() {
    if (changed_ && Validate() == 0)
        Save();
    return true;
}

void CentralAlertPage::Save() {
    HKEY key = context_.session.currentVersion;
    // The folder is written even when the box is off, so it is there again when the device is
    // switched back on. The switch goes into a separate DWORD, 1 or 0.
    WriteText(key, u"szCentAlertDir", U(Control<QLineEdit>(1093)->text()));
    DWORD enabled = Check()->isChecked() ? 1 : 0;
    RegSetValueExW(key, W(u"bEnableCAlert"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled),
                   sizeof enabled);
    changed_ = false;
}

} // namespace alvcnfg
