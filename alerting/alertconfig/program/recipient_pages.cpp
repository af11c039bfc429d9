// The summary and list pages over the shared recipient list.
#include "recipient_pages.h"
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include "alerting/alertconfig/src/recipient_checks.h"
#include "alerting/alertconfig/src/recipient_kinds.h"
#include "alerting/alertconfig/src/recipient_text.h"
#include "recipient_dialog.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace alvcnfg {
namespace {

// Image n is the picture of kind group n (0: other kinds).
const unsigned kKindIcons[] = {101, 103, 195, 147, 185, 198, 161, 162, 200, 167};
// Holds the address of the recipient's text in the shared list, as a quintptr. A row without this
// role yields 0, which matches no recipient in Selected().
inline constexpr int kRecipientRole = Qt::UserRole;
inline constexpr int kGroupRole = Qt::UserRole + 1;

// A group outside 0 to 9 falls back to entry 0: group 4 loads icon 185, group 12 loads icon 101.
QIcon KindIcon(HMODULE resources, int group) {
    return QIcon(talvexui::LoadIconPixmap(resources, kKindIcons[group < 0 || group > 9 ? 0 : group]));
}

// Template of the page on which a kind group is edited directly; 0 sends Modify to the recipient
// dialog instead.
unsigned SinglePageTemplate(int group) {
    switch (group) {
    case 4:
        return 110;
    case 6:
        return 132;
    case 8:
        return 158;
    case 9:
        return 165;
    default:
        return 0;
    }
}

} // namespace

RecipientsPage::RecipientsPage(SheetContext& context, unsigned templateId, unsigned title,
                               unsigned description, std::u16string kind)
    : PropertyPage(context.resources, templateId, talvexui::LoadText(context.resources, title)),
      context_(context), title_(title), description_(description), kind_(std::move(kind)) {}

void RecipientsPage::OnInitDialog() {
    if (QLabel* text = Control<QLabel>(1117))
        text->setText(context_.Text(description_));
    list_ = Control<QTreeWidget>(1084);
    if (!Summary()) {
        list_->setHeaderLabels({context_.Text(1030), context_.Text(1031)});
        list_->setRootIsDecorated(false);
        list_->header()->setStretchLastSection(true);
        list_->setColumnWidth(0, list_->viewport()->width() * 4 / 10);
    }
    // On a list page each selection change is remembered in selection_ so that the next rebuild
    // can find the row again. The summary page does not record it here; Modify sets it there
    // before the dialog opens.
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!Summary()) {
            Recipient r = Selected();
            selection_ = r == context_.session.recipients.end() ? nullptr : &*r;
        }
        UpdateButtons();
    });
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Modify(); });
    // Refresh deletes all tree items, so the open or closed state is kept per group number and put
    // back by RefreshSummary.
    QObject::connect(list_, &QTreeWidget::itemExpanded, this,
                     [this](QTreeWidgetItem* item) { expanded_[item->data(0, kGroupRole).toInt()] = true; });
    QObject::connect(list_, &QTreeWidget::itemCollapsed, this,
                     [this](QTreeWidgetItem* item) { expanded_[item->data(0, kGroupRole).toInt()] = false; });
    if (QPushButton* add = Control<QPushButton>(1001))
        QObject::connect(add, &QPushButton::clicked, this, [this] { Add(); });
    if (QPushButton* remove = Control<QPushButton>(1002))
        QObject::connect(remove, &QPushButton::clicked, this, [this] { Remove(); });
    if (QPushButton* modify = Control<QPushButton>(1003))
        QObject::connect(modify, &QPushButton::clicked, this, [this] { Modify(); });
}

bool RecipientsPage::OnApply() {
    // Every page shares the one list; the summary page, always there, saves it.
    if (!Summary())
        return true;
    // Only a Saved result counts as success; every other one shows a message and returns false, so
    // the unsaved list is not reported as applied.
    switch (context_.session.recipients.Save(context_.session.targetRoot)) {
    case SaveResult::Saved:
        return true;
    case SaveResult::Incomplete:
        context_.Message(this, kMsgListIncomplete, 0);
        return false;
    default:
        context_.Message(this, kMsgTransferFailed, 0);
        return false;
    }
}

// Rebuilds the page from the shared list, which other pages may have changed since it was last
// shown. Before OnInitDialog there is no tree and the call does nothing.
void RecipientsPage::Refresh() {
    if (!list_)
        return;
    // Without the blocker, clear() and setCurrentItem() would fire the selection handler and
    // overwrite selection_ before the matching row is found, and the expand handlers would run
    // during the rebuild. Because signals are off, UpdateButtons has to be called by hand at the
    // end.
    QSignalBlocker block(list_);
    list_->clear();
    if (Summary())
        RefreshSummary();
    else
        RefreshList();
    UpdateButtons();
}

