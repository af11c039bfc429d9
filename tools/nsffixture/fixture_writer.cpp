// The fixture writer: each item kind in the value layout the store and the suite read.
#include "fixture_writer.h"
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/kfm.h"
#include "notesrt/notesrt.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include <algorithm>
#include <fstream>
#include <sstream>

namespace nsffixture {

namespace {

// The message text comes from the string resource, and the hex code follows it. The buffer starts
// zeroed, so if nothing is loaded the result is still a valid string holding just the code.
std::string StatusText(STATUS status) {
    char text[256] = {};
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    char code[16];
    std::snprintf(code, sizeof code, " (0x%04X)", ERR(status));
    return text + std::string(code);
}

// Appends the value's bytes exactly as they lie in memory, with no conversion to the on-disk form,
// so T must be trivially copyable and free of padding. Structures that need the canonical layout
// go through the three-argument PutRecord instead.
template <typename T> void Put(std::string* out, const T& value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// ODSWriteMemory converts the record to its on-disk form and moves p past what it wrote, which is
// why the string is appended and not p. Exactly sizeof(Record) bytes go out, and callers count the
// same sizeof(Record) in their header lengths, so the two must stay in step.
template <typename Record> void PutRecord(std::string* out, WORD type, const Record& record) {
    std::string bytes(sizeof(Record), '\0');
    void* p = bytes.data();
    ODSWriteMemory(&p, type, &record, 1);
    out->append(bytes);
}

// The payload holds the value without its type word, since the type travels as a separate
// argument. The item kinds written through the compound text, attachment or OLE calls bypass this
// function, so the summary and readers flags have no effect on them.
STATUS AppendValue(NOTEHANDLE note, const ItemSpec& item, WORD type, const std::string& payload) {
    WORD flags = static_cast<WORD>((item.summary ? ITEM_SUMMARY : 0) | (item.readers ? ITEM_READERS : 0));
    return NSFItemAppend(note, flags, item.name.c_str(), 0, type, payload.data(),
                         static_cast<DWORD>(payload.size()));
}

// A form's $Body: per field a CDFIELD record (FSHARED for a shared field), its default-value formula
// compiled, empty translation and validation formulas, the field's name padded to an even length,
// then the field's data type when it has one.
STATUS CompileFormula(const std::string& text, std::string* out);

STATUS WriteFields(NOTEHANDLE note, const ItemSpec& item) {
    std::string payload;
    for (const FieldSpec& field : item.fields) {
        std::string formula;
        // A field without a default formula adds no formula bytes and gets a DVLength of 0, so its
        // name follows the fixed part directly.
        if (!field.defaultFormula.empty()) {
            if (STATUS status = CompileFormula(field.defaultFormula, &formula); status != NOERROR) {
                return status;
            }
        }
        // The name is padded by its own length, as readers step over it, whatever the formula's length.
        std::string data = formula + field.name;
        if (field.name.size() % 2 != 0) {
            data += '\0';
        }
        if (field.dataType != 0) {
            Put(&data, field.dataType);
        }
        // A second pad is needed because the formula may be odd in length. With a 7-byte formula
        // and the name "Subject", the data grows 7, 14, 15 with the name's pad, 17 with the data
        // type, and 18 here, so the next record starts at an even offset.
        if (data.size() % 2 != 0) {
            data += '\0';
        }
        // The header's length is a word, so the size is checked before it is cast. The formula and
        // the name are both part of data, so this check also keeps DVLength and NameLength in
        // range.
        if (sizeof(CDFIELD) + data.size() > 0xFFFF) {
            return ERR_ITEM_VALUE;
        }
        CDFIELD record{};
        // This length includes the pad bytes, unlike the one PutWordRecord sets, which leaves its
        // pad out.
        record.Header = {SIG_CD_FIELD, static_cast<WORD>(sizeof(CDFIELD) + data.size())};
        record.Flags = field.shared ? FSHARED : 0;
        record.DVLength = static_cast<WORD>(formula.size());
        record.NameLength = static_cast<WORD>(field.name.size());
        PutRecord(&payload, _CDFIELD, record);
        payload += data;
    }
    // Records that each fit can still outgrow one item value together, so the sum is checked as
    // well.
    if (payload.size() > 0xFFFF) {
        return ERR_ITEM_VALUE;
    }
    return AppendValue(note, item, TYPE_COMPOSITE, payload);
}

// Builds the item through a compound text context, which must end in exactly one of
// CompoundTextClose or CompoundTextDiscard. Paragraphs come first and links after them, whatever
// order the fixture gave them in.
STATUS WriteRichText(NOTEHANDLE note, const ItemSpec& item) {
    DHANDLE compound = NULLHANDLE;
    if (STATUS status = CompoundTextCreate(note, item.name.c_str(), &compound); status != NOERROR) {
        return status;
    }
    DWORD style = STYLE_ID_DEFAULT;
    STATUS status = NOERROR;
    if (!item.style.empty()) {
        COMPOUNDSTYLE settings;
        CompoundTextInitStyle(&settings);
        // Defining the style replaces the default ID in style with the new one. A failure here
        // skips both loops below and ends in the discard.
        status = CompoundTextDefineStyle(compound, item.style.c_str(), &settings, &style);
    }
    for (size_t i = 0; status == NOERROR && i < item.texts.size(); ++i) {
        const std::string& text = item.texts[i];
        // The delimiter applies inside a string too: with COMP_PARA_LINE, a text of "a\r\nb" gives
        // two paragraphs.
        status = CompoundTextAddTextExt(compound, style, item.font, text.data(),
                                        static_cast<DWORD>(text.size()), "\r\n", COMP_PARA_LINE, nullptr);
    }
    for (size_t i = 0; status == NOERROR && i < item.links.size(); ++i) {
        const DocLink& link = item.links[i];
        status =
            CompoundTextAddDocLink(compound, link.replica, link.view, link.note, link.comment.c_str(), 0);
    }
    if (status != NOERROR) {
        CompoundTextDiscard(compound);
        return status;
    }
    return CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
}

// Boundary, headers and body are stored back to back with no separators, and a reader splits them
// by the lengths in the fixed part. The body has no length of its own: with a boundary of 20
// bytes, headers of 30 and a ByteCount of 100, it is the last 50.
STATUS WriteMimePart(NOTEHANDLE note, const ItemSpec& item) {
    MIME_PART part{};
    part.Version = MIME_PART_VERSION;
    part.Flags = item.partFlags;
    // The two HAS flags are added to the fixture's partFlags when the matching string is not
    // empty. They are not cleared otherwise, so a fixture can set them itself.
    if (!item.boundary.empty()) {
        part.Flags |= MIME_PART_HAS_BOUNDARY;
    }
    if (!item.headers.empty()) {
        part.Flags |= MIME_PART_HAS_HEADERS;
    }
    part.PartType = item.partType;
    part.ByteCount = static_cast<WORD>(item.boundary.size() + item.headers.size() + item.body.size());
    part.BoundaryLength = static_cast<WORD>(item.boundary.size());
    part.HeadersLength = static_cast<WORD>(item.headers.size());
    std::string payload;
    PutRecord(&payload, _MIME_PART, part);
    payload += item.boundary + item.headers + item.body;
    return AppendValue(note, item, TYPE_MIME_PART, payload);
}

// An RFC822 header kept as Internet text: "Name: body", flags 10 (the body holds the text).
STATUS WriteRfc822(NOTEHANDLE note, const ItemSpec& item) {
    static const std::string kDelimiter = ": ";
    // The item must carry at least one text; it is read without a check.
    const std::string& body = item.texts[0];
    RFC822ITEMDESC desc{};
    desc.Version = RFC822ITEMDESC_VERSION;
    desc.Flags = RFC822_ITEM_STORAGE_STRICT | RFC822_ITEM_TEXT_LIST;
    // The three lengths let a reader split the text that follows. For an item "Subject" with the
    // body "Hi" they are 7, 2 and 2, and the text is the 11 bytes "Subject: Hi".
    desc.NameLength = static_cast<WORD>(item.name.size());
    desc.DelimiterLength = static_cast<WORD>(kDelimiter.size());
    desc.BodyLength = static_cast<WORD>(body.size());
    std::string payload;
    PutRecord(&payload, _RFC822ITEMDESC, desc);
    payload += item.name + kDelimiter + body;
    // Checking after the casts is enough: name, delimiter and body are all in the payload, so a
    // length too big for its word makes the payload too big as well, and nothing is stored.
    if (payload.size() > 0xFFFF) {
        return ERR_ITEM_VALUE;
    }
    return AppendValue(note, item, TYPE_RFC822_TEXT, payload);
}

// Any formula text, in the compiled form that keeps its source line for line.
STATUS CompileFormula(const std::string& text, std::string* out) {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0;
    STATUS status = NSFFormulaStoreText(text.data(), static_cast<WORD>(text.size()), &formula, &length);
    if (status != NOERROR) {
        return status;
    }
    // The compiled formula arrives in a memory block that this function owns. It is copied out
    // while locked, then unlocked and freed, in that order. On failure the function returns
    // earlier and leaves out untouched.
    out->assign(OSLock(char, formula), length);
    OSUnlock(formula);
    OSMemFree(formula);
    return NOERROR;
}

STATUS WriteFormula(NOTEHANDLE note, const ItemSpec& item) {
    std::string payload;
    if (STATUS status = CompileFormula(item.texts[0], &payload); status != NOERROR) {
        return status;
    }
    return AppendValue(note, item, TYPE_FORMULA, payload);
}

// Parity is taken over the whole string. When given the payload it aligns the next record relative
// to the start of the value; when given an action's title it aligns the code after it.
void PadEven(std::string* out) {
    if (out->size() % 2 != 0) {
        *out += '\0';
    }
}

// A record with a word header: the fixed part (its length set here), then the data, padded to even.
template <typename Record>
STATUS PutWordRecord(std::string* out, WORD type, Record record, const std::string& data) {
    // The size is checked before anything is written, so a record that is too long leaves out as
    // it was.
    if (sizeof(Record) + data.size() > 0xFFFF) {
        return ERR_ITEM_VALUE;
    }
    record.Header.Length = static_cast<WORD>(sizeof(Record) + data.size());
    PutRecord(out, type, record);
    *out += data;
    // The pad byte is not counted in the header's length. With 5 bytes of data and an even fixed
    // part, the length says 5 past that part while the next record starts at 6, so readers round
    // odd lengths up.
    PadEven(out);
    return NOERROR;
}

// Declared ahead because the calls form a loop: PutRecords calls PutRecord, which calls
// PutHotspot, which calls PutRecords for the records inside. Nested hotspots therefore come out
// properly bracketed, to whatever depth the fixture has.
STATUS PutRecords(const std::vector<RecordSpec>& records, std::string* out);

// A file hotspot (both names, the records inside it) or a button (its code), then the hotspot's end.
STATUS PutHotspot(const RecordSpec& r, const std::string& code, std::string* out) {
    CDHOTSPOTBEGIN begin{};
    begin.Header.Signature = SIG_CD_HOTSPOTBEGIN;
    std::string data;
    if (r.kind == RecordSpec::Kind::FileHotspot) {
        begin.Type = HOTSPOTREC_TYPE_FILE;
        // Both names end in a zero byte, and an empty shown name falls back to the stored one:
        // "a.txt" alone gives "a.txt" twice, 12 bytes in total.
        data = r.text + '\0' + (r.shown.empty() ? r.text : r.shown) + '\0';
    } else {
        begin.Type = HOTSPOTREC_TYPE_BUTTON;
        begin.Flags = r.script ? HOTSPOTREC_RUNFLAG_LOTUSSCRIPT : 0;
        data = code;
    }
    // The clamp only keeps the cast from wrapping. Data longer than 0xFFFF is refused by
    // PutWordRecord on the next line, so a clamped length is not written.
    begin.DataLength = static_cast<WORD>(std::min<size_t>(data.size(), 0xFFFF));
    STATUS status = PutWordRecord(out, _CDHOTSPOTBEGIN, begin, data);
    if (status == NOERROR) {
        status = PutRecords(r.inside, out);
    }
    // The end has a byte header: its length in the high byte.
    Put(out, static_cast<WORD>(0x0200 | (SIG_CD_HOTSPOTEND & 0xFF)));
    // The end record is just that one word, hence the length 2 in its high byte. It is appended
    // after a failure too, but goes no further, because the error makes WriteRecords return before
    // it stores the payload.
    return status;
}

STATUS PutRecord(const RecordSpec& r, std::string* out) {
    // Starts as the source text, which is what LotusScript keeps; for a formula button or action
    // the compiled form replaces it below.
    std::string code = r.code;
    if ((r.kind == RecordSpec::Kind::Button || r.kind == RecordSpec::Kind::Action) && !r.script) {
        if (STATUS status = CompileFormula(r.code, &code); status != NOERROR) {
            return status;
        }
    }
    switch (r.kind) {
    case RecordSpec::Kind::Text: {
        CDTEXT text{};
        text.Header.Signature = SIG_CD_TEXT;
        // The same value as ItemSpec's default font. The item's own font setting is not applied to
        // records.
        text.FontID = 0x0A040004;
        return PutWordRecord(out, _CDTEXT, text, r.text);
    }
    case RecordSpec::Kind::FileHotspot:
    case RecordSpec::Kind::Button:
        return PutHotspot(r, code, out);
    case RecordSpec::Kind::Ole: {
        // The object's begin record names its attachment; the end record closes it.
        CDOLEBEGIN begin{};
        begin.Header.Signature = SIG_CD_OLEBEGIN;
        begin.AttachNameLength = static_cast<WORD>(r.text.size());
        STATUS status = PutWordRecord(out, _CDOLEBEGIN, begin, r.text);
        // The end record is two words, signature and length, and the 4 counts both of them.
        Put(out, WORD{SIG_CD_OLEEND});
        Put(out, WORD{4});
        return status;
    }
    case RecordSpec::Kind::Action: {
        CDACTION action{};
        action.Header.Signature = SIG_CD_ACTION;
        action.Type = r.script ? ACTION_LOTUSSCRIPT : ACTION_FORMULA;
        action.TitleLength = static_cast<WORD>(std::min<size_t>(r.text.size(), 0xFFFF));
        action.FormulaLength = static_cast<WORD>(std::min<size_t>(code.size(), 0xFFFF));
        // TitleLength holds the title's real length while the stored title is padded. With a
        // 5-character title the length says 5 and the code starts 6 bytes after the fixed part, so
        // a reader must round up to find it.
        std::string data = r.text;
        PadEven(&data);
        return PutWordRecord(out, _CDACTION, action, data + code);
    }
    }
    return ERR_BAD_PARAM;
}

STATUS PutRecords(const std::vector<RecordSpec>& records, std::string* out) {
    for (const RecordSpec& r : records) {
        if (STATUS status = PutRecord(r, out); status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

// One rich-text value of the records as given; ERR_ITEM_VALUE when they outgrow it.
STATUS WriteRecords(NOTEHANDLE note, const ItemSpec& item) {
    std::string payload;
    if (STATUS status = PutRecords(item.records, &payload); status != NOERROR) {
        return status;
    }
    // The extra word leaves room for the type word that precedes a stored item value and counts
    // towards the segment limit.
    if (payload.size() + sizeof(WORD) > MAXONESEGSIZE) {
        return ERR_ITEM_VALUE;
    }
    return AppendValue(note, item, TYPE_COMPOSITE, payload);
}

// Picks the layout by kind. Text, Number, Time, Formula and Rfc822Text read the first element of
// their vector unchecked, so the spec must already hold one.
STATUS WriteItem(NOTEHANDLE note, const ItemSpec& item) {
    std::string payload;
    switch (item.kind) {
    case ItemKind::Text:
        return AppendValue(note, item, TYPE_TEXT, item.texts[0]);
    // The count comes first, then a length word per text, then the texts with no terminators or
    // padding. The list "ab", "c" becomes the words 2, 2, 1 and the bytes "abc", 9 bytes in all.
    case ItemKind::TextList: {
        Put(&payload, static_cast<WORD>(item.texts.size()));
        for (const std::string& t : item.texts) {
            Put(&payload, static_cast<WORD>(t.size()));
        }
        for (const std::string& t : item.texts) {
            payload += t;
        }
        return AppendValue(note, item, TYPE_TEXT_LIST, payload);
    }
    case ItemKind::Number:
        Put(&payload, item.numbers[0]);
        return AppendValue(note, item, TYPE_NUMBER, payload);
    // Two counts lead, single values then ranges, and the values follow in that order. One number
    // and one range take 4 + 8 + 16 = 28 bytes. A list without ranges still writes its zero count,
    // since a reader expects both words.
    case ItemKind::NumberList:
        Put(&payload, static_cast<WORD>(item.numbers.size()));
        Put(&payload, static_cast<WORD>(item.numberRanges.size()));
        for (double n : item.numbers) {
            Put(&payload, n);
        }
        for (const auto& [lower, upper] : item.numberRanges) {
            Put(&payload, lower);
            Put(&payload, upper);
        }
        return AppendValue(note, item, TYPE_NUMBER_RANGE, payload);
    case ItemKind::Time:
        Put(&payload, item.times[0]);
        return AppendValue(note, item, TYPE_TIME, payload);
    case ItemKind::TimeList:
        Put(&payload, static_cast<WORD>(item.times.size()));
        Put(&payload, static_cast<WORD>(item.ranges.size()));
        for (const TIMEDATE& t : item.times) {
            Put(&payload, t);
        }
        for (const TIMEDATE_PAIR& p : item.ranges) {
            Put(&payload, p);
        }
        return AppendValue(note, item, TYPE_TIME_RANGE, payload);
    case ItemKind::RichText:
        return WriteRichText(note, item);
    // The last argument packs the host type and the compression into one word, which is why they
    // are combined with OR.
    case ItemKind::Attachment:
        return NSFNoteAttachFile(note, item.name.c_str(), 0, item.file.c_str(),
                                 item.attachAs.empty() ? nullptr : item.attachAs.c_str(),
                                 static_cast<WORD>(HOST_STREAM | item.compression));
    case ItemKind::MimePart:
        return WriteMimePart(note, item);
    case ItemKind::Rfc822Text:
        return WriteRfc822(note, item);
    case ItemKind::Fields:
        return WriteFields(note, item);
    case ItemKind::Formula:
        return WriteFormula(note, item);
    case ItemKind::Records:
        return WriteRecords(note, item);
    case ItemKind::Ole:
        return NSFNoteAttachOLE2Object(note, item.file.c_str(), item.oleObject.c_str(),
                                       item.oleDescription.c_str(), item.name.c_str(), item.oleClass,
                                       static_cast<WORD>(item.oleDisplayFormat), item.oleFlags);
    }
    return ERR_BAD_PARAM;
}

// Builds the note in memory, then seals, signs and saves it, in that order. The first failure sets
// error and skips the later stages, and the note handle is closed on each path once the note
// exists. saved may be null, and is filled in only for a note that was saved and kept.
STATUS WriteNote(DBHANDLE db, const NoteSpec& spec, std::string* error, SavedNote* saved = nullptr) {
    NOTEHANDLE note = NULLHANDLE;
    if (STATUS status = NSFNoteCreate(db, &note); status != NOERROR) {
        *error = "cannot create a note: " + StatusText(status);
        return status;
    }
    NSFNoteSetInfo(note, _NOTE_CLASS, &spec.noteClass);
    if (spec.hasUnid) {
        // Only the UNID comes from the fixture; the sequence number and time are set to zero. This
        // has to precede the update, so that the note is saved under the wanted UNID.
        ORIGINATORID oid{};
        oid.File = spec.unid.File;
        oid.Note = spec.unid.Note;
        NSFNoteSetInfo(note, _NOTE_OID, &oid);
    }
    STATUS status = NOERROR;
    if (spec.hasParent) {
        std::string payload;
        // A one-entry list: the count word and then the parent's 16-byte UNID, 18 bytes in all.
        Put(&payload, LIST{1});
        Put(&payload, spec.parent);
        if (status = NSFItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, payload.data(),
                                   static_cast<DWORD>(payload.size()));
            status != NOERROR) {
            *error = "item \"$REF\": " + StatusText(status);
        }
    }
    for (size_t i = 0; status == NOERROR && i < spec.items.size(); ++i) {
        // The if assigns the outer status and does not declare a new one. The loop condition and
        // the stages below depend on that to stop after a failure.
        if (status = WriteItem(note, spec.items[i]); status != NOERROR) {
            *error = "item \"" + spec.items[i].name + "\": " + StatusText(status);
        }
    }
    if (status == NOERROR && !spec.sealFor.empty()) {
        // The pointers refer to the strings in spec.sealFor, which must stay unchanged until the
        // seal call returns.
        std::vector<const char*> recipients;
        for (const std::string& r : spec.sealFor) {
            recipients.push_back(r.c_str());
        }
        if (status = NSFNoteSeal(note, static_cast<WORD>(recipients.size()), recipients.data());
            status != NOERROR) {
            *error = "cannot seal the note: " + StatusText(status);
        }
    }
    // Signed last, so that the signature of a sealed note holds without its key.
    if (status == NOERROR && !spec.signWith.empty()) {
        if (status = NSFNoteSignExt(note, spec.signWith.c_str()); status != NOERROR) {
            *error = "cannot sign the note with " + spec.signWith + ": " + StatusText(status);
        }
    }
    if (status == NOERROR) {
        if (status = NSFNoteUpdate(note, 0); status != NOERROR) {
            *error = "cannot save a note: " + StatusText(status);
        }
    }
    if (status == NOERROR && spec.deleted) {
        // Deletion needs the note ID, which must be read while the handle is open and after the
        // update has assigned it. The handle is closed here before the delete, so this branch
        // returns directly and does not reach the close at the end.
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        if (status = NSFNoteDelete(db, id, 0); status != NOERROR) {
            *error = "cannot delete the note: " + StatusText(status);
        }
        return status;
    }
    if (status == NOERROR && saved != nullptr) {
        // Read after the update, when the note has its final IDs. The buffer starts zeroed, so a
        // note without "RoutingState" gives an empty string.
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_ID, &saved->noteId);
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        saved->unid = UNID{oid.File, oid.Note};
        char state[64] = {};
        NSFItemGetText(note, "RoutingState", state, sizeof state);
        saved->routingState = state;
    }
    NSFNoteClose(note);
    return status;
}

// Creates the database or leaves none behind. An existing one is refused before anything is
// touched, so the delete at the end can only hit a file made by this call.
STATUS WriteDatabase(const DatabaseSpec& spec, std::string* error) {
    DBHANDLE existing = NULLHANDLE;
    if (NSFDbOpen(spec.path.c_str(), &existing) == NOERROR) {
        NSFDbClose(existing);
        *error = spec.path + ": the database exists already";
        return ERR_DB_EXISTS;
    }
    if (STATUS status = NSFDbCreate(spec.path.c_str(), DBCLASS_NOTEFILE, FALSE); status != NOERROR) {
        *error = spec.path + ": cannot create the database: " + StatusText(status);
        return status;
    }
    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbOpen(spec.path.c_str(), &db);
    if (status != NOERROR) {
        *error = spec.path + ": cannot open the new database: " + StatusText(status);
    }
    for (size_t i = 0; status == NOERROR && i < spec.notes.size(); ++i) {
        std::string noteError;
        if (status = WriteNote(db, spec.notes[i], &noteError); status != NOERROR) {
            *error = spec.path + ": note " + std::to_string(i) + ": " + noteError;
        }
    }
    if (db != NULLHANDLE) {
        // Closed before the quota and delete calls, which both work by path.
        NSFDbClose(db);
    }
    // The limit is set after the notes are in, so it does not apply while they are being written.
    if (status == NOERROR && spec.quotaKB != 0 &&
        (status = NSFDbQuotaSet(spec.path.c_str(), 0, spec.quotaKB)) != NOERROR) {
        *error = spec.path + ": cannot set the size limit: " + StatusText(status);
    }
    if (status != NOERROR) {
        // The result of the delete is ignored, so the caller gets the error that caused it.
        // Databases finished earlier in the same fixture are kept.
        NSFDbDelete(spec.path.c_str());
    }
    return status;
}

} // namespace

STATUS SaveNote(DBHANDLE db, const NoteSpec& spec, SavedNote* saved, std::string* error) {
    return WriteNote(db, spec, error, saved);
}

STATUS WriteFixture(const Fixture& fixture, std::string* error) {
    // ID files are made before any database, because a note may be signed with one of them.
    for (const IdSpec& id : fixture.ids) {
        if (STATUS status = SECKFMCreateIDFile(id.file.c_str(), id.name.c_str()); status != NOERROR) {
            *error = "ID " + id.file + ": " + StatusText(status);
            return status;
        }
    }
    // The IDs' public keys go into the Directory once it exists, before the notes sealed for them.
    std::vector<const IdSpec*> unpublished;
    for (const IdSpec& id : fixture.ids) {
        if (id.publish) {
            unpublished.push_back(&id);
        }
    }
    // Does nothing until names.nsf can be opened, and reports that as success, meaning "not yet".
    // Once the keys are published the list is emptied, so later calls return at once.
    auto publish = [&]() -> STATUS {
        DBHANDLE names = NULLHANDLE;
        if (unpublished.empty() || NSFDbOpen("names.nsf", &names) != NOERROR) {
            return NOERROR;
        }
        NSFDbClose(names);
        for (const IdSpec* id : unpublished) {
            if (STATUS status = SECKFMPublishPublicKeys(id->file.c_str()); status != NOERROR) {
                *error = "ID " + id->file + ": cannot publish its keys: " + StatusText(status);
                return status;
            }
        }
        unpublished.clear();
        return NOERROR;
    };
    // The first attempt covers a Directory that already exists before the fixture is written.
    if (STATUS status = publish(); status != NOERROR) {
        return status;
    }
    for (const DatabaseSpec& db : fixture.databases) {
        if (STATUS status = WriteDatabase(db, error); status != NOERROR) {
            return status;
        }
        // Trying again after each database makes the fixture's order matter: with names.nsf listed
        // before mail.nsf, the keys are in place when mail.nsf's notes are sealed.
        if (STATUS status = publish(); status != NOERROR) {
            return status;
        }
    }
    // IDs still waiting here mean that names.nsf could not be opened at any attempt. The ID files
    // and databases written so far stay in place.
    if (!unpublished.empty()) {
        *error = "ID " + unpublished.front()->file + ": no Directory (names.nsf) to publish its keys in";
        return ERR_NOT_FOUND;
    }
    return NOERROR;
}

STATUS ReadFixtureFile(const std::string& path, const std::string& baseDir, Fixture* fixture,
                       std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return ERR_NOT_FOUND_FILE;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string base = baseDir;
    // With no base given, attachments are looked up beside the fixture: "fixtures/a.json" gives
    // "fixtures", and a bare "a.json" gives ".".
    if (base.empty()) {
        size_t slash = path.find_last_of('/');
        base = slash == std::string::npos ? "." : path.substr(0, slash);
    }
    std::string parseError;
    if (!ParseFixture(text.str(), base, fixture, &parseError)) {
        *error = path + ": " + parseError;
        return ERR_BAD_PARAM;
    }
    return NOERROR;
}

STATUS WriteFixtureFile(const std::string& path, std::string* error) {
    Fixture fixture;
    // The empty base selects the fixture's own directory. Errors from this call already start with
    // the path, while those from WriteFixture get it added below.
    if (STATUS status = ReadFixtureFile(path, "", &fixture, error); status != NOERROR) {
        return status;
    }
    std::string writeError;
    if (STATUS status = WriteFixture(fixture, &writeError); status != NOERROR) {
        *error = path + ": " + writeError;
        return status;
    }
    return NOERROR;
}

} // namespace nsffixture
