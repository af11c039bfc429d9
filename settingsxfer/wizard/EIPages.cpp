// The pages of the export and import wizard and the run page's worker.
#include "EIPages.h"
#include "CEIMasterDialog.h"
#include "Installation.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace eiwizard {

using configwizard::PageKind;
using talvexui::Control;

namespace {

enum class Probe { Creatable, Exists, Fails };

// Tries the settings file as a new file of its own and removes it again.
Probe ProbeNewFile(const std::string& path) {
    // O_EXCL makes open fail on an existing file instead of opening it, so the unlink below
    // removes only the file made here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return errno == EEXIST ? Probe::Exists : Probe::Fails;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return Probe::Creatable;
}

std::u16string U16(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

} // namespace

// Full pages load no texts. For Header pages a subtitle id of 0 gives an empty subtitle, as on the
// ready page, which passes title 8 alone.
EIPage::EIPage(unsigned id, HMODULE module, PageKind kind, unsigned titleId, unsigned subtitleId)
    : CWizardPage(id, module), module_(module) {
    SetKind(kind);
    if (kind == PageKind::Header) {
        bitmapId = 105;
        title = U16(talvexui::LoadText(module, titleId));
        subtitle = subtitleId ? U16(talvexui::LoadText(module, subtitleId)) : std::u16string();
    }
}

// The cast is unchecked, so a page's owner has to be a CEIMasterDialog; without an owner the
// result is null.
CEIMasterDialog* EIPage::Master() const {
    return static_cast<CEIMasterDialog*>(Owner());
}

EISettings* EIPage::Settings() const {
    return Master() ? &Master()->Settings() : nullptr;
}

QString EIPage::Text(unsigned id) const {
    return talvexui::LoadText(module_, id);
}

// A missing control reads as empty text, so the callers' empty checks treat it like an unfilled
// edit.
QString EIPage::EditText(int id) const {
    auto* edit = Control<QLineEdit>(const_cast<EIPage*>(this), id);
    return edit ? edit->text() : QString();
}

bool EIPage::Checked(int id) const {
    auto* box = Control<QCheckBox>(const_cast<EIPage*>(this), id);
    return box && box->isChecked();
}

// Master() is used unchecked here. The OnWizardNext methods that ask return first when Settings()
// is null, which is exactly when there is no master.
int EIPage::Ask(unsigned textId, unsigned style) const {
    return Master()->ShowMessage(textId, 1, style);
}

int EIPage::Refuse(unsigned textId, int control) const {
    Ask(textId, MB_OK);
    if (QWidget* w = Control<QWidget>(const_cast<EIPage*>(this), control)) {
        w->setFocus();
    }
    return configwizard::kStayOnPage;
}

// Choose page.
CEIChoosePage::CEIChoosePage(HMODULE module) : EIPage(kChoosePage, module, PageKind::Full) {}

bool CEIChoosePage::OnInitDialog() {
    EIPage::OnInitDialog();
    if (auto* big = Control<QLabel>(this, 3000)) {
        big->setFont(TitleFont());
    }
    // Each toggle reruns OnSetActive, so Next appears or goes as soon as a box changes, not only
    // when the page is shown.
    for (int id : {1000, 1001}) {
        connect(Control<QCheckBox>(this, id), &QCheckBox::toggled, this, [this] { OnSetActive(); });
    }
    return true;
}

void CEIChoosePage::OnSetActive() {
    if (Master()) {
        Master()->ShowNext(Checked(1000) || Checked(1001));
    }
}

int CEIChoosePage::OnWizardNext() {
    if (!Settings()) {
        return configwizard::kStayOnPage;
    }
    Settings()->exportChosen = Checked(1000);
    Settings()->importChosen = Checked(1001);
    return 0;
}

// Export page.
CEIExportPage::CEIExportPage(HMODULE module) : EIPage(kExportPage, module, PageKind::Header, 2, 3) {}

void CEIExportPage::OnSetActive() {
    Control<QWidget>(this, 1002)->setFocus();
}

// The checks go from the empty edits through the file probe to the optional server, and the
// settings are written only after the last one passes, so a refusal leaves the earlier values as
// they were.
int CEIExportPage::OnWizardNext() {
    if (!Settings()) {
        return configwizard::kStayOnPage;
    }
    const QString file = EditText(1003);
    if (file.isEmpty()) {
        return Refuse(11, 1003);
    }
    if (EditText(1004).isEmpty()) {
        return Refuse(12, 1004);
    }
    const Probe probe = ProbeNewFile(file.toStdString());
    // Fails refuses without asking. An existing file goes on only after Yes to question 20; any
    // other answer ends in the same refusal 21.
    if (probe == Probe::Fails || (probe == Probe::Exists && Ask(20, MB_YESNO | MB_ICONQUESTION) != IDYES)) {
        return Refuse(21, 1003);
    }
    // The server may stay empty once the user confirms it; No keeps the page without a second
    // message.
    if (EditText(1002).isEmpty() && Ask(13, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return configwizard::kStayOnPage;
    }
    EISettings& s = *Settings();
    s.exportServer = EditText(1002).toStdString();
    s.exportFile = file.toStdString();
    s.exportTarget = EditText(1004).toStdString();
    s.exportServerDocsOnly = Checked(1006);
    return 0;
}

// Import page.
CEIImportPage::CEIImportPage(HMODULE module) : EIPage(kImportPage, module, PageKind::Header, 4, 5) {}

bool CEIImportPage::OnInitDialog() {
    EIPage::OnInitDialog();
    connect(Control<QCheckBox>(this, 1012), &QCheckBox::toggled, this, [this] { OnSetActive(); });
    return true;
}

// Also runs at each toggle of 1012: with all servers chosen the target edit 1008 is disabled, and
// the focus goes to 1011 either way.
void CEIImportPage::OnSetActive() {
    Control<QWidget>(this, 1008)->setEnabled(!Checked(1012));
    Control<QWidget>(this, 1011)->setFocus();
}

int CEIImportPage::OnWizardNext() {
    if (!Settings()) {
        return configwizard::kStayOnPage;
    }
    const QString file = EditText(1009);
    if (file.isEmpty()) {
        return Refuse(16, 1009);
    }
    const bool all = Checked(1012);
    if (EditText(1008).isEmpty() && !all) {
        return Refuse(17, 1008);
    }
    struct stat st {};
    // Unlike the export's probe, the import needs a path that already exists; stat looks it up
    // without opening it.
    if (::stat(file.toStdString().c_str(), &st) != 0) {
        return Refuse(22, 1009);
    }
    if (EditText(1011).isEmpty() && Ask(13, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return configwizard::kStayOnPage;
    }
    EISettings& s = *Settings();
    s.importServer = EditText(1011).toStdString();
    s.importFile = file.toStdString();
    // The text of a disabled 1008 is still stored; importAllServers travels beside it to the
    // library.
    s.importTarget = EditText(1008).toStdString();
    s.importServerDocsOnly = Checked(1007);
    s.importAllServers = all;
    return 0;
}

// Log page.
CEILogPage::CEILogPage(HMODULE module) : EIPage(kLogPage, module, PageKind::Header, 6, 7) {}

bool CEILogPage::OnInitDialog() {
    EIPage::OnInitDialog();
    if (auto* warning = Control<QLabel>(this, 1015)) {
        QFont bold = font();
        bold.setWeight(QFont::Bold);
        warning->setFont(bold);
        QPalette red = warning->palette();
        red.setColor(QPalette::WindowText, QColor(210, 0, 0));
        warning->setPalette(red);
    }
    connect(Control<QCheckBox>(this, 1014), &QCheckBox::toggled, this, [this] { ShowWarning(); });
    return true;
}

void CEILogPage::ShowWarning() {
    if (auto* warning = Control<QLabel>(this, 1015)) {
        warning->setText(Checked(1014) ? Text(19) : QString());
    }
}

void CEILogPage::OnSetActive() {
    auto* edit = Control<QLineEdit>(this, 1013);
    // The default is filled in only when the edit is empty, so a path typed earlier survives
    // coming back to the page. With /home/u as current directory it is /home/u/vhxexim.log.
    if (edit->text().isEmpty()) {
        edit->setText(QDir::currentPath() + "/vhxexim.log");
    }
    // Showing the page sends no toggle signal, so the label is brought in line with the box here.
    ShowWarning();
}

int CEILogPage::OnWizardNext() {
    if (!Settings()) {
        return configwizard::kStayOnPage;
    }
    if (EditText(1013).isEmpty()) {
        return Refuse(18, 1013);
    }
    Settings()->logFile = EditText(1013).toStdString();
    Settings()->debugLogging = Checked(1014);
    return 0;
}

// Finish page.
bool CEIFinishPage::OnInitDialog() {
    EIPage::OnInitDialog();
    if (auto* big = Control<QLabel>(this, 3000)) {
        big->setFont(TitleFont());
    }
    return true;
}

// With Cancel and Back hidden, Next is the one of the three buttons left. Master() is used
// unchecked, so the page needs its owner before it is shown.
void CEIFinishPage::OnPostSetActive() {
    Master()->ShowCancel(false);
    Master()->ShowBack(false);
    Master()->ShowNext(true);
    Master()->SetNextText(2);
}

} // namespace eiwizard
