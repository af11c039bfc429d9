// The outbreak page's widgets.
#include "outbreak_page.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

// Shows the rule library as checkable names with a note line below. Load fills library_ and the
// list in the same order, so a row number is also an index into library_, and ChosenTexts uses
// that to turn ticked rows into rule texts. The note shows the outcome of Load and, later, of
// enforcing.
OutbreakPage::OutbreakPage(QWidget* parent) : QWidget(parent), rules_(new QListWidget), note_(new QLabel) {
    setObjectName("outbreakPage");
    rules_->setObjectName("outbreakRules");
    note_->setObjectName("outbreakNote");
    note_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Outbreak rules of the rule library (the chosen ones are the policy):");
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(rules_, 1);
    layout->addWidget(note_);
}

bool OutbreakPage::Load(const std::string& libraryPath) {
    rules_->clear();
    std::string error;
    if (!consoleagent::ReadRuleLibrary(libraryPath, &library_, &error)) {
        // Empties the library to match the cleared list, so ChosenTexts returns nothing after a
        // failed load.
        library_.clear();
        note_->setText(QString::fromStdString(error));
        return false;
    }
    for (const consoleagent::LibraryRule& rule : library_) {
        auto* item = new QListWidgetItem(QString::fromStdString(rule.name), rules_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    note_->setText(QString("%1 rules; Enforce policy sends the chosen ones.").arg(library_.size()));
    return true;
}

// Sets every row that has this name; an unknown name changes nothing.
void OutbreakPage::Choose(const std::string& name, bool chosen) {
    for (int row = 0; row < rules_->count(); ++row)
        if (rules_->item(row)->text().toStdString() == name)
            rules_->item(row)->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
}

std::vector<std::string> OutbreakPage::ChosenTexts() const {
    std::vector<std::string> texts;
    // The second bound keeps the index valid should the list be longer than library_.
    for (int row = 0; row < rules_->count() && row < static_cast<int>(library_.size()); ++row)
        if (rules_->item(row)->checkState() == Qt::Checked)
            texts.push_back(library_[static_cast<size_t>(row)].text);
    return texts;
}

void OutbreakPage::ShowResult(const QString& text) {
    note_->setText(text);
}
