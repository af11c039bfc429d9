// Turning the JSON of a fixture file into database, note and item descriptions, with a clear error for
// anything that does not fit.
#include "fixture_model.h"
#include "notesrt/nif.h"
#include "notesrt/ods.h"
#include <cmath>
#include <ctime>

namespace nsffixture {

namespace {

using Kind = JsonValue::Kind;

ItemSpec Named(const char* name, ItemKind kind) {
    ItemSpec item;
    item.name = name;
    item.kind = kind;
    return item;
}

class Reader {
  public:
    explicit Reader(std::string baseDir) : baseDir_(std::move(baseDir)) {}

    bool Fixture(const JsonValue& root, nsffixture::Fixture* out) {
        if (!root.Is(Kind::Object)) {
            return Fail("the file", "must be an object");
        }
        if (!Known(root, "the file", {"ids", "databases", "comment"})) {
            return false;
        }
        if (const JsonValue* ids = root.Find("ids"); ids != nullptr && !Ids(*ids, out)) {
            return false;
        }
        const JsonValue* dbs = root.Find("databases");
        if (dbs == nullptr || !dbs->Is(Kind::Array) || dbs->elements.empty()) {
            return Fail("the file", "needs a non-empty array \"databases\"");
        }
        for (size_t i = 0; i < dbs->elements.size(); ++i) {
            DatabaseSpec db;
            if (!Database(dbs->elements[i], "databases[" + std::to_string(i) + "]", &db)) {
                return false;
            }
            out->databases.push_back(std::move(db));
        }
        return true;
    }
    const std::string& Error() const { return error_; }

  private:
    bool Ids(const JsonValue& ids, nsffixture::Fixture* out) {
        if (!ids.Is(Kind::Array)) {
            return Fail("ids", "must be an array");
        }
        for (size_t i = 0; i < ids.elements.size(); ++i) {
            const JsonValue& v = ids.elements[i];
            std::string where = "ids[" + std::to_string(i) + "]";
            if (!v.Is(Kind::Object) || !Known(v, where, {"file", "name", "publish", "comment"})) {
                return error_.empty() ? Fail(where, "must be an object") : false;
            }
            IdSpec id;
            const JsonValue* file = v.Find("file");
            const JsonValue* name = v.Find("name");
            if (file == nullptr || name == nullptr) {
                return Fail(where, "needs \"file\" and \"name\"");
            }
            if (!Text(*file, where + ".file", &id.file, MAXPATH) ||
                !Text(*name, where + ".name", &id.name, MAXUSERNAME)) {
                return false;
            }
            if (!IsContainedPath(id.file)) {
                return Fail(where + ".file", "must be a relative path inside the data directory");
            }
            if (id.name.empty()) {
                return Fail(where + ".name", "must not be empty");
            }
            if (const JsonValue* p = v.Find("publish"); p != nullptr) {
                if (!p->Is(Kind::Bool)) {
                    return Fail(where + ".publish", "must be true or false");
                }
                id.publish = p->boolean;
            }
            out->ids.push_back(std::move(id));
        }
        return true;
    }

