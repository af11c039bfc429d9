// Lookup of recipients' mail files among the Person documents of names.nsf.
#include "mail_directory.h"

#include "notesrt/names.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace nrouter {
namespace {

// Builds a map from names to mail file paths and answers lookups from it. Load empties the map,
// searches names.nsf for the selected documents and passes the notes it can open to AddPerson,
// which files the path under the full names and common names it finds. NameKey shapes both the
// stored keys and the names asked for, so different spellings of one person meet. MailFileOf finds
// nothing until a Load has succeeded.
constexpr const char* kPersonSelection = "SELECT Form = \"Person\"";

// Gathers IDs during the search, so that Load opens the notes after it has ended. Entries without
// SE_FMATCH did not match the formula and are passed over.
STATUS CollectId(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
    if ((match->SERetFlags & SE_FMATCH) != 0) {
        static_cast<std::vector<NOTEID>*>(parameter)->push_back(match->ID.NoteID);
    }
    return NOERROR;
}

std::string Lower(std::string text) {
    // The unsigned char keeps bytes above 127 in the range std::tolower accepts.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Closes a database on every way out.
class Database {
  public:
    STATUS Open(const char* path) { return NSFDbOpen(path, &handle_); }
    ~Database() {
        if (handle_ != NULLHANDLE) {
            NSFDbClose(handle_);
        }
    }
    DBHANDLE get() const { return handle_; }

  private:
    DBHANDLE handle_ = NULLHANDLE;
};

} // namespace

std::string NameKey(std::string_view name) {
    // Without an '@', find gives npos and substr keeps the whole name. "Ann Able/Org1@OrgDomain"
    // and "CN=Ann Able/O=Org1" both end as "ann able/org1".
    name = Trim(name.substr(0, name.find('@')));
    std::string text(name);
    char abbreviated[MAXUSERNAME + 1] = {};
    if (DNAbbreviate(0, nullptr, text.c_str(), abbreviated, sizeof abbreviated, nullptr) == NOERROR) {
        text = abbreviated;
    }
    return Lower(text);
}

STATUS MailDirectory::Load() {
    mailFiles_.clear();
    Database names;
    if (STATUS status = names.Open("names.nsf"); status != NOERROR) {
        return status;
    }
    FORMULAHANDLE formula = NULLHANDLE;
    if (STATUS status =
            NSFFormulaCompile(nullptr, 0, kPersonSelection, static_cast<WORD>(strlen(kPersonSelection)),
                              &formula, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        status != NOERROR) {
        return status;
    }
    std::vector<NOTEID> people;
    STATUS status = NSFSearch(names.get(), formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId,
                              &people, nullptr);
    // Freed before the status is looked at, so a failed search releases it too.
    OSMemFree(formula);
    if (status != NOERROR) {
        return status;
    }
    for (NOTEID id : people) {
        NOTEHANDLE person = NULLHANDLE;
        // A note that cannot be opened is skipped, and the load still succeeds.
        if (NSFNoteOpen(names.get(), id, 0, &person) == NOERROR) {
            AddPerson(person);
            NSFNoteClose(person);
        }
    }
    return NOERROR;
}

void MailDirectory::AddPerson(NOTEHANDLE person) {
    char mailFile[MAXPATH] = {};
    if (NSFItemGetText(person, "MailFile", mailFile, sizeof mailFile) == 0) {
        return;
    }
    std::string path(Trim(mailFile));
    // The directory names a mail file as the client does, often without its extension.
    size_t slash = path.find_last_of("/\\");
    // The dot is sought from the last slash on, so one in a folder name does not count:
    // "mail.d/aable" becomes "mail.d/aable.nsf".
    if (path.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) {
        path += ".nsf";
    }
    WORD entries = NSFItemGetTextListEntries(person, "FullName");
    for (WORD i = 0; i < entries; ++i) {
        char name[MAXUSERNAME + 1] = {};
        NSFItemGetTextListEntry(person, "FullName", i, name, sizeof name);
        std::string key = NameKey(name);
        if (key.empty()) {
            continue;
        }
        // try_emplace keeps an existing entry, so of two people with one key the first one read
        // keeps it.
        mailFiles_.try_emplace(key, path);
        // The common name alone reaches the person too, unless another person has it as a full name.
        if (size_t part = key.find('/'); part != std::string::npos) {
            mailFiles_.try_emplace(key.substr(0, part), path);
        }
    }
}

std::optional<std::string> MailDirectory::MailFileOf(std::string_view recipient) const {
    auto it = mailFiles_.find(NameKey(recipient));
    if (it == mailFiles_.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace nrouter