void RecipientsPage::RefreshList() {
    RecipientList& list = context_.session.recipients;
    unsigned first = kind_ == u"Logging" ? 1034 : title_;
    QTreeWidgetItem* chosen = nullptr;
    for (const ListRow& row : RowsOfListPage(list, kind_, first)) {
        auto* item = new QTreeWidgetItem(list_, {context_.Text(row.firstColumn), Q(row.address)});
        item->setIcon(0, KindIcon(context_.resources, row.image));
        item->setData(0, kRecipientRole,
                      QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&*row.recipient)));
        if (selection_ == &*row.recipient)
            chosen = item;
    }
    // When the remembered recipient has no row, the last row becomes current, whereas the summary
    // page falls back to its first. selection_ itself stays as it was, since signals are blocked.
    if (!chosen && list_->topLevelItemCount() > 0)
        chosen = list_->topLevelItem(list_->topLevelItemCount() - 1);
    if (chosen) {
        list_->setCurrentItem(chosen);
        list_->scrollToItem(chosen);
    }
}

void RecipientsPage::RefreshSummary() {
    QTreeWidgetItem* chosen = nullptr;
    for (const SummaryGroup& group : GroupForSummary(context_.session.recipients)) {
        auto* node = new QTreeWidgetItem(list_, {context_.Text(group.label)});
        node->setIcon(0, KindIcon(context_.resources, group.group));
        node->setData(0, kGroupRole, group.group);
        // A group that does not expand gets no child rows; its node carries the first recipient
        // itself, so selecting the node is enough for Modify.
        if (!group.expandable && !group.recipients.empty())
            node->setData(
                0, kRecipientRole,
                QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&*group.recipients.front())));
        for (Recipient r : group.recipients) {
            if (!group.expandable)
                break;
            auto* item = new QTreeWidgetItem(node, {Q(GetRecipientKey(*r, u"Recipient"))});
            item->setData(0, kRecipientRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&*r)));
            item->setData(0, kGroupRole, group.group);
            if (selection_ == &*r)
                chosen = item;
        }
        // A group seen for the first time gets false from the map and starts collapsed.
        node->setExpanded(expanded_[group.group]);
    }
    if (!chosen && list_->topLevelItemCount() > 0)
        chosen = list_->topLevelItem(0);
    if (chosen)
        list_->setCurrentItem(chosen);
}

// Looks the stored address up among the list's current texts instead of dereferencing it. No
// current item, or a group node without a recipient, gives end(), which callers must test before
// use.
Recipient RecipientsPage::Selected() {
    RecipientList& list = context_.session.recipients;
    QTreeWidgetItem* item = list_ ? list_->currentItem() : nullptr;
    if (!item)
        return list.end();
    auto address = reinterpret_cast<const std::u16string*>(item->data(0, kRecipientRole).value<quintptr>());
    for (Recipient r = list.begin(); r != list.end(); ++r)
        if (&*r == address)
            return r;
    return list.end();
}

void RecipientsPage::UpdateButtons() {
    bool selected = Selected() != context_.session.recipients.end();
    for (int id : {1002, 1003})
        if (QPushButton* button = Control<QPushButton>(id))
            button->setEnabled(selected);
}

void RecipientsPage::Add() {
    RecipientList& list = context_.session.recipients;
    if (EditRecipient(context_, this, kind_, list.end())) {
        // The new recipient is taken from the front of the list, so this relies on EditRecipient
        // adding it there.
        selection_ = &*list.begin();
        Changed();
    }
    Refresh();
}

void RecipientsPage::Remove() {
    RecipientList& list = context_.session.recipients;
    Recipient r = Selected();
    if (r == list.end() || context_.Message(this, 242, 243, MB_YESNO) != IDYES)
        return;
    // The neighbour to select must be found before Remove, while r is still in the list; end()
    // means nothing is left to remember.
    Recipient above = SelectionAfterRemove(list, r);
    selection_ = above == list.end() ? nullptr : &*above;
    list.Remove(r);
    Refresh();
    Changed();
}

void RecipientsPage::Modify() {
    RecipientList& list = context_.session.recipients;
    Recipient r = Selected();
    if (r == list.end())
        return;
    std::u16string type = GetRecipientKey(*r, u"Type");
    // Only the summary page jumps to another page: a recipient of type Program leads to template
    // 132. On a list page single is 0 and the dialog opens.
    if (unsigned single = Summary() ? SinglePageTemplate(KindGroup(type)) : 0) {
        for (int i = 0; i < Sheet()->PageCount(); ++i)
            if (Sheet()->Page(i)->TemplateId() == single)
                Sheet()->SetActivePage(i);
        return;
    }
    // The summary's selection handler leaves selection_ alone, so it is set here for Refresh to
    // find the same row after the dialog.
    if (Summary())
        selection_ = &*r;
    if (EditRecipient(context_, this, type, r))
        Changed();
    Refresh();
}

} // namespace alvcnfg