    bool Fail(const std::string& where, const std::string& what) {
        error_ = where + ": " + what;
        return false;
    }
    bool Known(const JsonValue& object, const std::string& where,
               std::initializer_list<std::string_view> names) {
        for (const auto& [name, value] : object.members) {
            bool found = false;
            for (std::string_view n : names) {
                found = found || n == name;
            }
            if (!found) {
                return Fail(where, "unknown member \"" + name + "\"");
            }
        }
        return true;
    }
    bool Text(const JsonValue& v, const std::string& where, std::string* out, size_t max = 0xFFFF) {
        if (!v.Is(Kind::String)) {
            return Fail(where, "must be a string");
        }
        if (v.text.size() > max) {
            return Fail(where, "is longer than " + std::to_string(max) + " bytes");
        }
        *out = v.text;
        return true;
    }
    bool Texts(const JsonValue& v, const std::string& where, std::vector<std::string>* out) {
        if (!v.Is(Kind::Array) || v.elements.size() > 0xFFFF) {
            return Fail(where, "must be an array of strings");
        }
        for (size_t i = 0; i < v.elements.size(); ++i) {
            std::string text;
            if (!Text(v.elements[i], where + "[" + std::to_string(i) + "]", &text)) {
                return false;
            }
            out->push_back(std::move(text));
        }
        return true;
    }
    bool Integer(const JsonValue& v, const std::string& where, double max, DWORD* out) {
        if (!v.Is(Kind::Number) || v.number < 0 || v.number > max || std::floor(v.number) != v.number) {
            return Fail(where,
                        "must be a whole number from 0 to " + std::to_string(static_cast<uint64_t>(max)));
        }
        *out = static_cast<DWORD>(v.number);
        return true;
    }
    // "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ", UTC.
    bool Time(const JsonValue& v, const std::string& where, TIMEDATE* out) {
        if (!v.Is(Kind::String)) {
            return Fail(where, "must be a time text");
        }
        const std::string& s = v.text;
        auto digits = [&](size_t at, size_t n, int* value) {
            *value = 0;
            for (size_t i = at; i < at + n; ++i) {
                if (i >= s.size() || s[i] < '0' || s[i] > '9') {
                    return false;
                }
                *value = *value * 10 + (s[i] - '0');
            }
            return true;
        };
        int y, mo, d, h = 0, mi = 0, sec = 0;
        bool ok = (s.size() == 10 || s.size() == 20) && digits(0, 4, &y) && s[4] == '-' &&
                  digits(5, 2, &mo) && s[7] == '-' && digits(8, 2, &d);
        if (ok && s.size() == 20) {
            ok = s[10] == 'T' && digits(11, 2, &h) && s[13] == ':' && digits(14, 2, &mi) && s[16] == ':' &&
                 digits(17, 2, &sec) && s[19] == 'Z';
        }
        ok = ok && y >= 1601 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && sec < 60;
        if (!ok) {
            return Fail(where, "must be YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ");
        }
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = sec;
        int64_t seconds = static_cast<int64_t>(timegm(&tm));
        if (tm.tm_mday != d) {
            return Fail(where, "is no calendar date");
        }
        uint64_t hundredths = static_cast<uint64_t>(seconds + 11644473600LL) * 100u;
        *out = TIMEDATE{{static_cast<DWORD>(hundredths & 0xFFFFFFFFu), static_cast<DWORD>(hundredths >> 32)}};
        return true;
    }
    bool Hex(const JsonValue& v, const std::string& where, size_t digits, BYTE* out) {
        if (!v.Is(Kind::String) || v.text.size() != digits) {
            return Fail(where, "must be " + std::to_string(digits) + " hexadecimal digits");
        }
        for (size_t i = 0; i < digits; ++i) {
            char c = v.text[i];
            int n = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (n < 0) {
                return Fail(where, "must be " + std::to_string(digits) + " hexadecimal digits");
            }
            out[i / 2] = static_cast<BYTE>((out[i / 2] << 4) | n);
        }
        return true;
    }
    // An id written as its 64-bit halves, high first, the way the runtime prints them.
    bool Stamp(const JsonValue& v, const std::string& where, TIMEDATE* out) {
        BYTE b[8] = {};
        if (!Hex(v, where, 16, b)) {
            return false;
        }
        uint64_t x = 0;
        for (BYTE byte : b) {
            x = (x << 8) | byte;
        }
        *out = TIMEDATE{{static_cast<DWORD>(x & 0xFFFFFFFFu), static_cast<DWORD>(x >> 32)}};
        return true;
    }
    bool Unid(const JsonValue& v, const std::string& where, UNID* out) {
        if (!v.Is(Kind::String) || v.text.size() != 32) {
            return Fail(where, "must be 32 hexadecimal digits");
        }
        JsonValue file, note;
        file.kind = note.kind = Kind::String;
        file.text = v.text.substr(0, 16);
        note.text = v.text.substr(16);
        return Stamp(file, where, &out->File) && Stamp(note, where, &out->Note);
    }

    bool Database(const JsonValue& v, const std::string& where, DatabaseSpec* db) {
        if (!v.Is(Kind::Object) || !Known(v, where, {"path", "notes", "quotaKB", "comment"})) {
            return error_.empty() ? Fail(where, "must be an object") : false;
        }
        const JsonValue* path = v.Find("path");
        if (path == nullptr || !Text(*path, where + ".path", &db->path, MAXPATH - 1)) {
            return error_.empty() ? Fail(where, "needs a \"path\"") : false;
        }
        if (!IsContainedPath(db->path)) {
            return Fail(where + ".path", "must be a relative path inside the data directory");
        }
        if (const JsonValue* quota = v.Find("quotaKB");
            quota != nullptr && !Integer(*quota, where + ".quotaKB", 0xFFFFFFFFu, &db->quotaKB)) {
            return false;
        }
        const JsonValue* notes = v.Find("notes");
        if (notes == nullptr) {
            return true;
        }
        if (!notes->Is(Kind::Array)) {
            return Fail(where + ".notes", "must be an array");
        }
        for (size_t i = 0; i < notes->elements.size(); ++i) {
            NoteSpec note;
            if (!Note(notes->elements[i], where + ".notes[" + std::to_string(i) + "]", &note)) {
                return false;
            }
            db->notes.push_back(std::move(note));
        }
        return true;
    }

