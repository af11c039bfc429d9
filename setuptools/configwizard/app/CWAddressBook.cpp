// Reading the people and groups of names.nsf.
#include "CWAddressBook.h"

#include "update/CDocumentSearch.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostrans.h"

#include <cstdlib>
#include <strings.h>

namespace {

std::string Native(const char* lmbcs, WORD wLength) {
    // Holds up to 511 translated bytes. When the translation yields nothing, the untranslated
    // bytes are returned, so a name is not lost.
    char native[512] = {};
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, wLength, native, sizeof native - 1);
    return n ? std::string(native, n) : std::string(lmbcs, wLength);
}

bool Listed(const std::vector<CWAddressEntry>& entries, const std::string& name) {
    for (const CWAddressEntry& e : entries)
        if (strcasecmp(e.displayName.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// The first entry with a display name wins, ignoring case. As people are read before groups, a
// group named like a person is left out.
void Add(std::vector<CWAddressEntry>& entries, CWAddressEntry entry) {
    if (!Listed(entries, entry.displayName))
        entries.push_back(std::move(entry));
}

bool ReadPerson(NOTEHANDLE hNote, CWAddressEntry& entry) {
    char display[257] = {}, full[257] = {};
    // The second value of FullName is the name shown and the first the full name; a person with
    // fewer than two values is skipped.
    WORD wDisplay = NSFItemGetTextListEntry(hNote, "FullName", 1, display, 256);
    if (wDisplay == 0)
        return false;
    WORD wFull = NSFItemGetTextListEntry(hNote, "FullName", 0, full, 256);
    entry = {Native(full, wFull), Native(display, wDisplay), CW_ADDR_PERSON};
    return true;
}

bool ReadGroup(NOTEHANDLE hNote, CWAddressEntry& entry) {
    char type[53] = {};
    int nImage = CW_ADDR_GROUP;
    // A missing or empty type keeps the plain group. atoi gives 0 for text that is no number,
    // which is a plain group too; any number not listed, such as 3, rejects the note.
    if (NSFItemGetText(hNote, "GroupType", type, 52) > 0) {
        switch (std::atoi(type)) {
        case 0:
            nImage = CW_ADDR_GROUP;
            break;
        case 1:
            nImage = CW_ADDR_MAIL_GROUP;
            break;
        case 2:
            nImage = CW_ADDR_ACL_GROUP;
            break;
        case 4:
            nImage = CW_ADDR_SERVER_GROUP;
            break;
        default:
            return false;
        }
    }
    char name[257] = {};
    WORD wName = NSFItemGetText(hNote, "ListName", name, 256);
    if (wName == 0)
        return false;
    const std::string native = Native(name, wName);
    entry = {native, native, nImage};
    return true;
}

// Runs one form of one view through a reader that fills an entry or refuses the note. Nothing is
// added when the search finds no match.
template <class Read>
void ReadView(DBHANDLE hDb, const char* pszView, const char* pszForm, Read read,
              std::vector<CWAddressEntry>& entries) {
    CDocumentSearch search(hDb);
    search.SetView(1, pszView);
    if (!search.FindByFieldValue("Form", pszForm, false))
        return;
    NOTEID id = 0;
    // Begins at -1 and hands each returned position back to Scan until -2 ends the walk.
    for (int at = search.Scan(-1, &id, false); at != -2; at = search.Scan(at, &id, false)) {
        NOTEHANDLE hNote = NULLHANDLE;
        // A note that cannot be opened is skipped, so it does not end the list.
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            continue;
        CWAddressEntry entry;
        if (read(hNote, entry))
            Add(entries, std::move(entry));
        // Reached for refused notes as well, so each opened handle is closed.
        NSFNoteClose(hNote);
    }
}

} // namespace

std::vector<CWAddressEntry> CW_ReadAddressBook(DBHANDLE hDb) {
    std::vector<CWAddressEntry> entries;
    ReadView(hDb, "People", "Person", ReadPerson, entries);
    ReadView(hDb, "Groups", "Group", ReadGroup, entries);
    return entries;
}

unsigned CW_AddressIcon(int nImage) {
    static const unsigned kIcons[] = {140, 138, 136, 137, 139};
    // An image number outside the table gets 136, the same icon as number 2.
    return nImage >= 0 && nImage < 5 ? kIcons[nImage] : 136;
}
