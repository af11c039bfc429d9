// The address book: the people and groups of the instance's directory, names.nsf.
#include "winmapi/mapi.h"

#include "notesrt/names.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace winmapi {
namespace {

// One person or group of the directory. The canonical and display names come from the first name
// in its list, the keys from all of them, so typing an alias finds the entry but yields its first
// name.
struct DirectoryEntry {
    std::string canonical;         // what the router delivers to
    std::string display;           // abbreviated
    std::vector<std::string> keys; // every name in lower case, abbreviated
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces and tabs only. Text made of nothing else becomes an empty string, which the
// callers take as "no name".
std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Shortens CN=Ann Lee/O=Org to Ann Lee/Org. A name the conversion refuses comes back unchanged, so
// it can still be matched as it was typed or stored.
std::string Abbreviated(const std::string& name) {
    char out[MAXUSERNAME + 1] = {};
    return DNAbbreviate(0, nullptr, name.c_str(), out, sizeof out, nullptr) == NOERROR ? out : name;
}

std::string Canonical(const std::string& name) {
    char out[MAXUSERNAME + 1] = {};
    return DNCanonicalize(0, nullptr, name.c_str(), out, sizeof out, nullptr) == NOERROR ? out : name;
}

// Callback for NSFSearch in ReadDirectory; the parameter must point to a vector of NOTEID. The
// search can report notes the formula did not select, hence the test of the match flag. Returning
// NOERROR lets the search go on.
STATUS CollectId(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
    if ((match->SERetFlags & SE_FMATCH) != 0)
        static_cast<std::vector<NOTEID>*>(parameter)->push_back(match->ID.NoteID);
    return NOERROR;
}

// The buffer is cleared for each entry, so one that yields no text ends up as an empty name and is
// dropped.
std::vector<std::string> TextList(NOTEHANDLE note, const char* item) {
    std::vector<std::string> list;
    WORD entries = NSFItemGetTextListEntries(note, item);
    for (WORD i = 0; i < entries; ++i) {
        char text[MAXUSERNAME + 1] = {};
        NSFItemGetTextListEntry(note, item, i, text, sizeof text);
        if (std::string name = Trimmed(text); !name.empty())
            list.push_back(name);
    }
    return list;
}

// Persons by FullName, groups by ListName; nothing when the directory does not open.
std::vector<DirectoryEntry> ReadDirectory() {
    std::vector<DirectoryEntry> entries;
    DBHANDLE names = NULLHANDLE;
    if (NSFDbOpen("names.nsf", &names) != NOERROR)
        return entries;
    static constexpr char kSelection[] = "SELECT Form = \"Person\" | Form = \"Group\"";
    FORMULAHANDLE formula = NULLHANDLE;
    std::vector<NOTEID> ids;
    // The length passed leaves out the terminating null. When the formula does not compile there
    // is nothing to free, the id list stays empty and so does the result.
    if (NSFFormulaCompile(nullptr, 0, kSelection, sizeof kSelection - 1, &formula, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr) == NOERROR) {
        NSFSearch(names, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId, &ids, nullptr);
        OSMemFree(formula);
    }
    for (NOTEID id : ids) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(names, id, 0, &note) != NOERROR)
            continue;
        // A note without FullName is read as a group; one that has neither item is skipped. The
        // names are copied into strings, so the note can be closed before they are used.
        std::vector<std::string> list = TextList(note, "FullName");
        if (list.empty())
            list = TextList(note, "ListName");
        NSFNoteClose(note);
        if (list.empty())
            continue;
        DirectoryEntry entry{Canonical(list.front()), Abbreviated(list.front()), {}};
        for (const std::string& name : list)
            entry.keys.push_back(Lower(Abbreviated(name)));
        entries.push_back(std::move(entry));
    }
    NSFDbClose(names);
    return entries;
}