    bool Note(const JsonValue& v, const std::string& where, NoteSpec* note) {
        if (!v.Is(Kind::Object)) {
            return Fail(where, "must be an object");
        }
        if (!Known(v, where,
                   {"class", "default", "unid", "ref", "sealFor", "signWith", "items", "title", "selection",
                    "sortColumns", "categorized", "deleted", "comment"})) {
            return false;
        }
        std::string noteClass = "document";
        if (const JsonValue* c = v.Find("class"); c != nullptr && !Text(*c, where + ".class", &noteClass)) {
            return false;
        }
        if (noteClass == "document") {
            note->noteClass = NOTE_CLASS_DOCUMENT;
        } else if (noteClass == "form") {
            note->noteClass = NOTE_CLASS_FORM;
        } else if (noteClass == "view") {
            note->noteClass = NOTE_CLASS_VIEW;
        } else {
            return Fail(where + ".class", "must be \"document\", \"form\" or \"view\"");
        }
        if (const JsonValue* u = v.Find("unid"); u != nullptr) {
            if (!Unid(*u, where + ".unid", &note->unid)) {
                return false;
            }
            note->hasUnid = true;
        }
        if (const JsonValue* d = v.Find("default"); d != nullptr) {
            if (!d->Is(Kind::Bool) || note->noteClass == NOTE_CLASS_DOCUMENT) {
                return Fail(where + ".default", "must be true or false, for a form or a view");
            }
            if (d->boolean) {
                note->noteClass |= NOTE_CLASS_DEFAULT;
            }
        }
        if (const JsonValue* r = v.Find("ref"); r != nullptr) {
            if (!Unid(*r, where + ".ref", &note->parent)) {
                return false;
            }
            note->hasParent = true;
        }
        if (const JsonValue* seal = v.Find("sealFor"); seal != nullptr) {
            if (!Texts(*seal, where + ".sealFor", &note->sealFor)) {
                return false;
            }
            if (note->sealFor.empty()) {
                return Fail(where + ".sealFor", "must name at least one recipient");
            }
        }
        if (const JsonValue* sign = v.Find("signWith"); sign != nullptr) {
            if (!Text(*sign, where + ".signWith", &note->signWith, MAXPATH)) {
                return false;
            }
            if (!IsContainedPath(note->signWith)) {
                return Fail(where + ".signWith", "must be a relative path inside the data directory");
            }
        }
        if (const JsonValue* d = v.Find("deleted"); d != nullptr) {
            if (!d->Is(Kind::Bool)) {
                return Fail(where + ".deleted", "must be true or false");
            }
            note->deleted = d->boolean;
        }
        if ((note->noteClass & NOTE_CLASS_VIEW) != 0 && !View(v, where, note)) {
            return false;
        }
        if ((note->noteClass & NOTE_CLASS_VIEW) == 0 &&
            (v.Find("title") || v.Find("selection") || v.Find("sortColumns") || v.Find("categorized"))) {
            return Fail(where,
                        "\"title\", \"selection\", \"sortColumns\" and \"categorized\" belong to views");
        }
        const JsonValue* items = v.Find("items");
        if (items == nullptr) {
            return true;
        }
        if (!items->Is(Kind::Array)) {
            return Fail(where + ".items", "must be an array");
        }
        for (size_t i = 0; i < items->elements.size(); ++i) {
            ItemSpec item;
            if (!Item(items->elements[i], where + ".items[" + std::to_string(i) + "]", &item)) {
                return false;
            }
            note->items.push_back(std::move(item));
        }
        return true;
    }

