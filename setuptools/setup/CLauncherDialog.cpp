// The dialog paints the header band and the status text itself; the controls keep their ids.
#include "CLauncherDialog.h"

#include "ui/resource_windows.h"
#include "winrt/winuser.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace launcher {

namespace {

// Puts the launcher's flow behind a Qt dialog. Initialise lets the flow read its settings and then
// copies texts and box states into the controls; Start copies the ticks back and runs the flow,
// whose return value becomes the dialog's result. The dialog is also the flow's LauncherUi, so
// errors, status text and hiding come back to it while the flow runs. The status is kept as a
// string and drawn by paintEvent.
QString Q(const Text& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// The flow keeps references to the installer, runner, machine and this dialog, so the first three
// must outlive the dialog. Its constructor only stores them, which is why *this can be passed
// before the dialog is built.
CLauncherDialog::CLauncherDialog(LauncherEnvironment environment, InstallerQuery& installer,
                                 ProcessRunner& runner, Machine& machine, LauncherUi* messages)
    : messages_(messages), flow_(std::move(environment), installer, runner, *this, machine) {
    talvexui::BuildDialog(nullptr, 102, this);
    header_ = talvexui::LoadBitmap(nullptr, 129);
    if (auto* status = talvexui::Control<QLabel>(this, 1006))
        status->hide();
    // Child widgets are drawn over their parent, so text left in these labels would cover what
    // paintEvent draws. The labels stay because their geometry says where to draw.
    for (int id : {1004, 1005, 1018})
        if (auto* label = talvexui::Control<QLabel>(this, id))
            label->setText(QString());
    if (auto* button = talvexui::Control<QPushButton>(this, 1000))
        connect(button, &QPushButton::clicked, this, [this] { Start(); });
}

QCheckBox* CLauncherDialog::Box(int id) {
    return talvexui::Control<QCheckBox>(this, id);
}

LauncherFlow::Outcome CLauncherDialog::Initialise() {
    LauncherFlow::Outcome outcome = flow_.Initialise();
    // At this point the settings may not have loaded or the product may be unknown, so the
    // controls are left as built.
    if (outcome.next == LauncherFlow::Next::End)
        return outcome;
    ApplyControlTexts();
    ApplyBoxes();
    return outcome;
}

void CLauncherDialog::ApplyControlTexts() {
    setWindowTitle(Q(flow_.UiString(u"IDS_SETUP", u"Setup")));
    struct Text_ {
        int id;
        const char16_t* key;
        const char16_t* def;
    } texts[] = {
        {1007, u"IDS_INSTALLATION_OPTIONS", u"Installation Options"},
        {1001, u"IDS_INSTALLALVEND", u"Install &Alvend"},
        {1003, u"IDS_RUN_CONFIG_WIZARD", u"Run &Configuration Wizard on successfull installation"},
        {1012, u"IDC_PELLIX_CHECK", u"Install &Pellix"},
        {1008, u"IDS_STATUS_TEXT", u"Status"},
        {1011, u"IDC_BUTTON_INSTRUCTION", u"Click button below to begin installation"},
    };
    // The ids belong to check boxes, a group box and labels, so each type is tried in turn; a
    // group box takes a title instead of a text.
    for (const Text_& t : texts) {
        QString text = Q(flow_.UiString(t.key, t.def));
        if (auto* box = talvexui::Control<QCheckBox>(this, t.id))
            box->setText(text);
        else if (auto* group = talvexui::Control<QGroupBox>(this, t.id))
            group->setTitle(text);
        else if (auto* label = talvexui::Control<QLabel>(this, t.id))
            label->setText(text);
    }
    status_ = Q(flow_.UiString(u"IDS_STATUS_READY", u"Ready to install"));
    if (auto* button = talvexui::Control<QPushButton>(this, 1000))
        button->setToolTip(
            Q(flow_.UiString(u"IDS_INSTALL_BUTTON_POPUPHELP", u"Click here to begin installation")));
}

void CLauncherDialog::ApplyBoxes() {
    auto apply = [this](int id, const CheckBox& state) {
        if (QCheckBox* box = Box(id)) {
            box->setVisible(state.visible);
            box->setEnabled(state.enabled);
            box->setChecked(state.checked);
        }
    };
    apply(1001, flow_.alerting);
    apply(1012, flow_.outbreak);
    apply(1003, flow_.wizard);
}

// Only the ticks are copied back; whether a box is visible or enabled is decided by the flow.
void CLauncherDialog::ReadBoxes() {
    if (QCheckBox* box = Box(1001))
        flow_.alerting.checked = box->isChecked();
    if (QCheckBox* box = Box(1012))
        flow_.outbreak.checked = box->isChecked();
    if (QCheckBox* box = Box(1003))
        flow_.wizard.checked = box->isChecked();
}

void CLauncherDialog::Start() {
    // Must come before StartInstallation, which takes its choices from the flow's boxes. Without a
    // shown dialog the boxes still hold what ApplyBoxes set, so the copy changes nothing.
    ReadBoxes();
    done(flow_.StartInstallation());
}

void CLauncherDialog::Resume() {
    // The boxes are not read here, since a resumed run has its choices from the command line.
    done(flow_.ResumeInstallation());
}

void CLauncherDialog::ShowError(const Text& text) {
    if (messages_ != nullptr) {
        messages_->ShowError(text);
        return;
    }
    std::u16string caption = flow_.UiString(u"IDS_SETUP", u"Setup");
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

void CLauncherDialog::SetStatus(const Text& text) {
    status_ = Q(text);
    // This only queues a repaint; the new text appears once events are processed.
    update();
}

void CLauncherDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    // Controls are found by their id as object name, such as "1018"; a missing one gives an empty
    // rectangle. The geometry is relative to the control's parent, so it fits this painter only
    // for direct children.
    auto rect = [this](int id) {
        QWidget* w = findChild<QWidget*>(QString::number(id));
        return w != nullptr ? w->geometry() : QRect();
    };
    // Drawn first, so that the white product name and subtitle lie on top of the bitmap.
    if (!header_.isNull())
        painter.drawPixmap(rect(1018), header_);
    QFont bold(QStringLiteral("DejaVu Sans"));
    bold.setPixelSize(18);
    bold.setWeight(QFont::Bold);
    QFont normal = bold;
    normal.setWeight(QFont::Normal);
    painter.setPen(Qt::white);
    painter.setFont(bold);
    painter.drawText(rect(1004), Qt::AlignLeft | Qt::AlignVCenter, Q(flow_.ProductName()));
    painter.setFont(normal);
    painter.drawText(rect(1005), Qt::AlignLeft | Qt::AlignVCenter,
                     Q(flow_.UiString(u"IDS_SUBTITLE", u"Installation")));
    // The status leaves the header's white pen and font behind for the dialog's own font, in bold,
    // and its text colour.
    QFont statusFont = font();
    statusFont.setBold(true);
    painter.setFont(statusFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(1006), Qt::AlignLeft | Qt::AlignVCenter, status_);
}

} // namespace launcher
