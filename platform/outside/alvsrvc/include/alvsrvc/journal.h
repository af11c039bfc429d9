// The alerting service's journal: one entry per message it received, with what became of it, kept
// in <root>/alvsrvc/journal.txt so that tests and the demo read what the service got and did.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace alvsrvc {

struct Delivery {
    std::string type;      // the recipient's Type
    std::string recipient; // its Recipient
    std::string outcome;   // "delivered", "failed: ..." or "not deliverable here"
};

struct JournalEntry {
    long number = 0;
    bool accepted = false;
    std::string reason; // why a message was refused
    std::string device;
    int priority = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string text;
    std::vector<Delivery> deliveries;

    std::string Field(const std::string& name) const;
};

// The journal file of a Windows-side root.
std::string JournalPath(const std::string& root);
// Appends the entry (one write, so a reader never sees half of it); false when it could not.
bool AppendJournal(const std::string& root, const JournalEntry& entry);
// Every whole entry of the journal, oldest first.
std::vector<JournalEntry> ReadJournal(const std::string& root);

} // namespace alvsrvc
