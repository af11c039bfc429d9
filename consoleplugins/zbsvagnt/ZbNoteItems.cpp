// Change-aware item writes.
#include "consoleplugins/zbsvagnt/ZbNoteItems.h"

#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"

#include <algorithm>

namespace zbitems {

namespace {

// The item calls take lengths as a 16-bit WORD, so a longer text is capped at 65535 instead of
// wrapping to a small length.
WORD Len(const std::string& text) {
    return static_cast<WORD>(text.size() > 0xFFFF ? 0xFFFF : text.size());
}

// Gives 0 when the item cannot be read, which matches none of the types the setters test for, so
// they go on to write. The length is filled in only on success.
WORD Type(NOTEHANDLE note, const std::string& name, DWORD* length = nullptr) {
    WORD type = 0;
    DWORD size = 0;
    if (NSFItemInfo(note, name.c_str(), Len(name), nullptr, &type, nullptr, &size) != NOERROR)
        return 0;
    if (length)
        *length = size;
    return type;
}

} // namespace

std::string Text(NOTEHANDLE note, const char* name) {
    DWORD length = 0;
    if (Type(note, name, &length) == 0)
        return {};
    // Sized from the stored length that Type reports, with a few zeroed bytes to spare.
    std::vector<char> buffer(length + 8, 0);
    WORD got =
        NSFItemGetText(note, name, buffer.data(), static_cast<WORD>(std::min<size_t>(buffer.size(), 0xFFFF)));
    return std::string(buffer.data(), got);
}

std::vector<std::string> List(NOTEHANDLE note, const char* name) {
    std::vector<std::string> entries;
    WORD count = NSFItemGetTextListEntries(note, name);
    for (WORD i = 0; i < count; ++i) {
        std::vector<char> entry(32768, 0);
        WORD got = NSFItemGetTextListEntry(note, name, i, entry.data(), static_cast<WORD>(entry.size()));
        entries.emplace_back(entry.data(), got);
    }
    return entries;
}

// The stored type is compared before the text, so an item of another type is rewritten even if it
// would read the same. A true result says a write was tried; status tells whether it worked.
bool SetText(NOTEHANDLE note, const std::string& name, const std::string& value, STATUS* status) {
    *status = NOERROR;
    if (Type(note, name) == TYPE_TEXT && Text(note, name.c_str()) == value)
        return false;
    // The result is ignored because the item may not exist yet.
    NSFItemDelete(note, name.c_str(), Len(name));
    *status = NSFItemSetText(note, name.c_str(), value.c_str(), Len(value));
    return true;
}

bool SetList(NOTEHANDLE note, const std::string& name, const std::vector<std::string>& entries,
             STATUS* status) {
    *status = NOERROR;
    // The comparison is by position, so the same entries in another order count as a change.
    if (Type(note, name) == TYPE_TEXT_LIST && List(note, name.c_str()) == entries)
        return false;
    NSFItemDelete(note, name.c_str(), Len(name));
    // The first entry creates the list and the later ones append to it, stopping at the first
    // error. With no entries the loop does nothing and the item stays deleted.
    for (size_t i = 0; i < entries.size() && *status == NOERROR; ++i)
        *status = i == 0
                      ? NSFItemCreateTextList(note, name.c_str(), entries[i].c_str(), Len(entries[i]))
                      : NSFItemAppendTextList(note, name.c_str(), entries[i].c_str(), Len(entries[i]), TRUE);
    return true;
}

bool SetNumber(NOTEHANDLE note, const std::string& name, double value, STATUS* status) {
    *status = NOERROR;
    double current = 0;
    if (Type(note, name) == TYPE_NUMBER && NSFItemGetNumber(note, name.c_str(), &current) && current == value)
        return false;
    NSFItemDelete(note, name.c_str(), Len(name));
    *status = NSFItemSetNumber(note, name.c_str(), &value);
    return true;
}

bool Delete(NOTEHANDLE note, const std::string& name) {
    // False also when there was no such item to delete, so a caller can tell that the note did not
    // change.
    return NSFItemDelete(note, name.c_str(), Len(name)) == NOERROR;
}

} // namespace zbitems