    // A view note holds its name, selection and sorted columns as items of its own.
    bool View(const JsonValue& v, const std::string& where, NoteSpec* note) {
        const JsonValue* title = v.Find("title");
        const JsonValue* selection = v.Find("selection");
        if (title == nullptr || selection == nullptr) {
            return Fail(where, "a view needs \"title\" and \"selection\"");
        }
        ItemSpec t = Named(VIEW_TITLE_ITEM, ItemKind::Text);
        ItemSpec f = Named(VIEW_FORMULA_ITEM, ItemKind::Text);
        t.texts.resize(1);
        f.texts.resize(1);
        if (!Text(*title, where + ".title", &t.texts[0]) ||
            !Text(*selection, where + ".selection", &f.texts[0])) {
            return false;
        }
        note->items.push_back(std::move(t));
        note->items.push_back(std::move(f));
        if (const JsonValue* sort = v.Find("sortColumns"); sort != nullptr) {
            ItemSpec s = Named(VIEW_SORT_COLUMNS_ITEM, ItemKind::TextList);
            if (!Texts(*sort, where + ".sortColumns", &s.texts)) {
                return false;
            }
            note->items.push_back(std::move(s));
        }
        if (const JsonValue* c = v.Find("categorized"); c != nullptr) {
            if (!c->Is(Kind::Bool)) {
                return Fail(where + ".categorized", "must be true or false");
            }
            ItemSpec s = Named(VIEW_CATEGORIZED_ITEM, ItemKind::Text);
            s.texts = {c->boolean ? "1" : "0"};
            note->items.push_back(std::move(s));
        }
        return true;
    }

    bool Item(const JsonValue& v, const std::string& where, ItemSpec* item) {
        static const std::pair<const char*, ItemKind> kKinds[] = {
            {"text", ItemKind::Text},         {"textlist", ItemKind::TextList},
            {"number", ItemKind::Number},     {"numberlist", ItemKind::NumberList},
            {"time", ItemKind::Time},         {"timelist", ItemKind::TimeList},
            {"richtext", ItemKind::RichText}, {"attachment", ItemKind::Attachment},
            {"mimepart", ItemKind::MimePart}, {"rfc822text", ItemKind::Rfc822Text},
            {"fields", ItemKind::Fields},     {"formula", ItemKind::Formula},
            {"records", ItemKind::Records},   {"ole", ItemKind::Ole},
        };
        if (!v.Is(Kind::Object)) {
            return Fail(where, "must be an object");
        }
        if (!Known(v, where, {"name",     "summary",    "text",    "textlist",    "number",     "numberlist",
                              "time",     "timelist",   "ranges",  "richtext",    "font",       "style",
                              "doclinks", "attachment", "as",      "mimepart",    "rfc822text", "fields",
                              "readers",  "comment",    "formula", "compression", "records",    "ole"})) {
            return false;
        }
        const JsonValue* name = v.Find("name");
        if (name == nullptr || !Text(*name, where + ".name", &item->name, MAXITEMNAME) ||
            item->name.empty()) {
            return error_.empty() ? Fail(where, "needs a non-empty \"name\"") : false;
        }
        const JsonValue* value = nullptr;
        for (const auto& [key, kind] : kKinds) {
            if (const JsonValue* found = v.Find(key); found != nullptr) {
                if (value != nullptr) {
                    return Fail(where, "has more than one value kind");
                }
                value = found;
                item->kind = kind;
            }
        }
        if (value == nullptr) {
            return Fail(where, "needs a value: one of text, textlist, number, numberlist, time, timelist, "
                               "richtext, attachment, mimepart, rfc822text, fields, formula, records, ole");
        }
        item->summary = item->kind != ItemKind::RichText && item->kind != ItemKind::MimePart &&
                        item->kind != ItemKind::Fields && item->kind != ItemKind::Records;
        if (const JsonValue* r = v.Find("readers"); r != nullptr) {
            if (!r->Is(Kind::Bool) || (item->kind != ItemKind::Text && item->kind != ItemKind::TextList)) {
                return Fail(where + ".readers", "must be true or false, for a text or a text list");
            }
            item->readers = r->boolean;
        }
        if (const JsonValue* s = v.Find("summary"); s != nullptr) {
            if (!s->Is(Kind::Bool)) {
                return Fail(where + ".summary", "must be true or false");
            }
            item->summary = s->boolean;
        }
        auto extraFor = [&](std::initializer_list<const char*> names, ItemKind kind) {
            for (const char* n : names) {
                if (v.Find(n) != nullptr && item->kind != kind) {
                    return Fail(where, std::string("\"") + n + "\" does not go with this value kind");
                }
            }
            return true;
        };
        if (v.Find("ranges") != nullptr && item->kind != ItemKind::TimeList &&
            item->kind != ItemKind::NumberList) {
            return Fail(where, "\"ranges\" does not go with this value kind");
        }
        if (!extraFor({"font", "style", "doclinks"}, ItemKind::RichText) ||
            !extraFor({"as", "compression"}, ItemKind::Attachment)) {
            return false;
        }
        return ItemValue(v, *value, where, item);
    }

