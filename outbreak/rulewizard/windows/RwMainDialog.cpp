/*
 * Shows the rule list and turns button presses into changes of m_rules. The buttons and the about
 * item end in Command(), which edits the list directly or through AskName() and RunWizard(), then
 * calls Changed() to set m_modified, unlock Apply and rebuild the tree through Fill(). Fill() ends
 * in Selected(), which matches buttons and description to the selected row. Tree rows and rule
 * indexes are the same numbers, so the tree must be refilled after every change to the list.
 * Saving happens on Apply, OK or close, and the restart callback follows only a successful save
 * with changes.
 */
#include "outbreak/rulewizard/windows/RwMainDialog.h"
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include "outbreak/rulewizard/RwNames.h"
#include "outbreak/rulewizard/windows/RwActionPage.h"
#include "outbreak/rulewizard/windows/RwEventPage.h"
#include "outbreak/rulewizard/windows/RwNamePage.h"
#include "outbreak/rulewizard/windows/RwReactionPage.h"
#include "outbreak/rulewizard/windows/RwSheet.h"
#include "ui/resource_windows.h"
#include "viewers/aboutbox/about_caller.h"
#include "ui/session.h"
#include "ui/window_tracker.h"
#include "winrt/shellhelp.h"
#include "winrt/winuser.h"

