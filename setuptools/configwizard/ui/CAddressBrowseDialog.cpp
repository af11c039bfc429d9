// The address browser.
#include "CAddressBrowseDialog.h"
#include "CWMessage.h"
#include "notesrt/nsfdb.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <unistd.h>

namespace configwizard {

using talvexui::Control;

namespace {

// Each item carries its entry: the full name and the kind.
constexpr int kFullNameRole = Qt::UserRole;
// Qt leaves roles from UserRole upwards to the application, so the two roles take consecutive
// numbers and neither value overwrites the other.
constexpr int kImageRole = Qt::UserRole + 1;

// Lists sort by display name without regard to case.
class Item : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // sortItems compares items through this operator. Names that differ only in case, such as
    // "anna" and "Anna", count as equal.
    bool operator<(const QTreeWidgetItem& other) const override {
        return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
    }
};

void Sort(QTreeWidget* list) {
    list->sortItems(0, Qt::AscendingOrder);
}

// Makes the first row both current and selected, so the button beside the list has something to
// act on. An empty list is left alone.
void SelectFirst(QTreeWidget* list) {
    if (list->topLevelItemCount() > 0) {
        list->setCurrentItem(list->topLevelItem(0));
        list->topLevelItem(0)->setSelected(true);
    }
}

} // namespace

// Builds the controls from template 135 and wires buttons, keys and double clicks to the same
// three move methods. The lists stay empty until the first show.
CAddressBrowseDialog::CAddressBrowseDialog(HMODULE module, QWidget* parent)
    : QDialog(parent), module_(module) {
    talvexui::BuildDialog(module, 135, this);
    available_ = Control<QTreeWidget>(this, 1049);
    chosen_ = Control<QTreeWidget>(this, 1052);
    for (QTreeWidget* list : {available_, chosen_}) {
        list->setHeaderHidden(true);
        list->setColumnCount(1);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setIconSize(QSize(16, 16));
        // Rows stay where they are added until Sort is called, so filling a list doesn't reorder
        // it at every insertion.
        list->setSortingEnabled(false);
        list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    }
    connect(Control<QPushButton>(this, 1046), &QPushButton::clicked, this, [this] { MoveChosen(); });
    connect(Control<QPushButton>(this, 1047), &QPushButton::clicked, this, [this] { MoveBack(); });
    connect(Control<QPushButton>(this, 1048), &QPushButton::clicked, this, [this] { MoveAllBack(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Insert}) {
        // WidgetShortcut limits the key to the moments when this list itself has the focus.
        auto* shortcut = new QShortcut(QKeySequence(key), available_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { MoveChosen(); });
    }
    auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), chosen_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, [this] { MoveBack(); });
    connect(available_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // With several rows selected, a double click still moves just the row under the pointer.
        available_->clearSelection();
        item->setSelected(true);
        MoveChosen();
    });
    connect(chosen_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        chosen_->clearSelection();
        item->setSelected(true);
        MoveBack();
    });
}

int CAddressBrowseDialog::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// The lists are filled once, before the first display, so the directory, server name and session
// must be set before then. Later shows keep what was chosen.
void CAddressBrowseDialog::showEvent(QShowEvent* event) {
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CAddressBrowseDialog::OnInitDialog() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Control<QLabel>(this, 1043)
        ->setText(talvexui::LoadText(module_, 149) + " " + QString::fromStdString(serverName_));
    // Notes starts with the settings of the partition whose directory is current.
    if (!dataDirectory_.empty() && ::chdir(dataDirectory_.c_str()) != 0) {
        dataDirectory_.clear();
    }
    // Each cleanup is tied to its own success: the database is closed only if it opened, the
    // session ended only if it started. Either failure leaves the available list empty and the
    // dialog still opens.
    if (session_.init() == NOERROR) {
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen("names.nsf", &db) == NOERROR) {
            for (const CWAddressEntry& entry : CW_ReadAddressBook(db)) {
                Insert(available_, entry);
            }
            NSFDbClose(db);
        }
        session_.term();
    }
    Sort(available_);
    SelectFirst(available_);
    // An empty address book causes no selection change, so the buttons must be set explicitly
    // here.
    UpdateButtons();
    QGuiApplication::restoreOverrideCursor();
}

void CAddressBrowseDialog::Insert(QTreeWidget* list, const CWAddressEntry& entry) {
    // Passing the list as parent appends the item and makes the list its owner.
    auto* item = new Item(list, QStringList{QString::fromStdString(entry.displayName)});
    item->setIcon(0, QIcon(talvexui::LoadIconPixmap(module_, CW_AddressIcon(entry.nImage))));
    item->setData(0, kFullNameRole, QString::fromStdString(entry.fullName));
    item->setData(0, kImageRole, entry.nImage);
}

// The target's selection is cleared first, so after a partial move exactly the moved items are
// selected there and the opposite button can undo the step.
void CAddressBrowseDialog::Move(QTreeWidget* from, QTreeWidget* to, bool all) {
    to->clearSelection();
    // Items are collected before any is taken, because taking shifts the rows: with rows 0 and 1
    // selected, removing row 0 turns row 1 into row 0, and a single loop would skip it.
    QList<QTreeWidgetItem*> moving;
    for (int i = 0; i < from->topLevelItemCount(); ++i) {
        if (all || from->topLevelItem(i)->isSelected()) {
            moving << from->topLevelItem(i);
        }
    }
    for (QTreeWidgetItem* item : moving) {
        // Taking an item passes its ownership to this code until the other list adopts it on the
        // next line.
        from->takeTopLevelItem(from->indexOfTopLevelItem(item));
        to->addTopLevelItem(item);
        item->setSelected(!all);
    }
    Sort(from);
    Sort(to);
    UpdateButtons();
}

void CAddressBrowseDialog::MoveChosen() {
    Move(available_, chosen_, false);
    SelectFirst(available_);
    chosen_->setFocus();
}

void CAddressBrowseDialog::MoveBack() {
    Move(chosen_, available_, false);
    SelectFirst(chosen_);
    available_->setFocus();
}

// No row is selected in either list afterwards, so only a new selection enables button 1046 again.
void CAddressBrowseDialog::MoveAllBack() {
    Move(chosen_, available_, true);
    available_->setFocus();
}

void CAddressBrowseDialog::UpdateButtons() {
    Control<QPushButton>(this, 1046)->setEnabled(!available_->selectedItems().isEmpty());
    Control<QPushButton>(this, 1047)->setEnabled(!chosen_->selectedItems().isEmpty());
    Control<QPushButton>(this, 1048)->setEnabled(chosen_->topLevelItemCount() > 0);
}

// An empty choice shows message 148 and keeps the dialog open. Otherwise the full names are
// collected in the order of the sorted display names.
void CAddressBrowseDialog::accept() {
    if (chosen_->topLevelItemCount() == 0) {
        CW_ShowMessage(module_, 148, MB_OK | MB_ICONINFORMATION);
        return;
    }
    result_.clear();
    for (int i = 0; i < chosen_->topLevelItemCount(); ++i) {
        result_.push_back(chosen_->topLevelItem(i)->data(0, kFullNameRole).toString().toStdString());
    }
    QDialog::accept();
}

} // namespace configwizard