    bool ItemValue(const JsonValue& v, const JsonValue& value, const std::string& where, ItemSpec* item) {
        switch (item->kind) {
        case ItemKind::Text:
        case ItemKind::Rfc822Text:
        case ItemKind::Formula:
            item->texts.resize(1);
            return Text(value, where, &item->texts[0]);
        case ItemKind::TextList:
            return Texts(value, where + ".textlist", &item->texts);
        case ItemKind::Number:
            if (!value.Is(Kind::Number)) {
                return Fail(where + ".number", "must be a number");
            }
            item->numbers.push_back(value.number);
            return true;
        case ItemKind::NumberList:
            if (!value.Is(Kind::Array) || value.elements.size() > 0xFFFF) {
                return Fail(where + ".numberlist", "must be an array of numbers");
            }
            for (const JsonValue& n : value.elements) {
                if (!n.Is(Kind::Number)) {
                    return Fail(where + ".numberlist", "must be an array of numbers");
                }
                item->numbers.push_back(n.number);
            }
            return NumberRanges(v, where, item);
        case ItemKind::Time:
            item->times.resize(1);
            return Time(value, where + ".time", &item->times[0]);
        case ItemKind::TimeList:
            return TimeList(v, value, where, item);
        case ItemKind::RichText:
            return RichText(v, value, where, item);
        case ItemKind::Attachment:
            return Attachment(v, value, where, item);
        case ItemKind::MimePart:
            return MimePart(value, where + ".mimepart", item);
        case ItemKind::Fields:
            return Fields(value, where + ".fields", item);
        case ItemKind::Records:
            return Records(value, where + ".records", 0, &item->records);
        case ItemKind::Ole:
            return Ole(value, where + ".ole", item);
        }
        return false;
    }

    // {"file": ..., "object": ..., "description": ..., "class": 32 hex, "displayFormat": n, "flags": n}
    bool Ole(const JsonValue& value, const std::string& where, ItemSpec* item) {
        if (!value.Is(Kind::Object) ||
            !Known(value, where,
                   {"file", "object", "description", "class", "displayFormat", "flags", "comment"})) {
            return error_.empty() ? Fail(where, "must be an object") : false;
        }
        const JsonValue* file = value.Find("file");
        const JsonValue* object = value.Find("object");
        if (file == nullptr || object == nullptr) {
            return Fail(where, "needs \"file\" and \"object\"");
        }
        std::string path;
        if (!Text(*file, where + ".file", &path, MAXPATH) ||
            !Text(*object, where + ".object", &item->oleObject, MAXPATH)) {
            return false;
        }
        if (!IsContainedPath(path) || item->oleObject.empty()) {
            return Fail(where, "needs a file inside the fixture's directory and a non-empty object name");
        }
        item->file = baseDir_.empty() ? path : baseDir_ + "/" + path;
        if (const JsonValue* d = value.Find("description");
            d != nullptr && !Text(*d, where + ".description", &item->oleDescription)) {
            return false;
        }
        if (const JsonValue* c = value.Find("class");
            c != nullptr && !Hex(*c, where + ".class", 32, item->oleClass)) {
            return false;
        }
        if (const JsonValue* f = value.Find("displayFormat");
            f != nullptr && !Integer(*f, where + ".displayFormat", 0xFFFF, &item->oleDisplayFormat)) {
            return false;
        }
        if (const JsonValue* f = value.Find("flags");
            f != nullptr && !Integer(*f, where + ".flags", 4294967295.0, &item->oleFlags)) {
            return false;
        }
        return true;
    }

