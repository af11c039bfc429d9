// The configuration wizard's pages.
#include "CWPages.h"
#include "CAddressBrowseDialog.h"
#include "CCWMasterDialog.h"
#include "CWMessage.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace configwizard {

using talvexui::Control;

namespace {

// The length is passed along, so the copy does not depend on a terminating zero.
std::u16string U16(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// The text from three characters after the first "CN" up to the next "/" (or the end).
QString CommonName(const QString& text) {
    // For CN=Alpha/O=Beta, "CN" is at 0 and the slash at 8, so five characters from position 3
    // give Alpha. Without a slash the length -1 takes the rest of the text. The search is
    // case-sensitive, and a text without "CN" gives an empty name.
    const qsizetype at = text.indexOf("CN");
    if (at < 0) {
        return {};
    }
    const qsizetype end = text.indexOf('/', at);
    return text.mid(at + 3, end < 0 ? -1 : end - at - 3);
}

bool SameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Holds the master's settings lock for one store.
class SettingsLock {
  public:
    // Tying the unlock to the scope releases the settings on every way out of a handler. The lock
    // may yield no settings, so callers test the object before using the arrow.
    explicit SettingsLock(CCWMasterDialog* master) : master_(master), settings_(master->LockSettings()) {}
    ~SettingsLock() { master_->UnlockSettings(); }
    CCWSettings* operator->() const { return settings_; }
    explicit operator bool() const { return settings_ != nullptr; }

  private:
    CCWMasterDialog* master_;
    CCWSettings* settings_;
};

} // namespace

// Only header pages load a title, a subtitle and the step text; full pages ignore those arguments.
// The step numbers start at 1 of 1.
CWPage::CWPage(unsigned id, HMODULE module, PageKind kind, unsigned titleId, unsigned subtitleId,
               bool showsStep)
    : CWizardPage(id, module), module_(module) {
    SetKind(kind);
    if (kind == PageKind::Header) {
        title = U16(talvexui::LoadText(module, titleId));
        subtitle = U16(talvexui::LoadText(module, subtitleId));
        if (showsStep) {
            stepFormat = U16(talvexui::LoadText(module, 104));
            stepNumber = stepTotal = 1;
        }
    }
}

CCWMasterDialog* CWPage::Master() const {
    // The cast is unchecked, so these pages may only be owned by a CCWMasterDialog. A page without
    // an owner gets null.
    return static_cast<CCWMasterDialog*>(Owner());
}

QString CWPage::Text(unsigned id) const {
    return talvexui::LoadText(module_, id);
}

bool CWPage::Checked(int id) const {
    // A control the template lacks counts as unchecked. The cast is needed because the lookup
    // takes a non-const widget.
    auto* box = Control<QAbstractButton>(const_cast<CWPage*>(this), id);
    return box && box->isChecked();
}

// A button's id in the group is its place in the list, not its control number: with 1021, 1022,
// 1023 the last is 2. A missing button still uses up its place, so the indexes stored in the
// settings do not shift. The page is the group's parent and deletes it.
QButtonGroup* CWPage::Group(std::initializer_list<int> ids, int checked) {
    auto* group = new QButtonGroup(this);
    int index = 0;
    for (int id : ids) {
        if (auto* button = Control<QRadioButton>(this, id)) {
            group->addButton(button, index);
        }
        ++index;
    }
    if (QAbstractButton* b = group->button(checked)) {
        b->setChecked(true);
    }
    return group;
}

int CWPage::Ask(unsigned textId, unsigned style) const {
    return CW_ShowMessage(module_, textId, style);
}

// Welcome page: the big text, this installation's servers and directories in bold blue, a grey note.
bool CWelcomePage::OnInitDialog() {
    CWPage::OnInitDialog();
    CW_ShowWizardBitmap(module_, this);
    if (auto* big = Control<QLabel>(this, 3000)) {
        big->setFont(TitleFont());
        big->show();
    }
    if (auto* info = Control<QLabel>(this, 1054); info && Master()) {
        const CCWInstallation& app = Master()->App();
        QString text = Text(app.IsPartitioned() ? 174 : 173);
        // Each replacement takes the first "%s" still in the text, so the server names have to go
        // in before the data directories.
        text.replace(text.indexOf("%s"), 2, QString::fromStdString(app.GetServerNamesText()));
        text.replace(text.indexOf("%s"), 2, QString::fromStdString(app.GetDataDirectoriesText()));
        QFont bold = font();
        bold.setWeight(QFont::Bold);
        info->setFont(bold);
        info->setStyleSheet("color: #0000dc");
        info->setText(text);
        info->show();
    }
    if (auto* note = Control<QLabel>(this, 1055)) {
        note->setStyleSheet("color: #808080");
        note->setText(Text(175));
        note->show();
    }
    return true;
}

// Options page.
namespace {
// One box can switch two options; a zero in bits is an unused slot and is skipped. Box 1011
// switches the engine and the DAT option together.
struct OptionBox {
    int id;
    uint16_t bits[2];
};
constexpr OptionBox kOptionBoxes[] = {{1007, {CW_OPTION_ONACCESS, 0}},
                                      {1008, {CW_OPTION_MAIL, 0}},
                                      {1009, {CW_OPTION_ONDEMAND, 0}},
                                      {1010, {CW_OPTION_SERVER, 0}},
                                      {1011, {CW_OPTION_AU_ENGINE, CW_OPTION_AU_DAT}}};
} // namespace

bool CWizardOptionsPage::OnInitDialog() {
    CWPage::OnInitDialog();
    for (const OptionBox& box : kOptionBoxes) {
        auto* check = Control<QCheckBox>(this, box.id);
        // The box is checked before its handler is connected, so this first check sets no option.
        // The master's choice therefore has to start out matching five checked boxes.
        check->setChecked(true);
        connect(check, &QCheckBox::toggled, this, [this, box](bool on) {
            for (uint16_t bit : box.bits) {
                if (bit) {
                    Master()->SetOption(bit, on);
                }
            }
            // Next is available only while at least one box is checked, so the wizard cannot go on
            // with nothing to do.
            Master()->ShowNext(AnyChecked());
        });
    }
    return true;
}

bool CWizardOptionsPage::AnyChecked() const {
    for (const OptionBox& box : kOptionBoxes) {
        if (Checked(box.id)) {
            return true;
        }
    }
    return false;
}

void CWizardOptionsPage::OnSetActive() {
    // The Next button belongs to the master and other pages change it too, so its state is worked
    // out again whenever this page is shown.
    Master()->ShowNext(AnyChecked());
}

int CWizardOptionsPage::OnWizardNext() {
    SettingsLock settings(Master());
    if (settings) {
        // The toggles have kept the master's choice up to date; Next only copies the finished bit
        // mask into the settings.
        settings->m_wOptions = Master()->Choice().Options();
    }
    return 0;
}

// The level group and its description.
bool CLevelPage::OnInitDialog() {
    CWPage::OnInitDialog();
    levels_ = Group({1012, 1013, 1014}, 0);
    auto* description = Control<QLabel>(this, 1017);
    // The group reports only clicks by the user, not the initial check made in code, so the first
    // description is set by hand.
    description->setText(Master()->LevelDescription(0));
    connect(levels_, &QButtonGroup::idClicked, this,
            [this, description](int level) { description->setText(Master()->LevelDescription(level)); });
    return true;
}

int CLevelPage::Level() const {
    // A group with no checked button reports -1, which becomes level 0, as does a page whose
    // dialog has not been initialised yet.
    return levels_ ? std::max(0, levels_->checkedId()) : 0;
}

// On-access page: the replace question for an existing all-servers configuration.
bool COnAccessSettingsPage::OnInitDialog() {
    CLevelPage::OnInitDialog();
    createdFor_ = Group({1015, 1016}, 0);
    return true;
}

int COnAccessSettingsPage::OnWizardNext() {
    CCWMasterDialog* master = Master();
    // The decision is left to a logic object that knows no widgets. It gets the shared settings
    // and a callback for the replace question, so message 196 appears only if the logic asks for
    // it. Its return value decides whether the wizard moves on.
    COnAccessPageLogic logic(master->App(), master->SharedSettings(),
                             [this] { return Ask(196, MB_YESNO | MB_ICONQUESTION) == IDYES; });
    logic.m_nLevel = Level();
    // Index 1 stands for all servers; SetServerVariables in the updater reads it that way.
    logic.m_nCreatedFor = std::max(0, createdFor_->checkedId());
    return logic.OnWizardNext();
}

// Mail page.
int CMailSettingsPage::OnWizardNext() {
    SettingsLock settings(Master());
    if (settings) {
        settings->m_nMailLevel = Level();
    }
    return 0;
}

// On-demand page.
bool COnDemandSettingsPage::OnInitDialog() {
    // The base call builds the level group that Level() reads on Next, so it has to run as well as
    // this page's own set-up.
    CLevelPage::OnInitDialog();
    createdFor_ = Group({1015, 1016}, 0);
    Control<QCheckBox>(this, 1018)->setChecked(true);
    return true;
}

int COnDemandSettingsPage::OnWizardNext() {
    SettingsLock settings(Master());
    if (settings) {
        settings->m_nOnDemandCreatedFor = std::max(0, createdFor_->checkedId());
        settings->m_nOnDemandLevel = Level();
        // The schedule is stored as 1 or 0, and the updater turns it into the ENABLESCHEDULE text.
        settings->m_nOnDemandSchedule = Checked(1018) ? 1 : 0;
    }
    return 0;
}

// Server page: the administrators.
bool CServerSettingsPage::OnInitDialog() {
    CWPage::OnInitDialog();
    auto* list = Control<QListWidget>(this, 1019);
    list->setSortingEnabled(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setFocus();
    connect(Control<QPushButton>(this, 1058), &QPushButton::clicked, this, [this] { Add(); });
    connect(Control<QLineEdit>(this, 1032), &QLineEdit::returnPressed, this, [this] { Add(); });
    // Deleting a list item also takes it out of its list widget, and selectedItems returns a list
    // of its own, so the deletion does not disturb the loop.
    connect(Control<QPushButton>(this, 1059), &QPushButton::clicked, this,
            [list] { qDeleteAll(list->selectedItems()); });
    connect(Control<QPushButton>(this, 1048), &QPushButton::clicked, list, &QListWidget::clear);
    connect(Control<QPushButton>(this, 1020), &QPushButton::clicked, this, [this] { Browse(); });
    return true;
}

// Names are compared without regard to case, first whole, then the common name of either side
// against the other. With CN=Alpha/O=Beta in the list, "alpha" is a duplicate. CN=Alpha/O=Gamma is
// not, because two full names are never compared by their common names alone.
bool CServerSettingsPage::IsDuplicateName(const QString& name) const {
    for (const QString& entry : Administrators()) {
        if (SameText(entry, name) || (entry.contains("CN") && SameText(CommonName(entry), name)) ||
            (name.contains("CN") && SameText(CommonName(name), entry))) {
            return true;
        }
    }
    return false;
}

QStringList CServerSettingsPage::Administrators() const {
    QStringList names;
    if (auto* list = Control<QListWidget>(const_cast<CServerSettingsPage*>(this), 1019)) {
        for (int i = 0; i < list->count(); ++i) {
            names << list->item(i)->text();
        }
    }
    return names;
}

// The button and the Enter key both come here. An empty field is ignored; a duplicate beeps and
// stays selected so that typing replaces it; an accepted name clears the field for the next one.
void CServerSettingsPage::Add() {
    auto* edit = Control<QLineEdit>(this, 1032);
    const QString name = edit->text();
    if (name.isEmpty()) {
        return;
    }
    edit->setFocus();
    if (IsDuplicateName(name)) {
        QApplication::beep();
        edit->selectAll();
        return;
    }
    Control<QListWidget>(this, 1019)->addItem(name);
    edit->clear();
}

void CServerSettingsPage::Browse() {
    const CCWInstallation& app = Master()->App();
    CAddressBrowseDialog browse(module_, this);
    // The browser starts from the first partition's data directory and server name.
    browse.SetDataDirectory(app.GetDataDirectory(0));
    browse.SetServerName(app.GetServerName(0));
    if (browse.DoModal() != IDOK) {
        return;
    }
    for (const std::string& name : browse.Result()) {
        const QString text = QString::fromStdString(name);
        // The test runs against the list as it grows, so a name picked twice in one visit is also
        // added once. Duplicates are dropped without a beep here.
        if (!IsDuplicateName(text)) {
            Control<QListWidget>(this, 1019)->addItem(text);
        }
    }
}

int CServerSettingsPage::OnWizardNext() {
    if (Master() == nullptr) {
        return kStayOnPage;
    }
    const QStringList names = Administrators();
    if (names.isEmpty()) {
        // The message is shown before the settings are locked, so the lock is not held while the
        // user reads it.
        Ask(142, MB_OK | MB_ICONINFORMATION);
        return kStayOnPage;
    }
    SettingsLock settings(Master());
    if (settings) {
        // The list box is sorted, so the administrators are stored in sorted order, as in
        // "Alpha,Beta".
        settings->m_strAdministrators = names.join(",").toStdString();
        settings->m_nThreadCounts = Checked(1056) ? 1 : 0;
    }
    return 0;
}

// AutoUpdate pages.
CAutoUpdateSettingsPage::CAutoUpdateSettingsPage(HMODULE module, int type)
    : CWPage(145, module, PageKind::Header, type == CCWPageChoice::kEngine ? 107 : 105,
             type == CCWPageChoice::kEngine ? 108 : 106),
      type_(type) {}

bool CAutoUpdateSettingsPage::OnInitDialog() {
    CWPage::OnInitDialog();
    Control<QCheckBox>(this, 1018)->setChecked(true);
    // Method 2 is checked first, which is why the path starts hidden: the path label and edit
    // belong to method 0 alone.
    methods_ = Group({1021, 1022, 1023}, 2);
    ShowPath(false);
    connect(methods_, &QButtonGroup::idClicked, this, [this](int method) { ShowPath(method == 0); });
    return true;
}

void CAutoUpdateSettingsPage::ShowPath(bool shown) {
    Control<QWidget>(this, 1024)->setVisible(shown);
    Control<QWidget>(this, 1025)->setVisible(shown);
}

int CAutoUpdateSettingsPage::OnWizardNext() {
    const int method = std::max(0, methods_->checkedId());
    const QString path = Control<QLineEdit>(this, 1025)->text();
    // An empty path stops the wizard only for method 0; with the other methods the hidden field is
    // not looked at.
    if (method == 0 && path.isEmpty()) {
        Ask(126, MB_OK | MB_ICONINFORMATION);
        return kStayOnPage;
    }
    SettingsLock settings(Master());
    if (settings) {
        const int schedule = Checked(1018) ? 1 : 0;
        // The same page class serves both update types, and the type picks which half of the
        // settings is written, so the two pages do not overwrite each other.
        const bool engine = type_ == CCWPageChoice::kEngine;
        (engine ? settings->m_nEngineSchedule : settings->m_nDatSchedule) = schedule;
        (engine ? settings->m_nEngineTransferMethod : settings->m_nDatTransferMethod) = method;
        // Other methods leave a path stored earlier in place. That does no harm to the result,
        // since the updater writes a path only for method 0.
        if (method == 0) {
            (engine ? settings->m_strEngineNetworkPath : settings->m_strDatNetworkPath) = path.toStdString();
        }
    }
    return 0;
}

// Ready page: the summary, as wide as its widest line.
void CReadyPage::OnSetActive() {
    auto* list = Control<QListWidget>(this, 1026);
    {
        // The inner block ends the lock before the list and the master's button are touched again.
        // If no settings are given, the list keeps its former lines.
        SettingsLock settings(Master());
        if (settings) {
            std::vector<std::string> lines;
            settings->BuildSummary(lines);
            // The page can be entered again after Back, so the old summary is removed first.
            list->clear();
            for (const std::string& line : lines) {
                list->addItem(QString::fromStdString(line));
            }
        }
    }
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The Next button gets its other text while this page is shown; OnKillActive puts the usual
    // one back.
    Master()->SetNextText(1);
}

bool CReadyPage::OnKillActive() {
    Master()->SetNextText(0);
    return true;
}

// Finish page.
bool CFinishPage::OnInitDialog() {
    CWPage::OnInitDialog();
    CW_ShowWizardBitmap(module_, this);
    if (auto* big = Control<QLabel>(this, 3000)) {
        big->setFont(TitleFont());
        big->show();
    }
    return true;
}

// The work is done by now, so neither Cancel nor Back is offered and Next, with its last text, is
// the only way out.
void CFinishPage::OnPostSetActive() {
    Master()->ShowCancel(false);
    Master()->ShowBack(false);
    Master()->ShowNext(true);
    Master()->SetNextText(2);
}

} // namespace configwizard
