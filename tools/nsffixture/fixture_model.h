// What a fixture file describes: databases, their notes and the notes' items, checked and ready to write.
#pragma once
#include "fixture_json.h"
#include "notesrt/nsfdata.h"
#include <string>
#include <vector>

namespace nsffixture {

enum class ItemKind {
    Text,
    TextList,
    Number,
    NumberList,
    Time,
    TimeList,
    RichText,
    Attachment,
    MimePart,
    Rfc822Text,
    Fields,  // a form's $Body: one field record per field
    Formula, // formula text stored in compiled form
    Records, // rich text of chosen records: text, file hotspots, buttons, actions, OLE objects
    Ole      // an OLE object: its storage attachment and "$OLEOBJINFO"; the item's name is its field
};

// A record of a "records" rich-text value.
struct RecordSpec {
    enum class Kind { Text, FileHotspot, Button, Action, Ole };
    Kind kind = Kind::Text;
    std::string text;               // Text: the run; FileHotspot: the stored name; Action: the title
    std::string shown;              // FileHotspot: the name the reader sees ("" the stored one)
    std::string code;               // Button, Action: formula text (stored compiled) or LotusScript
    bool script = false;            // Button, Action: code is LotusScript
    std::vector<RecordSpec> inside; // FileHotspot: records between its begin and its end
};

struct FieldSpec {
    std::string name;
    bool shared = false;
    WORD dataType = 0;          // 0: the record carries no data type
    std::string defaultFormula; // the field's default-value formula, empty for none
};

struct DocLink {
    DBID replica{};
    UNID view{};
    UNID note{};
    std::string comment;
};

struct ItemSpec {
    std::string name;
    ItemKind kind = ItemKind::Text;
    bool summary = true;
    std::vector<std::string> texts; // text, text list, rich-text paragraphs, RFC822 body, formula (one)
    std::vector<double> numbers;
    std::vector<TIMEDATE> times;
    std::vector<TIMEDATE_PAIR> ranges;
    std::vector<std::pair<double, double>> numberRanges; // number list: its range pairs
    DWORD font = 0x0A040004;                             // rich text
    std::string style;                                   // rich text: a named style ("" none)
    std::vector<DocLink> links;                          // rich text, after the paragraphs
    std::string file;     // attachment: the file's path, resolved against the fixture's directory
    std::string attachAs; // attachment: the name stored ("" the file's own)
    WORD compression = 0; // attachment: COMPRESS_NONE to COMPRESS_HUFF_LZ1
    BYTE partType = 2;    // MIME part
    DWORD partFlags = 0;
    std::string boundary, headers, body;
    std::string bodyAttachment;      // MIME part: the body lies in the attachment of this name, as carried
    bool readers = false;            // text, text list: a readers item
    std::vector<FieldSpec> fields;   // form body
    std::vector<RecordSpec> records; // "records" rich text
    std::string oleObject, oleDescription; // OLE object: its name (the file is in `file`) and description
    BYTE oleClass[16] = {};
    DWORD oleDisplayFormat = 0, oleFlags = 0;
};

struct NoteSpec {
    WORD noteClass = NOTE_CLASS_DOCUMENT;
    bool hasUnid = false;
    UNID unid{};
    bool hasParent = false; // a response: "$REF" names the parent's UNID
    UNID parent{};
    std::vector<std::string> sealFor; // sealed for these recipients after its items are written
    std::string signWith;             // then signed with this ID file ("" not signed)
    bool deleted = false;             // saved, then replaced by a deletion stub
    std::vector<ItemSpec> items;
};

// An ID file made before the databases are written; its public keys go into the Directory as soon as
// names.nsf exists.
struct IdSpec {
    std::string file; // relative to the data directory
    std::string name;
    bool publish = true;
};

struct DatabaseSpec {
    std::string path; // relative to the data directory
    std::vector<NoteSpec> notes;
    DWORD quotaKB = 0; // the size limit, "quotaKB" (0: none)
};

struct Fixture {
    std::vector<IdSpec> ids;
    std::vector<DatabaseSpec> databases;
};

// Reads a fixture from JSON; baseDir is the directory that attachment files are relative to.  On
// failure false with a message naming the place in the file.
bool ParseFixture(std::string_view json, const std::string& baseDir, Fixture* fixture, std::string* error);

// A path inside its base: relative, without "." or ".." components, not empty.
bool IsContainedPath(std::string_view path);

} // namespace nsffixture