namespace rulewiz {
namespace {

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

enum : int {
    kNew = 1003,
    kCopy,
    kEdit,
    kRename,
    kDelete,
    kMoveUp,
    kMoveDown,
    kEnable,
    kDisable,
    kApply = 1063,
    kHelp = 1064,
    kSelectionOnly = 1066,
    kAbout = 16
};
constexpr unsigned kAboutText = 101, kTitle = 103, kSupport = 301, kNotice = 1068;
constexpr unsigned kEnabledImage = 435, kDisabledImage = 436;

} // namespace

RwMainDialog::RwMainDialog(HMODULE language, ObCatalog& catalog, const std::u16string& directory,
                           HMODULE ruleKeys, std::function<void()> restart)
    : m_language(language), m_catalog(catalog), m_directory(directory), m_ruleKeys(ruleKeys),
      m_restart(std::move(restart)) {
    talvexui::BuildDialog(language, 102, this);
    setWindowTitle(Q(catalog.Texts().Text(103)));
    m_list = talvexui::Control<QTreeWidget>(this, 1058);
    m_list->setHeaderLabels({Q(catalog.Texts().Text(319))});
    m_description = std::make_unique<RwLinkPane>(this, 1002, catalog.Tokens());
    // A button that the template lacks is skipped.
    for (int id :
         {kNew, kCopy, kEdit, kRename, kDelete, kMoveUp, kMoveDown, kEnable, kDisable, kApply, kHelp})
        if (auto* b = talvexui::Control<QPushButton>(this, id))
            connect(b, &QPushButton::clicked, this, [this, id] { Command(id); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { Selected(); });
    // The window menu's about item: here the dialog's own menu, after a separator.
    if (const QString about = Q(catalog.Texts().Text(kAboutText)); !about.isEmpty()) {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        auto* item = new QAction(about, this);
        item->setObjectName(QString::number(kAbout));
        connect(item, &QAction::triggered, this, [this] { Command(kAbout); });
        addActions({separator, item});
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    m_rules.Load(m_directory, m_ruleKeys);
    // Needs the loaded rules and m_description, because Fill() ends by writing the selected rule's
    // text into the pane.
    Fill(0);
    if (auto* apply = talvexui::Control<QPushButton>(this, kApply))
        apply->setEnabled(false);
}

RwMainDialog::~RwMainDialog() = default;

// Rebuilds the tree from m_rules and selects row `select`. An index past the end selects nothing,
// which is how an emptied list is handled.
void RwMainDialog::Fill(size_t select) {
    // Clearing and selecting would otherwise run Selected() on a half-built tree; it is called
    // once at the end instead.
    QSignalBlocker block(m_list);
    m_list->clear();
    // The images of RuleWiz's own program file, beside the rule file's key names.
    const QIcon enabled(talvexui::LoadIconPixmap(m_ruleKeys, kEnabledImage)),
        disabled(talvexui::LoadIconPixmap(m_ruleKeys, kDisabledImage));
    for (size_t i = 0; i < m_rules.Count(); ++i) {
        auto* item = new QTreeWidgetItem(m_list, QStringList{Q(m_rules.At(i).displayName)});
        item->setIcon(0, m_rules.At(i).enabled ? enabled : disabled);
    }
    m_list->setEnabled(m_rules.Count() > 0);
    if (select < m_rules.Count())
        m_list->setCurrentItem(m_list->topLevelItem(static_cast<int>(select)));
    Selected();
}

// Returns the selected row or -1. The current item alone is not enough, because a tree can keep a
// current item that is not selected.
int RwMainDialog::Current() const {
    QTreeWidgetItem* item = m_list->currentItem();
    return item != nullptr && item->isSelected() ? m_list->indexOfTopLevelItem(item) : -1;
}

void RwMainDialog::Selected() {
    int i = Current();
    auto enable = [this](int id, bool on) {
        if (QWidget* w = talvexui::Control<QWidget>(this, id))
            w->setEnabled(on);
    };
    bool has = i >= 0;
    // `has` is tested first, so that -1 is never cast to an index.
    bool on = has && m_rules.At(static_cast<size_t>(i)).enabled != 0;
    size_t n = m_rules.Count();
    for (int id : {kCopy, kEdit, kRename, kDelete, kSelectionOnly})
        enable(id, has);
    // Only enabled rules can move. With three enabled rules, row 0 can only go down, row 1 both
    // ways and row 2 only up, since 2 + 1 < 3 fails.
    enable(kMoveUp, on && i > 0);
    enable(kMoveDown, on && n >= 2 && static_cast<size_t>(i) + 1 < n);
    enable(kEnable, has && !on);
    enable(kDisable, on);
    // Without a selection the description is emptied.
    m_description->SetText(has ? m_catalog.DescribeRule(m_rules.At(static_cast<size_t>(i)), false) : u"");
}

// `name` goes in as the suggestion and comes out as the accepted name; it stays untouched when the
// user cancels or the dialog cannot be loaded.
bool RwMainDialog::AskName(bool copy, std::u16string& name) {
    RwTexts& t = m_catalog.Texts();
    // A refused name brings its message and then a fresh dialog, which starts again from the
    // original `name` and not from the refused entry.
    for (;;) {
        auto dialog = talvexui::LoadDialog(m_language, 130, this);
        if (!dialog)
            return false;
        dialog->setWindowTitle(Q(t.Text(copy ? 205 : 204)));
        if (auto* prompt = talvexui::Control<QLabel>(dialog.get(), 1014))
            prompt->setText(Q(t.Format(copy ? 207 : 206, {name})));
        auto* edit = talvexui::Control<QLineEdit>(dialog.get(), 1013);
        edit->setMaxLength(56);
        edit->setText(Q(name));
        if (dialog->exec() != QDialog::Accepted)
            return false;
        // Blanks are trimmed before the check, so the name that is checked is also the one that is
        // kept.
        std::u16string entered = TrimBlanks(edit->text().toStdU16String());
        unsigned problem = ListNameProblem(entered, m_rules.Names());
        if (problem == 0) {
            name = entered;
            return true;
        }
        t.Message(problem, {entered}, MB_OK | MB_ICONERROR);
    }
}

// Must follow each change of m_rules made here: it marks the list as unsaved and refills the tree,
// whose row numbers may no longer fit the rules.
void RwMainDialog::Changed(size_t select) {
    m_modified = true;
    if (auto* apply = talvexui::Control<QPushButton>(this, kApply))
        apply->setEnabled(true);
    Fill(select);
}

bool RwMainDialog::Save() {
    return m_rules.Save(m_directory, m_ruleKeys, m_catalog.Texts()) == 1;
}

void RwMainDialog::Command(int id) {
    RwTexts& t = m_catalog.Texts();
    if (id == kApply) {
        // A failed save leaves both m_modified and the Apply button as they are, so the user can
        // try again.
        if (Save()) {
            if (m_modified && m_restart)
                m_restart();
            m_modified = false;
            talvexui::Control<QPushButton>(this, kApply)->setEnabled(false);
        }
        return;
    }
    if (id == kAbout) {
        // The suite's about box when KVGComn is there; nothing otherwise.
        RwTexts& t = m_catalog.Texts();
        auto utf8 = [](const std::u16string& text) { return Q(text).toStdString(); };
        aboutbox::ShowLibraryAbout(reinterpret_cast<HWND>(static_cast<QWidget*>(this)), utf8(t.Text(kTitle)),
                                   utf8(t.Text(kNotice)), utf8(t.Text(kSupport)));
        return;
    }
    if (id == kHelp) {
        WinHelpW(nullptr, m_helpPath.c_str(), HELP_FINDER, 0);
        return;
    }
    if (id == kNew) {
        RunWizard(-1);
        return;
    }
    // The commands below act on the selected rule. Apply, about, help and new have returned
    // already and so work with an empty list too.
    int i = Current();
    if (i < 0) {
        t.Message(174, {}, MB_OK | MB_ICONERROR);
        return;
    }
    size_t at = static_cast<size_t>(i);
    // A copy, since AskName() overwrites it and the list may change while it is still needed for a
    // message.
    std::u16string name = m_rules.At(at).displayName;
    switch (id) {
    case kEdit:
        RunWizard(i);
        break;
    case kCopy:
        if (AskName(true, name)) {
            // `name` now holds the new name, so the source rule's own is read again for the
            // message, before AddCopy() alters the list.
            std::u16string old = m_rules.At(at).displayName;
            m_rules.AddCopy(at, name);
            Changed(at);
            t.Message(306, {name, old}, MB_OK | MB_ICONINFORMATION);
        }
        break;
    case kRename:
        if (AskName(false, name)) {
            m_rules.At(at).displayName = name;
            Changed(at);
        }
        break;
    case kDelete:
        if (t.Message(203, {name}, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            m_rules.Remove(at);
            // Selects the rule above the removed one: removing row 3 selects row 2. Removing row 0
            // selects the new row 0, or nothing if the list is now empty.
            Changed(at > 0 ? at - 1 : 0);
        }
        break;
    case kMoveUp:
        if (m_rules.MoveUp(at))
            Changed(at);
        else
            t.Message(177, {}, MB_OK | MB_ICONERROR);
        break;
    case kMoveDown:
        if (m_rules.MoveDown(at))
            Changed(at);
        else
            t.Message(176, {}, MB_OK | MB_ICONERROR);
        break;
    case kEnable:
        // Enable() and Disable() return the row to select afterwards, which need not be `at`.
        Changed(m_rules.Enable(at));
        break;
    case kDisable:
        Changed(m_rules.Disable(at));
        break;
    default:
        break;
    }
}

// `editing` is a valid rule index or -1 for a new rule. The wizard works on sheet.Rule(), and
// m_rules changes only after the sheet was accepted, so a cancel leaves list and m_modified alone.
void RwMainDialog::RunWizard(int editing) {
    const obrules::RuleItem* rule = editing >= 0 ? &m_rules.At(static_cast<size_t>(editing)) : nullptr;
    // The name page builds a new rule's default name from this counter, so it is set before the
    // sheet runs.
    if (rule == nullptr)
        m_catalog.NameCounter() = static_cast<int>(m_rules.Count());
    RwSheet sheet(m_language, m_catalog, rule, m_rules.Names(), this);
    sheet.SetHelpPath(m_helpPath);
    sheet.setPage(RwSheet::kEventPage, new RwEventPage(sheet));
    sheet.setPage(RwSheet::kReactionPage, new RwReactionPage(sheet));
    sheet.SetFollowingPages(new RwActionPage(sheet), new RwNamePage(sheet));
    // Owned by this dialog, so that a second start brings the wizard to the front.
    talvexui::TrackWindow(&sheet, "#32770");
    // A scripted run steps through the wizard with its next commands.
    sheet.setProperty(talvexui::kScriptedSteps, talvexui::HasScriptedCommands());
    if (sheet.exec() != QDialog::Accepted)
        return;
    // Both calls return the row that the finished rule has in the list, and Changed() selects it.
    if (rule == nullptr)
        Changed(m_rules.AddNew(sheet.Rule()));
    else
        Changed(m_rules.Replace(static_cast<size_t>(editing), sheet.Rule(), m_directory));
    m_list->setFocus();
}

// Saves even without changes, but restarts only after some. Clearing m_modified keeps a later
// SaveIfModified() from saving and restarting again.
void RwMainDialog::accept() {
    if (!Save())
        return;
    if (m_modified && m_restart)
        m_restart();
    m_modified = false;
    QDialog::accept();
}

void RwMainDialog::SaveIfModified() {
    // The order of the tests matters: nothing is written without changes, and no restart follows a
    // failed save. The flag is cleared below in either case, so a second call does nothing.
    if (m_modified && Save() && m_restart)
        m_restart();
    m_modified = false;
}

void RwMainDialog::closeEvent(QCloseEvent* event) {
    // A window close after changes saves without asking; it closes in any case.
    SaveIfModified();
    event->accept();
}

} // namespace rulewiz