    // {"text": ...}, {"filehotspot": stored, "shown": ..., "inside": [...]}, {"button": formula} or
    // {"button": script, "lotusscript": true}, {"action": title, "formula": ...} or
    // {"action": title, "lotusscript": ...}.
    bool Records(const JsonValue& value, const std::string& where, int depth, std::vector<RecordSpec>* out) {
        if (!value.Is(Kind::Array) || value.elements.size() > 1000 || depth > 8) {
            return Fail(where, "must be an array of records");
        }
        for (size_t i = 0; i < value.elements.size(); ++i) {
            const JsonValue& r = value.elements[i];
            std::string at = where + "[" + std::to_string(i) + "]";
            if (!r.Is(Kind::Object) || !Known(r, at,
                                              {"text", "filehotspot", "shown", "inside", "button",
                                               "lotusscript", "action", "formula", "ole", "comment"})) {
                return error_.empty() ? Fail(at, "must be an object") : false;
            }
            RecordSpec record;
            const JsonValue* script = r.Find("lotusscript");
            if (const JsonValue* t = r.Find("text"); t != nullptr) {
                record.kind = RecordSpec::Kind::Text;
                if (!Text(*t, at + ".text", &record.text)) {
                    return false;
                }
            } else if (const JsonValue* f = r.Find("filehotspot"); f != nullptr) {
                record.kind = RecordSpec::Kind::FileHotspot;
                if (!Text(*f, at + ".filehotspot", &record.text, MAXPATH)) {
                    return false;
                }
                if (const JsonValue* shown = r.Find("shown");
                    shown != nullptr && !Text(*shown, at + ".shown", &record.shown, MAXPATH)) {
                    return false;
                }
                if (const JsonValue* inside = r.Find("inside");
                    inside != nullptr && !Records(*inside, at + ".inside", depth + 1, &record.inside)) {
                    return false;
                }
            } else if (const JsonValue* b = r.Find("button"); b != nullptr) {
                record.kind = RecordSpec::Kind::Button;
                if (!Text(*b, at + ".button", &record.code)) {
                    return false;
                }
                if (script != nullptr && !script->Is(Kind::Bool)) {
                    return Fail(at + ".lotusscript", "must be true or false for a button");
                }
                record.script = script != nullptr && script->boolean;
            } else if (const JsonValue* a = r.Find("action"); a != nullptr) {
                record.kind = RecordSpec::Kind::Action;
                const JsonValue* formula = r.Find("formula");
                if (!Text(*a, at + ".action", &record.text) || (formula == nullptr) == (script == nullptr)) {
                    return error_.empty() ? Fail(at, "an action needs one of \"formula\" and \"lotusscript\"")
                                          : false;
                }
                record.script = script != nullptr;
                if (!Text(record.script ? *script : *formula, at, &record.code)) {
                    return false;
                }
            } else if (const JsonValue* o = r.Find("ole"); o != nullptr) {
                record.kind = RecordSpec::Kind::Ole;
                if (!Text(*o, at + ".ole", &record.text, MAXPATH)) {
                    return false;
                }
            } else {
                return Fail(at, "needs one of text, filehotspot, button, action, ole");
            }
            out->push_back(std::move(record));
        }
        return true;
    }

    // A field's declared data type: a kind by name, or any item type as a number.
    bool FieldType(const JsonValue& type, const std::string& at, FieldSpec* field) {
        static const std::pair<const char*, WORD> kTypes[] = {
            {"text", TYPE_TEXT},     {"textlist", TYPE_TEXT_LIST},
            {"number", TYPE_NUMBER}, {"numberlist", TYPE_NUMBER_RANGE},
            {"time", TYPE_TIME},     {"timelist", TYPE_TIME_RANGE}};
        if (type.Is(Kind::Number)) {
            if (type.number < 1 || type.number > 0xFFFF || std::floor(type.number) != type.number) {
                return Fail(at + ".type", "must be an item type from 1 to 65535");
            }
            field->dataType = static_cast<WORD>(type.number);
            return true;
        }
        std::string text;
        if (!Text(type, at + ".type", &text, 16)) {
            return false;
        }
        for (const auto& [name, value] : kTypes) {
            if (text == name) {
                field->dataType = value;
                return true;
            }
        }
        return Fail(at + ".type", "must be text, textlist, number, numberlist, time, timelist or a number");
    }

