// The search of a directory handle: one match per database file, with a summary of its title and
// its path, and the reading of a summary value.
#include "db_database.h"
#include "db_path.h"
#include "search_formula.h"
#include "search_scan.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfsearch.h"
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace notesrt::store {

namespace {

// This name is used twice: as the column read from the icon note and as the name of the title in
// the summary.
constexpr const char kTitleItem[] = "$TITLE";
constexpr const char kPathItem[] = "$Path";

// Database files of the directory in name order, depth first with recurse; "." names are passed over.
void ListDatabases(const std::string& dir, bool recurse, std::vector<std::string>* found) {
    // The names are collected and the directory closed before going deeper, so a deep tree does
    // not hold one open handle per level. A directory that can't be opened adds nothing and
    // reports no error.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    // readdir gives no fixed order; sorting makes the order of the matches repeatable. Bytes are
    // compared, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link is neither a directory nor a regular
        // file here and is passed over. With stat, a link to a parent directory would make the
        // recursion go round.
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (recurse) {
                ListDatabases(path, recurse, found);
            }
        } else if (S_ISREG(st.st_mode) && LooksLikeDatabase(path)) {
            found->push_back(path);
        }
    }
}

// The title is the $TITLE text of the database's icon note; empty without one.
std::string TitleOf(Database& db) {
    // A default Selection has no nodes and accepts each note; the class mask alone narrows the
    // scan to icon notes.
    Selection every;
    std::vector<Selected> icons;
    int64_t until = 0;
    std::lock_guard lock(db.Mutex());
    if (SelectNotes(db.Conn(), every, NOTE_CLASS_ICON, INT64_MIN, {kTitleItem}, &icons, &until) != NOERROR ||
        icons.empty()) {
        return {};
    }
    // One column was asked for, so each match has exactly one entry. An icon note without the item
    // gives an empty title.
    return icons.front().columns.front();
}

// The text gets no terminator; its end follows from the ValueLength of its ITEM.
void AppendText(std::string* buffer, const std::string& text) {
    const WORD type = TYPE_TEXT;
    buffer->append(reinterpret_cast<const char*>(&type), sizeof type);
    buffer->append(text);
}

// ITEM_TABLE, the ITEMs, then each name and value (a type word and the text).
std::string Summary(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string names;
    ITEM_TABLE table{0, static_cast<WORD>(items.size())};
    std::string heads, bodies;
    for (const auto& [name, text] : items) {
        std::string value;
        AppendText(&value, text);
        // ValueLength includes the type word: the title "Mail" gives a NameLength of 6 for
        // "$TITLE" and a ValueLength of 2 + 4 = 6.
        ITEM item{static_cast<WORD>(name.size()), static_cast<WORD>(value.size())};
        heads.append(reinterpret_cast<const char*>(&item), sizeof item);
        bodies += name + value;
    }
    // Length covers the table head, the ITEMs and the bodies. NSFGetSummaryValue uses it as the
    // bound for its reads.
    table.Length = static_cast<WORD>(sizeof table + heads.size() + bodies.size());
    std::string out(reinterpret_cast<const char*>(&table), sizeof table);
    return out + heads + bodies;
}

// The results stand in the order of the conditions, because the condition nodes refer to them by
// index.
bool Matches(const Selection& selection, const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<bool> results;
    for (const Condition& c : selection.conditions) {
        const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) {
            return strcasecmp(item.first.c_str(), c.name.c_str()) == 0;
        });
        // A missing item counts as empty text: it fails @IsAvailable, equals "" and differs from
        // other texts. Evaluation::Matches applies the same rule to notes.
        results.push_back(it == items.end() ? !c.presence && c.value.empty()
                                            : c.presence || it->second == c.value);
    }
    return selection.Evaluate(results);
}

} // namespace

STATUS SearchDirectory(Database& dir, const Selection& selection, WORD searchFlags, WORD fileTypes,
                       NSFSEARCHPROC routine, void* parameter) {
    std::vector<std::string> paths;
    ListDatabases(dir.Path(), (fileTypes & FILE_RECURSE) != 0, &paths);
    for (const std::string& path : paths) {
        std::shared_ptr<Database> db;
        if (Database::Open(path, &db) != NOERROR) {
            continue; // a file that only looks like one
        }
        const std::vector<std::pair<std::string, std::string>> items = {{kTitleItem, TitleOf(*db)},
                                                                        {kPathItem, CanonicalDbPath(path)}};
        if (!Matches(selection, items)) {
            continue;
        }
        std::string summary = Summary(items);
        SEARCH_MATCH match{};
        match.ID.File = db->Header().dbId;
        match.NoteClass = NOTE_CLASS_DOCUMENT;
        match.SERetFlags = SE_FMATCH;
        match.SummaryLength = static_cast<WORD>(summary.size());
        // The summary lives in a local string, so the pointer is good only during the callback; a
        // callback that wants to keep it must copy it.
        ITEM_TABLE* pSummary =
            (searchFlags & SEARCH_SUMMARY) != 0 ? reinterpret_cast<ITEM_TABLE*>(summary.data()) : nullptr;
        if (STATUS status = routine(parameter, &match, pSummary); status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

} // namespace notesrt::store

BOOL NSFGetSummaryValue(const void* summaryBuffer, const char* name, char* retValue, WORD valueBufferLength) {
    if (summaryBuffer == nullptr || name == nullptr || retValue == nullptr || valueBufferLength == 0) {
        return FALSE;
    }
    // Two cursors run through the buffer: heads over the ITEM array and body over the names and
    // values behind it. Names and values are packed without padding, so structures and words are
    // copied out with memcpy and not read in place.
    const auto* p = static_cast<const char*>(summaryBuffer);
    ITEM_TABLE table;
    std::memcpy(&table, p, sizeof table);
    size_t heads = sizeof table;
    size_t body = heads + size_t{table.Items} * sizeof(ITEM);
    // The whole ITEM array must lie within Length before an entry of it is read.
    if (body > table.Length) {
        return FALSE;
    }
    for (WORD i = 0; i < table.Items; ++i, heads += sizeof(ITEM)) {
        ITEM item;
        std::memcpy(&item, p + heads, sizeof item);
        // The sum is made in size_t, so two large WORD lengths can't wrap past this check.
        if (body + item.NameLength + item.ValueLength > table.Length) {
            return FALSE;
        }
        const std::string itemName(p + body, item.NameLength);
        const char* value = p + body + item.NameLength;
        // The body cursor moves on before the name is compared; otherwise the continue below would
        // leave the next item reading at the wrong place.
        body += size_t{item.NameLength} + item.ValueLength;
        WORD type = 0;
        if (item.ValueLength < sizeof type || strcasecmp(itemName.c_str(), name) != 0) {
            continue;
        }
        std::memcpy(&type, value, sizeof type);
        // The first item of the name decides: if it is not text, the search ends without looking
        // for a later one.
        if (type != TYPE_TEXT) {
            return FALSE;
        }
        // Long text is cut to leave room for the terminator: "Journal" in a buffer of 5 comes back
        // as "Jour". Neither subtraction can go below zero, as a value shorter than its type word
        // and a zero buffer length were turned away above.
        const size_t length = std::min<size_t>(item.ValueLength - sizeof type, valueBufferLength - 1u);
        std::memcpy(retValue, value + sizeof type, length);
        retValue[length] = '\0';
        return TRUE;
    }
    return FALSE;
}
