// Evaluation of a selection over the stored notes.
#include "search_scan.h"
#include "db_store.h"
#include "item_value.h"
#include "note_object.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

namespace notesrt::store {

namespace {

// Converts byte by byte, so the length stays the same; the cast keeps toupper defined for bytes
// above 127.
std::string UpperText(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// A note-reference list as a column: its first entry in the key layout of a parent reference, 32
// lower-case hex digits, the second, first, fourth and third 32-bit word of the id in memory.
std::optional<std::string> ReferenceText(std::string_view value) {
    // The value must have room for the type word, the list head and one id before they are copied.
    if (ValueType(value) != TYPE_NOTEREF_LIST || value.size() < 2 + sizeof(LIST) + sizeof(UNID)) {
        return std::nullopt;
    }
    LIST list;
    std::memcpy(&list, value.data() + 2, sizeof list);
    if (list.ListEntries == 0) {
        return std::string();
    }
    DWORD words[4];
    std::memcpy(words, value.data() + 2 + sizeof list, sizeof words);
    char text[33];
    // Memory words 1, 2, 3, 4 come out as 00000002 00000001 00000004 00000003, without the spaces.
    // The buffer of 33 holds the 32 digits and the terminator.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", words[1], words[0], words[3], words[2]);
    return std::string(text);
}

// Per note, the outcome of each condition and the text of each column, decided by the first item
// of its name.
class Evaluation {
  public:
    // The selection and the column names are kept by reference and must outlive this object. The
    // results and texts run parallel to them, and an empty optional means that no item of that
    // name has been seen yet.
    Evaluation(const Selection& selection, const std::vector<std::string>& columns)
        : selection_(selection), columns_(columns), results_(selection.conditions.size()),
          texts_(columns.size()) {}

    // Must run between notes, or a note would inherit what was decided for the one before it.
    void Reset() {
        std::fill(results_.begin(), results_.end(), std::nullopt);
        std::fill(texts_.begin(), texts_.end(), std::nullopt);
    }

    // Whether the item's value is needed by an undecided condition or column.
    bool Wants(std::string_view name) const {
        // A decided entry no longer asks for its name, so a later item of the same name is skipped
        // and its value is not fetched.
        for (size_t i = 0; i < results_.size(); ++i) {
            if (!results_[i] && NameEquals(selection_.conditions[i].name, name)) {
                return true;
            }
        }
        for (size_t i = 0; i < texts_.size(); ++i) {
            if (!texts_[i] && NameEquals(columns_[i], name)) {
                return true;
            }
        }
        return false;
    }

    void Item(std::string_view name, std::string_view value) {
        // The entries are views into the value; what is kept beyond this call is copied into
        // texts_.
        std::vector<std::string_view> entries;
        const bool text = TextEntries(value, &entries);
        for (size_t i = 0; i < results_.size(); ++i) {
            const Condition& c = selection_.conditions[i];
            if (!results_[i] && NameEquals(c.name, name)) {
                // @IsAvailable is met by an item of any type. A comparison is met when one entry
                // of a text list matches, so "red", "blue" satisfies = "blue"; an item that is not
                // text gives false. That false is final too, even if a second item of the name
                // would match.
                results_[i] = c.presence ||
                              (text && std::any_of(entries.begin(), entries.end(), [&](std::string_view e) {
                                   return c.upper ? UpperText(e) == c.value : e == c.value;
                               }));
            }
        }
        const std::optional<std::string> reference = text ? std::nullopt : ReferenceText(value);
        for (size_t i = 0; i < texts_.size(); ++i) {
            if (!texts_[i] && NameEquals(columns_[i], name)) {
                // A column takes the first text entry or the reference digits; other types give
                // empty text, which also counts as decided.
                texts_[i] = text && !entries.empty() ? std::string(entries.front()) : reference.value_or("");
                // A design note's title list is its name and aliases, read as the "name | alias" text.
                for (size_t e = 1; text && e < entries.size() && NameEquals(name, "$TITLE"); ++e) {
                    // A title list of "Main" and "m" becomes "Main|m"; for other items the later
                    // entries are left out.
                    texts_[i]->append("|").append(entries[e]);
                }
            }
        }
    }

    bool Matches() const {
        std::vector<bool> results(results_.size());
        for (size_t i = 0; i < results_.size(); ++i) {
            // A missing item is the empty text, and not available.
            const Condition& c = selection_.conditions[i];
            // Undecided here means that the note has no such item, so the missing-item rule takes
            // the place of a comparison.
            results[i] = results_[i].value_or(!c.presence && c.value.empty());
        }
        return selection_.Evaluate(results);
    }

    // Gives one text per name asked for, in the same order and empty where the item is missing, so
    // callers can index the result without a check.
    std::vector<std::string> Columns() const {
        std::vector<std::string> out;
        for (const auto& t : texts_) {
            out.push_back(t.value_or(std::string()));
        }
        return out;
    }

  private:
    const Selection& selection_;
    const std::vector<std::string>& columns_;
    std::vector<std::optional<bool>> results_;
    std::vector<std::optional<std::string>> texts_;
};

// Reads the row by position, so the column numbers here must change together with the select list
// in SelectNotes.
SEARCH_MATCH MatchOf(const Statement& q) {
    SEARCH_MATCH m{};
    m.ID.NoteID = static_cast<NOTEID>(q.Int(0));
    std::string_view unid = q.Blob(1);
    // The copy is limited to the size of the id, and a shorter blob leaves the rest zero. File and
    // Note are then read back from the copied bytes.
    std::memcpy(&m.OriginatorID, unid.data(), std::min<size_t>(unid.size(), sizeof(UNID)));
    m.ID.File = m.OriginatorID.File;
    m.ID.Note = m.OriginatorID.Note;
    m.NoteClass = static_cast<WORD>(q.Int(2));
    m.OriginatorID.Sequence = static_cast<DWORD>(q.Int(3));
    m.OriginatorID.SequenceTime = TimeOf(q.Int(4));
    m.SERetFlags = SE_FMATCH;
    return m;
}

} // namespace

STATUS SelectNotes(Connection& db, const Selection& selection, WORD classMask, int64_t since,
                   const std::vector<std::string>& columnItems, std::vector<Selected>* selected,
                   int64_t* until) {
    // Both queries run in one transaction, so that the until time and the notes belong to the same
    // state of the database. The callers hold the database's mutex around this.
    if (STATUS status = db.Exec("BEGIN"); status != NOERROR) {
        return status;
    }
    STATUS status = NOERROR;
    {
        // The until time is one past the last change: with last_modified 500 it is 501, and a
        // later search from there takes notes stamped 501 or more, without repeating those already
        // seen.
        Statement last(db, "SELECT last_modified FROM header");
        if (last.Step()) {
            *until = last.Int(0) + 1;
        }
        status = last.Status();
    }
    if (status == NOERROR) {
        // The left join keeps notes without items, which a formula may still select. The order
        // matters twice: the rows of a note must be adjacent for the grouping below, and ord
        // decides which of several items with one name comes first.
        Statement q(db, "SELECT n.note_id, n.unid, n.class, n.seq, n.seq_time, i.name, i.value "
                        "FROM notes n LEFT JOIN items i ON i.note_id = n.note_id "
                        "WHERE n.deleted = 0 AND (n.class & ?) != 0 AND n.modified >= ? "
                        "ORDER BY n.note_id, i.ord");
        q.Bind(1, classMask).Bind(2, since);
        Evaluation evaluation(selection, columnItems);
        std::optional<SEARCH_MATCH> current;
        // Closes the note gathered so far; before the first row there is none and it does nothing.
        auto finish = [&] {
            if (current && evaluation.Matches()) {
                selected->push_back(Selected{*current, evaluation.Columns()});
            }
        };
        while (q.Step()) {
            NOTEID id = static_cast<NOTEID>(q.Int(0));
            // A new id ends the previous note. With rows for notes 7, 7 and 9, note 7 is closed on
            // reaching 9, and note 9 by the call after the loop. finish has to come before current
            // and the evaluation are overwritten.
            if (!current || current->ID.NoteID != id) {
                finish();
                current = MatchOf(q);
                evaluation.Reset();
            }
            std::string_view name = q.Blob(5);
            // The name is empty on the single row of a note without items.
            if (!name.empty() && evaluation.Wants(name)) {
                evaluation.Item(name, q.Blob(6)); // values are read only for the names asked about
            }
        }
        finish();
        // Step also returns false on an error, so the status tells that from the end of the rows.
        // On an error, selected may already hold some matches.
        status = q.Status();
    }
    // Runs after a failed query as well, so the transaction does not stay open on the connection.
    db.Exec("COMMIT");
    return status;
}

} // namespace notesrt::store