// Expects the typed text in lower case and abbreviated, like the keys. It matches a whole key or
// the part before its first slash: "ann lee/org" is matched by "ann lee/org" and by "ann lee". A
// key without a slash is compared whole.
bool Exact(const DirectoryEntry& entry, const std::string& typed) {
    for (const std::string& key : entry.keys) {
        if (key == typed || key.substr(0, key.find('/')) == typed)
            return true;
    }
    return false;
}

// The typed text begins one of the words of a name.
bool Partial(const DirectoryEntry& entry, const std::string& typed) {
    for (const std::string& key : entry.keys) {
        for (size_t at = 0; at < key.size(); ++at) {
            // Words begin at the start of the key and after a space or slash. In "ann lee/org" the
            // text "le" matches at position 4, while "ee" does not match at all.
            bool wordStart = at == 0 || key[at - 1] == ' ' || key[at - 1] == '/';
            if (wordStart && key.compare(at, typed.size(), typed) == 0)
                return true;
        }
    }
    return false;
}

// The entry id is simply the bytes of the canonical name.
PropRow Resolved(const DirectoryEntry& entry) {
    return {{PR_DISPLAY_NAME, entry.display},
            {PR_ADDRTYPE, std::string("NOTES")},
            {PR_EMAIL_ADDRESS, entry.canonical},
            {PR_ENTRYID, Bytes(entry.canonical.begin(), entry.canonical.end())}};
}

} // namespace

// Reads the directory once per call, then replaces the rows one after another. On an error the
// rows before the failing one are already resolved and the rest are untouched. A directory that
// does not open counts as empty, so the first name typed gives MAPI_E_NOT_FOUND.
HRESULT AddrBook::ResolveName(ULONG_PTR, ULONG flags, const char*, AdrList* entries) {
    if (entries == nullptr)
        return MAPI_E_INVALID_PARAMETER;
    const std::vector<DirectoryEntry> directory = ReadDirectory();
    for (PropRow& row : *entries) {
        std::string typed = Trimmed(PropText(row, PR_DISPLAY_NAME));
        if (typed.empty())
            return MAPI_E_INVALID_PARAMETER;
        // Anything from the first @ on is cut off: "Ann Lee@Org" is looked up as "ann lee". The
        // text then goes through the same shortening and lower-casing as the keys, without which
        // the comparisons would miss.
        const std::string key = Lower(Abbreviated(typed.substr(0, typed.find('@'))));
        // These point into the directory vector, which must not change while they are in use.
        std::vector<const DirectoryEntry*> found;
        for (const DirectoryEntry& entry : directory) {
            if (Exact(entry, key))
                found.push_back(&entry);
        }
        // Partial matches are looked for only when no exact one exists, so a full name that also
        // begins a longer one is not ambiguous.
        if (found.empty()) {
            for (const DirectoryEntry& entry : directory) {
                if (Partial(entry, key))
                    found.push_back(&entry);
            }
        }
        if (found.empty())
            return MAPI_E_NOT_FOUND;
        size_t pick = 0;
        // Several exact matches, such as two people with the same common name, are put to the
        // chooser as well.
        if (found.size() > 1) {
            if ((flags & MAPI_DIALOG) == 0 || !chooser_)
                return MAPI_E_AMBIGUOUS_RECIP;
            std::vector<std::string> names;
            for (const DirectoryEntry* entry : found)
                names.push_back(entry->display);
            int chosen = chooser_(typed, names);
            // An index outside the list is treated like a cancel; the negative test comes first
            // because the cast would turn -1 into a huge number.
            if (chosen < 0 || static_cast<size_t>(chosen) >= found.size())
                return MAPI_E_USER_CANCEL;
            pick = static_cast<size_t>(chosen);
        }
        // The whole row is replaced, so a property set before the call, such as PR_RECIPIENT_TYPE,
        // is gone and has to be set afterwards.
        row = Resolved(*found[pick]);
    }
    return S_OK;
}

} // namespace winmapi