    bool Fields(const JsonValue& value, const std::string& where, ItemSpec* item) {
        if (!value.Is(Kind::Array) || value.elements.size() > 1000) {
            return Fail(where, "must be an array of fields");
        }
        for (size_t i = 0; i < value.elements.size(); ++i) {
            const JsonValue& f = value.elements[i];
            std::string at = where + "[" + std::to_string(i) + "]";
            if (!f.Is(Kind::Object) || !Known(f, at, {"name", "shared", "type", "default", "comment"})) {
                return error_.empty() ? Fail(at, "must be an object") : false;
            }
            FieldSpec field;
            const JsonValue* name = f.Find("name");
            if (name == nullptr || !Text(*name, at + ".name", &field.name, MAXITEMNAME) ||
                field.name.empty()) {
                return error_.empty() ? Fail(at, "needs a non-empty \"name\"") : false;
            }
            if (const JsonValue* shared = f.Find("shared"); shared != nullptr) {
                if (!shared->Is(Kind::Bool)) {
                    return Fail(at + ".shared", "must be true or false");
                }
                field.shared = shared->boolean;
            }
            if (const JsonValue* type = f.Find("type"); type != nullptr && !FieldType(*type, at, &field)) {
                return false;
            }
            if (const JsonValue* formula = f.Find("default");
                formula != nullptr && !Text(*formula, at + ".default", &field.defaultFormula)) {
                return false;
            }
            if (const JsonValue* formula = f.Find("default");
                formula != nullptr && !Text(*formula, at + ".default", &field.defaultFormula, 1024))
                return false;
            item->fields.push_back(std::move(field));
        }
        return true;
    }

    bool NumberRanges(const JsonValue& v, const std::string& where, ItemSpec* item) {
        const JsonValue* ranges = v.Find("ranges");
        if (ranges == nullptr) {
            return true;
        }
        if (!ranges->Is(Kind::Array) || ranges->elements.size() > 0xFFFF) {
            return Fail(where + ".ranges", "must be an array of [lower, upper] pairs");
        }
        for (size_t i = 0; i < ranges->elements.size(); ++i) {
            const JsonValue& pair = ranges->elements[i];
            if (!pair.Is(Kind::Array) || pair.elements.size() != 2 || !pair.elements[0].Is(Kind::Number) ||
                !pair.elements[1].Is(Kind::Number)) {
                return Fail(where + ".ranges[" + std::to_string(i) + "]",
                            "must be a [lower, upper] pair of numbers");
            }
            item->numberRanges.emplace_back(pair.elements[0].number, pair.elements[1].number);
        }
        return true;
    }

    bool TimeList(const JsonValue& v, const JsonValue& value, const std::string& where, ItemSpec* item) {
        if (!value.Is(Kind::Array) || value.elements.size() > 0xFFFF) {
            return Fail(where + ".timelist", "must be an array of times");
        }
        for (size_t i = 0; i < value.elements.size(); ++i) {
            TIMEDATE t;
            if (!Time(value.elements[i], where + ".timelist[" + std::to_string(i) + "]", &t)) {
                return false;
            }
            item->times.push_back(t);
        }
        if (const JsonValue* ranges = v.Find("ranges"); ranges != nullptr) {
            if (!ranges->Is(Kind::Array) || ranges->elements.size() > 0xFFFF) {
                return Fail(where + ".ranges", "must be an array of [lower, upper] pairs");
            }
            for (size_t i = 0; i < ranges->elements.size(); ++i) {
                const JsonValue& pair = ranges->elements[i];
                std::string at = where + ".ranges[" + std::to_string(i) + "]";
                if (!pair.Is(Kind::Array) || pair.elements.size() != 2) {
                    return Fail(at, "must be a [lower, upper] pair");
                }
                TIMEDATE_PAIR p;
                if (!Time(pair.elements[0], at, &p.Lower) || !Time(pair.elements[1], at, &p.Upper)) {
                    return false;
                }
                item->ranges.push_back(p);
            }
        }
        return true;
    }

    bool RichText(const JsonValue& v, const JsonValue& value, const std::string& where, ItemSpec* item) {
        if (!Texts(value, where + ".richtext", &item->texts)) {
            return false;
        }
        if (const JsonValue* font = v.Find("font");
            font != nullptr && !Integer(*font, where + ".font", 4294967295.0, &item->font)) {
            return false;
        }
        if (const JsonValue* style = v.Find("style");
            style != nullptr && !Text(*style, where + ".style", &item->style, 255)) {
            return false;
        }
        const JsonValue* links = v.Find("doclinks");
        if (links == nullptr) {
            return true;
        }
        if (!links->Is(Kind::Array)) {
            return Fail(where + ".doclinks", "must be an array");
        }
        for (size_t i = 0; i < links->elements.size(); ++i) {
            const JsonValue& l = links->elements[i];
            std::string at = where + ".doclinks[" + std::to_string(i) + "]";
            if (!l.Is(Kind::Object) || !Known(l, at, {"replica", "view", "note", "comment"})) {
                return error_.empty() ? Fail(at, "must be an object") : false;
            }
            DocLink link;
            const JsonValue* replica = l.Find("replica");
            const JsonValue* note = l.Find("note");
            if (replica == nullptr || note == nullptr) {
                return Fail(at, "needs \"replica\" and \"note\"");
            }
            if (!Stamp(*replica, at + ".replica", &link.replica) || !Unid(*note, at + ".note", &link.note)) {
                return false;
            }
            if (const JsonValue* view = l.Find("view");
                view != nullptr && !Unid(*view, at + ".view", &link.view)) {
                return false;
            }
            if (const JsonValue* c = l.Find("comment");
                c != nullptr && !Text(*c, at + ".comment", &link.comment, 1024)) {
                return false;
            }
            item->links.push_back(std::move(link));
        }
        return true;
    }

