// The table edits its cells in place with Qt's own editor; a cell's text is cut to its limit when
// OK reads it back.
#include "LpPageDialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "winrt/winuser.h"

namespace {

// Builds the two modal dialogs and turns what the user typed back into plain values. Each
// constructor fills its widgets from the caller's data, and the widgets alone hold the edits until
// OK runs the accept override, which reads them into members before QDialog::accept ends the
// dialog. Cancel goes straight to QDialog::reject, so the members keep what construction gave
// them: an empty row list for the table, the passed numbers for the options. A caller should
// therefore check for Accepted before it uses Rows().
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

QPushButton* Button(const char* text, const char* id, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    return button;
}

} // namespace

LpTokensDialog::LpTokensDialog(const std::vector<LpTokenRow>& rows, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Insert Tokens");
    table_ = new QTableWidget(static_cast<int>(rows.size()), 3, this);
    table_->setObjectName("201");
    table_->setHorizontalHeaderLabels({"Token Begin", "Token End", "Implementor CLSID"});
    table_->setColumnWidth(0, 100);
    table_->setColumnWidth(1, 100);
    // A class id is one line; its column is widened to show it whole in this font.
    QFontMetrics metrics(table_->font());
    table_->setColumnWidth(
        2, std::max(150, metrics.horizontalAdvance("{C5212337-6E84-45C6-92B0-F0C3C03028FC}") + 12));
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideNone);
    table_->verticalHeader()->setDefaultSectionSize(metrics.height() + metrics.leading() + 8);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing over a cell does not start an edit, because AnyKeyPressed is not among the triggers;
    // a click on the selected row, a double click or the edit key does.
    table_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                            QAbstractItemView::EditKeyPressed);
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int c = 0; c < 3; ++c)
            table_->setItem(r, c,
                            new QTableWidgetItem(Q(rows[static_cast<size_t>(r)][static_cast<size_t>(c)])));
    QPushButton* insert = Button("Insert", "202", this);
    QPushButton* remove = Button("Remove", "203", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    // ActionRole emits neither accepted nor rejected, so Insert and Remove leave the dialog open.
    buttons->addButton(insert, QDialogButtonBox::ActionRole);
    buttons->addButton(remove, QDialogButtonBox::ActionRole);
    connect(insert, &QPushButton::clicked, this, &LpTokensDialog::Insert);
    connect(remove, &QPushButton::clicked, this, &LpTokensDialog::Remove);
    // QDialog::accept is virtual, so this connection reaches the override below, which collects
    // the rows first.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addWidget(buttons);
    // With columns of 100, 100 and at least 150 pixels, the dialog opens at least 490 wide.
    resize(table_->columnWidth(0) + table_->columnWidth(1) + table_->columnWidth(2) + 140, 220);
    table_->setFocus();
}

// Appends a blank row and opens its first cell for typing. With three rows present, the new one
// gets index 3.
void LpTokensDialog::Insert() {
    int row = table_->rowCount();
    table_->insertRow(row);
    // insertRow leaves the cells without items. editItem needs one to work on, and Remove finds
    // its row through selectedItems, which lists only cells that have an item.
    for (int c = 0; c < 3; ++c)
        table_->setItem(row, c, new QTableWidgetItem());
    table_->selectRow(row);
    table_->setCurrentCell(row, 0);
    table_->editItem(table_->item(row, 0));
}

void LpTokensDialog::Remove() {
    QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) {
        MessageBoxW(nullptr, u"Please select a tag to remove", u"Error", MB_OK);
        return;
    }
    // Selection is by whole rows and one at a time, so the selected items share a row and the
    // first one is enough to name it.
    int row = selected.front()->row();
    // The text in the editor goes with the row, uncommitted.
    table_->closePersistentEditor(table_->currentItem());
    table_->removeRow(row);
    // The row above becomes current: after row 2 goes, row 1 does. Removing row 0 has no row above
    // it, so no cell is chosen here.
    if (row > 0)
        table_->setCurrentCell(row - 1, 0);
}

// Takes one entry per table row, in table order, blank rows included; dropping or checking them is
// left to whoever reads Rows().
void LpTokensDialog::accept() {
    // An editor still open gives its text to the cell first.
    if (QWidget* editor = table_->focusWidget(); editor && editor != table_)
        table_->setFocus();
    // Starting empty keeps a repeated accept from appending the same rows again.
    rows_.clear();
    for (int r = 0; r < table_->rowCount(); ++r) {
        LpTokenRow row;
        for (int c = 0; c < 3; ++c)
            if (QTableWidgetItem* item = table_->item(r, c))
                row[static_cast<size_t>(c)] = LpCellText(item->text().toStdU16String());
        rows_.push_back(row);
    }
    QDialog::accept();
}

// The parameter createOnStartup hides the member of the same name, so the initialiser copies
// parameter to member and the body below tests the parameter.
LpOptionsDialog::LpOptionsDialog(LONG createOnStartup, LONG valueOk, LONG valueCancel, QWidget* parent)
    : QDialog(parent), createOnStartup(createOnStartup), okValue(valueOk), cancelValue(valueCancel) {
    setWindowTitle("Implementor Objects Creation Control");
    auto* creation = new QGroupBox("Implementor object Creation", this);
    // Radio buttons under one parent exclude each other, so accept need only ask onStartup_ to
    // know the choice.
    onStartup_ = new QRadioButton("Create Implementor objects on startup", creation);
    onStartup_->setObjectName("213");
    onClick_ = new QRadioButton("Create Implementors only when the link is clicked", creation);
    onClick_->setObjectName("214");
    (createOnStartup ? onStartup_ : onClick_)->setChecked(true);
    auto* creationLayout = new QVBoxLayout(creation);
    creationLayout->addWidget(onStartup_);
    creationLayout->addWidget(onClick_);
    auto* values = new QGroupBox("Implementor object return values", this);
    ok_ = new QLineEdit(QString::number(valueOk), values);
    ok_->setObjectName("215");
    cancel_ = new QLineEdit(QString::number(valueCancel), values);
    cancel_->setObjectName("216");
    auto* valuesLayout = new QGridLayout(values);
    valuesLayout->addWidget(new QLabel("Return value on success", values), 0, 0);
    valuesLayout->addWidget(ok_, 0, 1);
    valuesLayout->addWidget(new QLabel("Return value on failure", values), 1, 0);
    valuesLayout->addWidget(cancel_, 1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(creation);
    layout->addWidget(values);
    layout->addWidget(buttons);
}

void LpOptionsDialog::accept() {
    // The flag comes back as 0 or 1 whatever went in: -1 checks the first button and, left alone,
    // returns as 1.
    createOnStartup = onStartup_->isChecked() ? 1 : 0;
    LpReadDecimal(ok_->text().toStdU16String(), &okValue);
    LpReadDecimal(cancel_->text().toStdU16String(), &cancelValue);
    QDialog::accept();
}
