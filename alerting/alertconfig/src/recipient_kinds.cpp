// The kind tables of the recipient pages.
#include "recipient_kinds.h"
#include "recipient_text.h"

namespace alvcnfg {
namespace {

// Describes the recipient kinds in one table and derives the summary groups and list rows from it.
// A recipient's Type is looked up to get a group number, and that number is the index for the
// label, dialog and caption. The summary and the rows hold iterators into the recipient list, not
// copies, so they must be rebuilt once a recipient they refer to is removed.
struct Kind {
    const char16_t* type;
    unsigned label;
    unsigned dialogTemplate;
    unsigned caption;
};
// Indexed by group; group 0 is every kind not listed.
const Kind kKinds[] = {
    {nullptr, 226, 0, 0},
    {u"Forward", 146, 107, 146},
    {u"Network Message", 162, 106, 162},
    {u"E-Mail", 177, 104, 177},
    {u"SNMP", 225, 0, 0},
    {u"Printer", 209, 109, 209},
    {u"Program", 107, 0, 107},
    {u"Logging", 109, 133, 109},
    {u"TermServ", 114, 0, 0},
    {u"CentralizedAlert", 1040, 0, 1040},
};

} // namespace

int KindGroup(const std::u16string& type) {
    // Starts at 1 because entry 0 has a null type, which must not be compared. The bound 10 is the
    // table's length and has to grow with it. The comparison is case-sensitive.
    for (int group = 1; group < 10; ++group)
        if (type == kKinds[group].type)
            return group;
    return 0;
}

unsigned GroupLabel(int group) {
    // Takes a number from outside, so an index beyond the table gives the label of group 0.
    return group >= 0 && group < 10 ? kKinds[group].label : kKinds[0].label;
}

bool GroupIsSingle(int group) {
    // SNMP, Program, TermServ and CentralizedAlert by their table index; reordering the table
    // means changing these numbers.
    return group == 4 || group == 6 || group == 8 || group == 9;
}

unsigned RecipientTemplate(const std::u16string& type) {
    // KindGroup returns 0 to 9, so the index needs no range check.
    return kKinds[KindGroup(type)].dialogTemplate;
}

unsigned RecipientCaption(const std::u16string& type) {
    return kKinds[KindGroup(type)].caption;
}

// Types in the order E-Mail, Printer, E-Mail give two groups: E-Mail with two recipients, then
// Printer with one.
std::vector<SummaryGroup> GroupForSummary(RecipientList& list) {
    std::vector<SummaryGroup> groups;
    for (Recipient it = list.begin(); it != list.end(); ++it) {
        int group = KindGroup(GetRecipientKey(*it, u"Type"));
        SummaryGroup* found = nullptr;
        for (SummaryGroup& g : groups)
            if (g.group == group)
                found = &g;
        if (!found) {
            groups.push_back({group, GroupLabel(group), !GroupIsSingle(group), {}});
            // Taken after push_back, which may move the groups and invalidate earlier pointers;
            // found is looked up anew for each recipient.
            found = &groups.back();
        }
        found->recipients.push_back(it);
    }
    return groups;
}

std::vector<ListRow> RowsOfListPage(RecipientList& list, const std::u16string& kind, unsigned pageTitle) {
    std::vector<ListRow> rows;
    unsigned first = kind == u"Logging" ? 1034 : pageTitle;
    for (Recipient it = list.begin(); it != list.end(); ++it)
        if (GetRecipientKey(*it, u"Type") == kind)
            rows.push_back({it, first, KindGroup(kind), GetRecipientKey(*it, u"Recipient")});
    return rows;
}

Recipient SelectionAfterRemove(RecipientList& list, Recipient recipient) {
    // Call it while recipient is still in the list, since an erased iterator has no predecessor.
    // In A, B, C, removing B selects A; the first entry has none before it and gives end().
    return recipient == list.begin() || recipient == list.end() ? list.end() : std::prev(recipient);
}

} // namespace alvcnfg