    bool Attachment(const JsonValue& v, const JsonValue& value, const std::string& where, ItemSpec* item) {
        std::string file;
        if (!Text(value, where + ".attachment", &file, MAXPATH)) {
            return false;
        }
        if (!IsContainedPath(file)) {
            return Fail(where + ".attachment", "must be a relative path inside the fixture's directory");
        }
        item->file = baseDir_.empty() ? file : baseDir_ + "/" + file;
        if (const JsonValue* as = v.Find("as"); as != nullptr) {
            if (!Text(*as, where + ".as", &item->attachAs, MAXPATH) || item->attachAs.empty()) {
                return error_.empty() ? Fail(where + ".as", "must not be empty") : false;
            }
        }
        if (const JsonValue* c = v.Find("compression"); c != nullptr) {
            DWORD compression = 0;
            if (!Integer(*c, where + ".compression", COMPRESS_HUFF_LZ1, &compression)) {
                return false;
            }
            item->compression = static_cast<WORD>(compression);
        }
        return true;
    }

    bool MimePart(const JsonValue& value, const std::string& where, ItemSpec* item) {
        if (!value.Is(Kind::Object) ||
            !Known(value, where, {"type", "flags", "boundary", "headers", "body", "bodyAttachment"})) {
            return error_.empty() ? Fail(where, "must be an object") : false;
        }
        DWORD type = 2;
        if (const JsonValue* t = value.Find("type");
            t != nullptr && !Integer(*t, where + ".type", 255, &type)) {
            return false;
        }
        item->partType = static_cast<BYTE>(type);
        if (const JsonValue* f = value.Find("flags");
            f != nullptr && !Integer(*f, where + ".flags", 4294967295.0, &item->partFlags)) {
            return false;
        }
        for (auto [name, out] : {std::pair{"boundary", &item->boundary}, std::pair{"headers", &item->headers},
                                 std::pair{"body", &item->body}}) {
            if (const JsonValue* t = value.Find(name); t != nullptr && !Text(*t, where + "." + name, out)) {
                return false;
            }
        }
        if (const JsonValue* b = value.Find("bodyAttachment"); b != nullptr) {
            if (value.Find("body") != nullptr) {
                return Fail(where, "has a \"body\" and a \"bodyAttachment\"");
            }
            if (!Text(*b, where + ".bodyAttachment", &item->bodyAttachment, MAXPATH) ||
                item->bodyAttachment.empty()) {
                return error_.empty() ? Fail(where + ".bodyAttachment", "must not be empty") : false;
            }
            item->body = item->bodyAttachment;
            item->partFlags |= MIME_PART_BODY_IN_DBOBJECT;
        }
        if (item->boundary.size() + item->headers.size() + item->body.size() > 0xFFFF - 64) {
            return Fail(where, "boundary, headers and body together are too long for one part");
        }
        return true;
    }

    std::string baseDir_;
    std::string error_;
};

} // namespace

bool IsContainedPath(std::string_view path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos) {
            return false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

bool ParseFixture(std::string_view json, const std::string& baseDir, Fixture* fixture, std::string* error) {
    *fixture = Fixture{};
    JsonValue root;
    std::string jsonError;
    if (!ParseJson(json, &root, &jsonError)) {
        *error = "not JSON: " + jsonError;
        return false;
    }
    Reader reader(baseDir);
    if (!reader.Fixture(root, fixture)) {
        *error = reader.Error();
        *fixture = Fixture{};
        return false;
    }
    return true;
}

} // namespace nsffixture
