// The journal's lines: "message <n> accepted|refused <reason>", then tab-separated lines of the
// device, the priority, each field, the text and each delivery, then "end".  Backslashes, line
// ends and tabs inside values are written as \\, \n, \r and \t.
#include "alvsrvc/journal.h"

#include "pltext/fields.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace alvsrvc {
namespace {

using pltext::EscapeField;
using pltext::UnescapeField;

// Cuts at the raw tabs first and unescapes each part afterwards, so a tab inside a value, written
// as \t, never splits it. The result has at least one part, even for an empty line, which is why
// ReadJournal may look at parts[0] unchecked.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // On the last part tab is npos, and the huge count that results makes substr take the rest
        // of the line.
        parts.push_back(UnescapeField(line.substr(start, tab - start)));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

} // namespace

// The first match wins when a name occurs twice, as SEVERITY can. A missing name and an empty
// value both give an empty string.
std::string JournalEntry::Field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

std::string JournalPath(const std::string& root) {
    return root + "/alvsrvc/journal.txt";
}

bool AppendJournal(const std::string& root, const JournalEntry& entry) {
    // The whole entry is built in memory so that it goes out in a single write to a file opened
    // for appending.
    std::ostringstream out;
    out << "message\t" << entry.number << '\t' << (entry.accepted ? "accepted" : "refused");
    if (!entry.accepted)
        out << '\t' << EscapeField(entry.reason);
    out << '\n';
    // A refused message has only its "message" and "end" lines.
    if (entry.accepted) {
        out << "device\t" << EscapeField(entry.device) << "\npriority\t" << entry.priority << '\n';
        for (const auto& [name, value] : entry.fields)
            out << "field\t" << EscapeField(name) << '\t' << EscapeField(value) << '\n';
        out << "text\t" << EscapeField(entry.text) << '\n';
        for (const Delivery& d : entry.deliveries)
            out << "deliver\t" << EscapeField(d.type) << '\t' << EscapeField(d.recipient) << '\t'
                << EscapeField(d.outcome) << '\n';
    }
    out << "end\n";
    ::mkdir((root + "/alvsrvc").c_str(), 0700);
    // The result of mkdir is not looked at: the folder usually exists already, and if it could not
    // be made, this open fails and reports it.
    int fd = ::open(JournalPath(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string text = out.str();
    ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
    // A short write counts as a failure, just like the -1 of an error.
    return written == static_cast<ssize_t>(text.size());
}

// Without a journal file the stream yields no lines and the result is empty. An entry counts only
// once its "end" line is read, so one cut off at the end of the file is left out.
std::vector<JournalEntry> ReadJournal(const std::string& root) {
    std::vector<JournalEntry> entries;
    std::ifstream in(JournalPath(root));
    std::string line;
    JournalEntry entry;
    bool open = false;
    while (std::getline(in, line)) {
        std::vector<std::string> parts = Split(line);
        const std::string& kind = parts[0];
        if (kind == "message" && parts.size() >= 3) {
            // Starting afresh here also drops an earlier entry that never reached its "end".
            entry = JournalEntry{};
            entry.number = std::strtol(parts[1].c_str(), nullptr, 10);
            entry.accepted = parts[2] == "accepted";
            entry.reason = parts.size() > 3 ? parts[3] : "";
            open = true;
        } else if (!open) {
            // Lines outside an entry are skipped until the next "message" line.
            continue;
        } else if (kind == "device" && parts.size() == 2) {
            entry.device = parts[1];
        } else if (kind == "priority" && parts.size() == 2) {
            entry.priority = std::atoi(parts[1].c_str());
        } else if (kind == "field" && parts.size() == 3) {
            entry.fields.emplace_back(parts[1], parts[2]);
        } else if (kind == "text" && parts.size() == 2) {
            entry.text = parts[1];
        } else if (kind == "deliver" && parts.size() == 4) {
            entry.deliveries.push_back({parts[1], parts[2], parts[3]});
        } else if (kind == "end") {
            // The moved-from entry is not touched again before a "message" line resets it, because
            // open goes false.
            entries.push_back(std::move(entry));
            open = false;
        }
    }
    return entries;
}

} // namespace alvsrvc
