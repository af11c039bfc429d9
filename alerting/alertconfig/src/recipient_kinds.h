// The device kinds of the recipient pages: summary groups, their labels, images and dialogs.
#pragma once
#include <string>
#include <vector>
#include "recipient_list.h"

namespace alvcnfg {

// 1 Forward, 2 Network Message, 3 E-Mail, 4 SNMP, 5 Printer, 6 Program, 7 Logging, 8 TermServ,
// 9 CentralizedAlert, 0 any other kind; also the image index of the kind.
int KindGroup(const std::u16string& type);
// The summary label string of a group (226 for other kinds).
unsigned GroupLabel(int group);
// Single-recipient kinds stand for their one recipient and show no expand button.
bool GroupIsSingle(int group);
// The recipient dialog's template (0: the kind has none) and caption string (0: the Type itself).
unsigned RecipientTemplate(const std::u16string& type);
unsigned RecipientCaption(const std::u16string& type);

struct SummaryGroup {
    int group;
    unsigned label;
    bool expandable;
    std::vector<Recipient> recipients;
};
// Groups in the order of their first recipient in the list.
std::vector<SummaryGroup> GroupForSummary(RecipientList& list);

// The rows of a list page: the recipients of its kind (case-sensitive) in list order.
struct ListRow {
    Recipient recipient;
    unsigned firstColumn; // the page title, string 1034 on the Logging page
    int image;
    std::u16string address;
};
std::vector<ListRow> RowsOfListPage(RecipientList& list, const std::u16string& kind, unsigned pageTitle);
// After removing recipient, the entry above it becomes the selection (end() when it was first).
Recipient SelectionAfterRemove(RecipientList& list, Recipient recipient);

} // namespace alvcnfg
