// Views: design-note lookup by name, collections in sorted order, batched reads and key lookup.
#include "store_fixture.h"
#include <cstring>
#include <strings.h>

namespace {

using storetest::Fields;
using storetest::StoreTest;

// The shared fixture opens a fresh database for a test and gives it helpers that write a view
// note, open it as a collection and read note ids from a position. Sort order, matching and
// buffering are then checked through the NIF calls alone. CategorizedViewTest builds on the same
// helpers.
class ViewTest : public StoreTest {
  protected:
    // The base set-up runs first, since CreateDb belongs to StoreTest. db_ is then the database
    // that holds the view notes and the documents alike.
    void SetUp() override {
        StoreTest::SetUp();
        db_ = CreateDb("names.nsf");
    }
    // Writes a view as a design note: a title, a selection formula and a text list of sort
    // columns, whose order is the order of the sort keys. The checks here are EXPECT, not ASSERT,
    // because a gtest ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    NOTEID AddView(const std::string& title, const std::string& formula,
                   const std::vector<std::string>& columns) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        // The class must be set before the update. Without it the note would be no view, and
        // opening it would fail as the plain document does in EmptyViewAndBadViewNotes.
        WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
        NSFItemSetText(note, VIEW_TITLE_ITEM, title.c_str(), MAXWORD);
        NSFItemSetText(note, VIEW_FORMULA_ITEM, formula.c_str(), MAXWORD);
        // One list entry is appended per column. With no columns the loop does not run and the
        // note gets no sort item, which the "All" view relies on.
        for (const std::string& c : columns) {
            NSFItemAppendTextList(note, VIEW_SORT_COLUMNS_ITEM, c.c_str(), MAXWORD, TRUE);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        // The id is asked for after the update, because a new note gets its id when it is first
        // stored.
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // db_ goes in twice, once as the database of the view note and once as that of the documents.
    // The caller owns the collection and ends it with NIFCloseCollection.
    HCOLLECTION Open(NOTEID view) {
        HCOLLECTION collection = 0;
        EXPECT_EQ(
            NIFOpenCollection(db_, db_, view, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
        return collection;
    }
    // One read from the position; the position moves on.
    std::vector<NOTEID> Read(HCOLLECTION collection, COLLECTIONPOSITION* position, DWORD skip, DWORD count) {
        MEMHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        // Starts at a value the check below rejects, so a call that never writes the signal is
        // noticed.
        WORD signal = 0xFFFF;
        EXPECT_EQ(NIFReadEntries(collection, position, NAVIGATE_NEXT, skip, NAVIGATE_NEXT, count,
                                 READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal),
                  NOERROR);
        // Zero means the buffer limit did not cut the read short. A read of two entries out of
        // four also ends with zero, because the count was reached. A read too large for one buffer
        // would fail here, so tests of such reads run their own loop.
        EXPECT_EQ(signal, 0);
        std::vector<NOTEID> ids;
        // A read that finds no entry may leave the handle null, and ids then stays empty.
        if (buffer != NULLHANDLE) {
            NOTEID* p = OSLock(NOTEID, buffer);
            // With READ_MASK_NOTEID alone the buffer is a plain array of note ids, with nothing
            // between them.
            ids.assign(p, p + returned);
            OSUnlock(buffer);
            // The buffer belongs to the caller and has to be unlocked before it is freed.
            OSMemFree(buffer);
        }
        // Also catches a null buffer that comes with a count above zero.
        EXPECT_EQ(ids.size(), returned);
        return ids;
    }
    std::vector<NOTEID> ReadAll(HCOLLECTION collection) {
        // A zeroed position stands before the first entry, so a skip of 1 lands on entry 1. A skip
        // of 0 is for a position that already names an entry, such as one set by NIFFindByKey.
        COLLECTIONPOSITION position{};
        return Read(collection, &position, 1, 0xFFFFFFFF);
    }
    DBHANDLE db_ = NULLHANDLE;
};

// The key table of text keys, laid out as callers build it.
std::string KeyTable(const std::vector<std::string>& keys) {
    // Items and values are gathered apart because all the item headers come before the first
    // value. The order is total length and key count, then a pair of words per key, then the
    // values. The total is a WORD, so a table has to stay below 65536 bytes.
    std::string items, values;
    for (const std::string& k : keys) {
        // The first word, the name length, is zero as keys carry no names. The second counts the
        // two type bytes along with the text, so "A" gives 3.
        WORD header[2] = {0, static_cast<WORD>(k.size() + 2)};
        items.append(reinterpret_cast<const char*>(header), sizeof header);
        // The length 2 is passed because the first byte is zero and would otherwise end the
        // literal, leaving an empty string.
        values += std::string("\x00\x05", 2) + k;
    }
    WORD head[2] = {static_cast<WORD>(4 + items.size() + values.size()), static_cast<WORD>(keys.size())};
    return std::string(reinterpret_cast<const char*>(head), sizeof head) + items + values;
}

TEST_F(ViewTest, DesignNoteIsFoundByNameOrAliasInAnyCase) {
    // The title holds two names parted by a bar, and either one must find the view.
    NOTEID view = AddView("Configurations | ($Config)", R"(SELECT Form = "Server")", {"ServerName"});
    // A form of the same title, so that the name alone does not settle which note is meant.
    AddNote(db_, {{"$TITLE", "Configurations"}}, NOTE_CLASS_FORM);
    NOTEID found = 0;
    ASSERT_EQ(NIFFindDesignNote(db_, "configurations", NOTE_CLASS_VIEW, &found), NOERROR);
    EXPECT_EQ(found, view);
    ASSERT_EQ(NIFFindDesignNote(db_, "($CONFIG)", NOTE_CLASS_VIEW, &found), NOERROR);
    EXPECT_EQ(found, view);
    // "Config" is a part of both names but equal to neither, so a lookup that took partial matches
    // would fail here.
    EXPECT_EQ(ERR(NIFFindDesignNote(db_, "Config", NOTE_CLASS_VIEW, &found)), ERR_NOT_FOUND);
    // found still held the view's id from the lookup before, so zero shows that a failed lookup
    // clears it.
    EXPECT_EQ(found, 0u);
    ASSERT_EQ(NIFFindDesignNote(db_, "Configurations", NOTE_CLASS_FORM, &found), NOERROR);
    EXPECT_NE(found, view) << "the class decides which design note is meant";
}

TEST_F(ViewTest, EntriesComeInSortedOrderAndInBatches) {
    NOTEID view = AddView("Servers", R"(SELECT Form = "Server")", {"ServerName"});
    NOTEID c = AddNote(db_, {{"Form", "Server"}, {"ServerName", "charlie"}});
    NOTEID a = AddNote(db_, {{"Form", "Server"}, {"ServerName", "Alpha"}});
    // The formula leaves this one out. Were it selected, "aaa" would show up near the front of the
    // order.
    AddNote(db_, {{"Form", "Person"}, {"ServerName", "aaa"}});
    NOTEID none = AddNote(db_, {{"Form", "Server"}});
    NOTEID b = AddNote(db_, {{"Form", "Server"}, {"ServerName", "bravo"}});
    HCOLLECTION collection = Open(view);
    EXPECT_EQ(ReadAll(collection), (std::vector<NOTEID>{none, a, b, c})) << "a missing column sorts first";

    COLLECTIONPOSITION position{};
    // From position 0 a skip of 1 and a count of 2 give entries 1 and 2 and leave the position on
    // 2. The next read then starts at 3, and the third finds nothing after 4.
    EXPECT_EQ(Read(collection, &position, 1, 2), (std::vector<NOTEID>{none, a}));
    EXPECT_EQ(position.Tumbler[0], 2u);
    EXPECT_EQ(Read(collection, &position, 1, 2), (std::vector<NOTEID>{b, c}));
    EXPECT_TRUE(Read(collection, &position, 1, 2).empty());

    AddNote(db_, {{"Form", "Server"}, {"ServerName", "delta"}});
    EXPECT_EQ(ReadAll(collection).size(), 4u) << "a collection holds the view as of its opening";
    ASSERT_EQ(NIFCloseCollection(collection), NOERROR);
    // The handle is dead after the first close, and a second close reports that instead of
    // succeeding quietly.
    EXPECT_EQ(NIFCloseCollection(collection), ERR_BAD_HANDLE);
    HCOLLECTION again = Open(view);
    EXPECT_EQ(ReadAll(again).size(), 5u);
    NIFCloseCollection(again);
}

TEST_F(ViewTest, FindByKeyMatchesLeadingColumnsWithoutRegardToCase) {
    // The entries sort as A/B twice, then A/C, then B/A. The two A/B documents differ in case
    // alone, so they share places 1 and 2.
    NOTEID view = AddView("Rules", R"(SELECT Form = "Rule")", {"Server", "Kind"});
    AddNote(db_, {{"Form", "Rule"}, {"Server", "A"}, {"Kind", "C"}});
    NOTEID ab1 = AddNote(db_, {{"Form", "Rule"}, {"Server", "a"}, {"Kind", "B"}});
    NOTEID ab2 = AddNote(db_, {{"Form", "Rule"}, {"Server", "A"}, {"Kind", "b"}});
    AddNote(db_, {{"Form", "Rule"}, {"Server", "B"}, {"Kind", "A"}});
    HCOLLECTION collection = Open(view);

    const std::string keys = KeyTable({"A", "B"});
    // 4 bytes of head, 2 * 4 of item headers and 2 * 3 of values make 18.
    ASSERT_EQ(keys.size(), 18u);
    COLLECTIONPOSITION position{};
    DWORD matches = 0;
    ASSERT_EQ(NIFFindByKey(collection, keys.data(), FIND_CASE_INSENSITIVE, &position, &matches), NOERROR);
    EXPECT_EQ(matches, 2u);
    EXPECT_EQ(position.Tumbler[0], 1u);
    MEMHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    // The skip of 0 begins at the found entry itself. The count is not bounded by the matches, so
    // all four entries from place 1 come back.
    ASSERT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, 0xFFFFFFFF,
                             READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, nullptr),
              NOERROR);
    ASSERT_EQ(returned, 4u);
    // Either of the two may come first, since the test leaves the order of entries that differ in
    // case alone open.
    NOTEID first = OSLock(NOTEID, buffer)[0];
    OSUnlock(buffer);
    OSMemFree(buffer);
    EXPECT_TRUE(first == ab1 || first == ab2);

    // A single key is compared with the leading column alone, so the documents whose Kind is "b"
    // do not count. What remains is the one with Server "B" at place 4.
    const std::string one = KeyTable({"b"});
    ASSERT_EQ(NIFFindByKey(collection, one.data(), FIND_CASE_INSENSITIVE, &position, &matches), NOERROR);
    EXPECT_EQ(position.Tumbler[0], 4u);
    EXPECT_EQ(matches, 1u);
    EXPECT_EQ(ERR(NIFFindByKey(collection, one.data(), 0, &position, &matches)), ERR_NOT_FOUND)
        << "without the flag the case counts";
    const std::string missing = KeyTable({"Z"});
    EXPECT_EQ(ERR(NIFFindByKey(collection, missing.data(), FIND_CASE_INSENSITIVE, &position, &matches)),
              ERR_NOT_FOUND);
    std::string truncated = keys;
    // Overwrites the low byte of the total length, turning 18 into 10. The head and two item
    // headers already need 4 + 8 = 12 bytes, so the table contradicts itself and must be refused.
    truncated[0] = 10; // shorter than its items
    EXPECT_EQ(NIFFindByKey(collection, truncated.data(), FIND_CASE_INSENSITIVE, &position, &matches),
              ERR_BAD_PARAM);
    NIFCloseCollection(collection);
}

// A column that is a formula of item names and quoted texts joined by "+" sorts and finds by the
// texts put together; a column that only looks like one stays an item's name.
TEST_F(ViewTest, AFormulaColumnIsItsItemsAndTextsPutTogether) {
    // The first column yields texts such as "Srv1+E". "Odd+" ends in a plus sign with nothing
    // after it, so it is taken as the name of an item.
    NOTEID view = AddView("(AutoUpdate)", R"(SELECT Form = "AU")", {R"(AU_Server + "+" + AU_Kind)", "Odd+"});
    NOTEID engine = AddNote(db_, {{"Form", "AU"}, {"AU_Server", "Srv1"}, {"AU_Kind", "E"}, {"Odd+", "x"}});
    NOTEID dat = AddNote(db_, {{"Form", "AU"}, {"AU_Server", "Srv1"}, {"AU_Kind", "D"}, {"Odd+", "y"}});
    NOTEID other = AddNote(db_, {{"Form", "AU"}, {"AU_Server", "Srv0"}, {"AU_Kind", "E"}});
    HCOLLECTION collection = Open(view);
    // The joined texts are "Srv0+E", "Srv1+D" and "Srv1+E", the reverse of the order in which the
    // notes were added.
    EXPECT_EQ(ReadAll(collection), (std::vector<NOTEID>{other, dat, engine}));
    COLLECTIONPOSITION position{};
    DWORD matches = 0;
    const std::string key = KeyTable({"srv1+d"});
    ASSERT_EQ(NIFFindByKey(collection, key.data(), FIND_CASE_INSENSITIVE, &position, &matches), NOERROR);
    EXPECT_EQ(matches, 1u);
    EXPECT_EQ(position.Tumbler[0], 2u);
    // The second key matches "x" in the item "Odd+", which proves that column was read by its
    // name. Together the keys leave just the third entry.
    const std::string both = KeyTable({"Srv1+E", "x"});
    ASSERT_EQ(NIFFindByKey(collection, both.data(), FIND_CASE_INSENSITIVE, &position, &matches), NOERROR);
    EXPECT_EQ(position.Tumbler[0], 3u);
    NIFCloseCollection(collection);
}

TEST_F(ViewTest, AReferenceColumnIsTheParentsKeyText) {
    NOTEID view = AddView("(Children)", R"(SELECT Form = "Copy")", {"$REF"});
    // Parents whose ids differ in every word, so that a word put in the wrong place shows.
    const UNID parents[2] = {UNID{{{0x11112222u, 0x3333A444u}}, {{0x5555B666u, 0x77778888u}}},
                             UNID{{{0x00000001u, 0x00000002u}}, {{0x00000003u, 0x0000000Fu}}}};
    NOTEID children[2] = {};
    for (int i = 0; i < 2; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFItemSetText(note, "Form", "Copy", MAXWORD);
        // The item's value is a list count followed directly by one UNID. Both are copied in as
        // bytes, so the layout has no padding and needs no alignment.
        char value[sizeof(LIST) + sizeof(UNID)];
        const LIST list{1};
        std::memcpy(value, &list, sizeof list);
        std::memcpy(value + sizeof list, &parents[i], sizeof(UNID));
        // The 4 is the length of the name "$REF". The item is marked as summary data, like a field
        // a view column can show.
        ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, value, sizeof value),
                  NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteGetInfo(note, _NOTE_ID, &children[i]);
        NSFNoteClose(note);
    }
    NOTEID orphan = AddNote(db_, {{"Form", "Copy"}});
    HCOLLECTION collection = Open(view);
    // In the key text the second word of each pair comes first, eight hex digits a word. The
    // second parent gives 00000002... and the first 3333a444..., so the later child sorts ahead.
    EXPECT_EQ(ReadAll(collection), (std::vector<NOTEID>{orphan, children[1], children[0]}))
        << "the empty text first, then the keys in order";
    struct Case {
        const char* key;
        NOTEID expected;
    };
    // An expected id of 0 marks a key that must not be found. The last key is the first half of a
    // real one, which shows that a key has to match the whole text and not just its beginning.
    const Case cases[] = {
        {"3333a4441111222277778888"
         "5555b666",
         children[0]},
        {"00000002000000010000000f00000003", children[1]},
        {"00000002000000010000000F00000003", children[1]}, // found without regard to case
        {"111122223333a4445555b66677778888", 0},           // the words as they lie in memory
        {"3333a44411112222", 0},
    };
    for (const Case& c : cases) {
        const std::string keys = KeyTable({c.key});
        COLLECTIONPOSITION position{};
        DWORD matches = 0;
        const STATUS status =
            NIFFindByKey(collection, keys.data(), FIND_CASE_INSENSITIVE, &position, &matches);
        if (c.expected == 0) {
            EXPECT_EQ(ERR(status), ERR_NOT_FOUND) << c.key;
            continue;
        }
        ASSERT_EQ(status, NOERROR) << c.key;
        EXPECT_EQ(matches, 1u);
        // A skip of 0 reads the very entry the lookup stopped at, tying the position to a note id.
        std::vector<NOTEID> found = Read(collection, &position, 0, 1);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], c.expected) << c.key;
    }
    NIFCloseCollection(collection);
}

TEST_F(ViewTest, EmptyViewAndBadViewNotes) {
    NOTEID view = AddView("Nothing", R"(SELECT Form = "None")", {"X"});
    HCOLLECTION collection = Open(view);
    EXPECT_TRUE(ReadAll(collection).empty());
    NIFCloseCollection(collection);

    // An ordinary document has no view class, so opening it as a view has to fail. It stays in the
    // database and is the one document the "All" view finds below.
    NOTEID document = AddNote(db_, {{"Form", "Memo"}});
    HCOLLECTION c = 0;
    EXPECT_EQ(NIFOpenCollection(db_, db_, document, 0, NULLHANDLE, &c, nullptr, nullptr, nullptr, nullptr),
              ERR_INVALID_NOTE);
    // The quotes in the formula do not pair up. Storing the note still succeeds, and the error
    // comes when the view is opened.
    NOTEID broken = AddView("Broken", R"(SELECT Form = "a"b")", {"X"});
    EXPECT_EQ(NIFOpenCollection(db_, db_, broken, 0, NULLHANDLE, &c, nullptr, nullptr, nullptr, nullptr),
              ERR_FORMULA_COMPILATION);
    NOTEID all = AddView("All", "SELECT @All", {});
    NOTEHANDLE viewNote = NULLHANDLE;
    UNID unid{};
    ASSERT_EQ(NIFOpenCollection(db_, db_, all, 0, NULLHANDLE, &c, &viewNote, &unid, nullptr, nullptr),
              NOERROR);
    // The three view notes made above lie in the same database, yet "SELECT @All" does not return
    // them.
    EXPECT_EQ(ReadAll(c), std::vector<NOTEID>{document}) << "views show documents only";
    NOTEID viewId = 0;
    NSFNoteGetInfo(viewNote, _NOTE_ID, &viewId);
    EXPECT_EQ(viewId, all);
    // The note handle handed out by the open is closed separately from the collection.
    NSFNoteClose(viewNote);
    NIFCloseCollection(c);
}

} // namespace

// Lookups in a larger view agree with a plain walk over its entries, for one and two keys, with and
// without regard to case, at every place of the order.
TEST_F(ViewTest, FindByKeyAgreesWithAWalkOverTheEntries) {
    NOTEID view = AddView("Big", R"(SELECT Form = "Rule")", {"Server", "Kind"});
    const char* servers[] = {"alpha", "Alpha", "ALPHA", "bravo", "Charlie", "charlie", "delta", ""};
    const char* kinds[] = {"x", "X", "y", ""};
    std::vector<std::pair<std::string, std::string>> docs;
    // Eight servers times four kinds give 32 pairs, so 96 documents hold each pair three times.
    // Runs of equal keys, keys differing in case and empty texts all occur.
    for (int i = 0; i < 96; ++i) {
        docs.emplace_back(servers[i % 8], kinds[(i / 8) % 4]);
        AddNote(db_, {{"Form", "Rule"}, {"Server", docs.back().first}, {"Kind", docs.back().second}});
    }
    HCOLLECTION collection = Open(view);
    std::vector<NOTEID> order = ReadAll(collection);
    ASSERT_EQ(order.size(), docs.size());

    // The column texts of each entry in view order, read back from the notes.
    std::vector<std::pair<std::string, std::string>> rows;
    // Reading the texts back in view order gives the walk below the same sequence the lookup
    // searches, without assuming how equal keys are ordered.
    for (NOTEID id : order) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
        char server[64] = "", kind[64] = "";
        NSFItemGetText(note, "Server", server, sizeof server);
        NSFItemGetText(note, "Kind", kind, sizeof kind);
        rows.emplace_back(server, kind);
        NSFNoteClose(note);
    }
    auto same = [](const std::string& a, const std::string& b, bool ci) {
        // The sizes are compared first, so strncasecmp over that length covers both texts whole
        // and a mere prefix does not match.
        return ci ? a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0 : a == b;
    };
    const std::vector<std::vector<std::string>> searches = {
        {"alpha"},      {"ALPHA"},      {"Charlie"},      {"delta"},     {""},          {"zulu"},
        {"alpha", "x"}, {"Alpha", "X"}, {"charlie", "y"}, {"bravo", ""}, {"delta", "q"}};
    for (const auto& keys : searches) {
        for (bool ci : {true, false}) {
            SCOPED_TRACE(keys[0] + (keys.size() > 1 ? "," + keys[1] : "") + (ci ? " ci" : " exact"));
            // rows.size() lies past the last index and stands for "no match yet".
            size_t first = rows.size(), count = 0;
            for (size_t i = 0; i < rows.size(); ++i) {
                bool match = same(rows[i].first, keys[0], ci) &&
                             (keys.size() < 2 || same(rows[i].second, keys[1], ci));
                if (match && first == rows.size())
                    first = i;
                // Counts just the unbroken run from the first match and stops at the first row
                // that differs, which is what the lookup's match count is held against.
                if (first != rows.size()) {
                    if (!match)
                        break;
                    ++count;
                }
            }
            const std::string table = KeyTable(keys);
            COLLECTIONPOSITION position{};
            DWORD matches = 0;
            STATUS status =
                NIFFindByKey(collection, table.data(), ci ? FIND_CASE_INSENSITIVE : 0, &position, &matches);
            // "zulu" and the pair "delta", "q" match no document, so for them the walk and the
            // lookup must both come up empty.
            if (count == 0) {
                EXPECT_EQ(ERR(status), ERR_NOT_FOUND);
                continue;
            }
            ASSERT_EQ(status, NOERROR);
            // The walk counts from 0 and the tumbler from 1, hence the added 1.
            EXPECT_EQ(position.Tumbler[0], first + 1);
            EXPECT_EQ(matches, count);
        }
    }
}

namespace {

class CategorizedViewTest : public ViewTest {
  protected:
    // Builds a plain view first, then reopens the note to add the categorised mark, so both kinds
    // of view share the code of AddView.
    NOTEID AddCategorizedView(const std::string& title, const std::vector<std::string>& columns) {
        NOTEID view = AddView(title, R"(SELECT Form = "Group")", columns);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(db_, view, 0, &note), NOERROR);
        NSFItemSetText(note, VIEW_CATEGORIZED_ITEM, "1", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        return view;
    }
};

TEST_F(CategorizedViewTest, ACategoryEntryLeadsEachRunOfTheLeadingColumn) {
    NOTEID view = AddCategorizedView("Groups", {"GroupType", "ListName"});
    NOTEID b2 = AddNote(db_, {{"Form", "Group"}, {"GroupType", "2"}, {"ListName", "b"}});
    NOTEID a0 = AddNote(db_, {{"Form", "Group"}, {"GroupType", "0"}, {"ListName", "a"}});
    NOTEID a2 = AddNote(db_, {{"Form", "Group"}, {"GroupType", "2"}, {"ListName", "a"}});
    NOTEID upper = AddNote(db_, {{"Form", "Group"}, {"GroupType", "X"}, {"ListName", "c"}});
    NOTEID lower = AddNote(db_, {{"Form", "Group"}, {"GroupType", "x"}, {"ListName", "d"}});
    HCOLLECTION collection = Open(view);
    std::vector<NOTEID> all = ReadAll(collection);
    ASSERT_EQ(all.size(), 8u);
    std::vector<NOTEID> documents;
    std::vector<size_t> categoryAt;
    for (size_t i = 0; i < all.size(); ++i) {
        // Category entries come back among the note ids and are told apart by this bit, so a
        // reader must test it before opening an id as a note.
        if (all[i] & NOTEID_CATEGORY) {
            categoryAt.push_back(i);
        } else {
            documents.push_back(all[i]);
        }
    }
    EXPECT_EQ(categoryAt, (std::vector<size_t>{0, 2, 5})) << "\"X\" and \"x\" are one category";
    EXPECT_EQ(documents, (std::vector<NOTEID>{a0, a2, b2, upper, lower}));

    // A key lookup finds the documents, never their category entry.
    COLLECTIONPOSITION position{};
    DWORD matches = 0;
    std::string keys = KeyTable({"2"});
    ASSERT_EQ(NIFFindByKey(collection, keys.data(), 0, &position, &matches), NOERROR);
    // The order is category, a0, category, a2, b2, category, upper, lower. The category of "2"
    // takes place 3, so its first document is at 4: categories count as places but not as matches.
    EXPECT_EQ(position.Tumbler[0], 4u);
    EXPECT_EQ(matches, 2u);
    keys = KeyTable({"x", "d"});
    ASSERT_EQ(NIFFindByKey(collection, keys.data(), FIND_CASE_INSENSITIVE, &position, &matches), NOERROR);
    EXPECT_EQ(position.Tumbler[0], 8u);
    EXPECT_EQ(matches, 1u);
    NIFCloseCollection(collection);

    // The same view uncategorised has no such entries.
    NOTEID plain = AddView("Plain", R"(SELECT Form = "Group")", {"GroupType", "ListName"});
    HCOLLECTION plainCollection = Open(plain);
    EXPECT_EQ(ReadAll(plainCollection), documents);
    NIFCloseCollection(plainCollection);
}

TEST_F(ViewTest, AWholeViewIsReadInBuffersSignalledMoreToDo) {
    NOTEID view = AddView("Many", R"(SELECT Form = "Many")", {"N"});
    // Five more than one buffer holds, so a whole read needs exactly two calls.
    const DWORD total = NIF_IDS_PER_BUFFER + 5;
    for (DWORD i = 0; i < total; ++i) {
        char n[16];
        // Leading zeros make the text order equal the number order. Without them "10" would sort
        // before "2".
        std::snprintf(n, sizeof n, "%06u", i);
        AddNote(db_, {{"Form", "Many"}, {"N", n}});
    }
    HCOLLECTION collection = Open(view);
    COLLECTIONPOSITION position{};
    std::vector<DWORD> counts;
    std::vector<WORD> signals;
    NOTEID previous = 0;
    bool ordered = true;
    // The starting value only lets the loop begin; each call then replaces it. A failing call
    // leaves the test through the ASSERT, so the loop cannot repeat on an old signal.
    for (WORD signal = SIGNAL_MORE_TO_DO; signal & SIGNAL_MORE_TO_DO;) {
        MEMHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        WORD length = 0;
        // The same position is handed in each time, and the skip of 1 steps past the last entry
        // already returned.
        ASSERT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF,
                                 READ_MASK_NOTEID, &buffer, &length, nullptr, &returned, &signal),
                  NOERROR);
        EXPECT_EQ(length, returned * sizeof(NOTEID));
        NOTEID* ids = OSLock(NOTEID, buffer);
        for (DWORD i = 0; i < returned; ++i) {
            ordered = ordered && ids[i] > previous; // notes were added in column order
            previous = ids[i];
        }
        OSUnlock(buffer);
        OSMemFree(buffer);
        counts.push_back(returned);
        signals.push_back(signal);
    }
    EXPECT_TRUE(ordered) << "the second buffer goes on after the first's last entry";
    EXPECT_EQ(counts, (std::vector<DWORD>{NIF_IDS_PER_BUFFER, 5}));
    EXPECT_EQ(signals, (std::vector<WORD>{SIGNAL_MORE_TO_DO, 0}));
    NIFCloseCollection(collection);
}

// One entry of a summary read: its note id (when asked) and its column texts.
struct SummaryEntry {
    // Stays 0 when the mask leaves the note id out, so expected entries for such reads carry 0 as
    // well.
    NOTEID id = 0;
    std::vector<std::string> values;
    bool operator==(const SummaryEntry&) const = default;
};

// Reads the whole collection with the mask, checking every table's lengths against the buffer.
std::vector<SummaryEntry> ReadSummaries(HCOLLECTION collection, DWORD mask, std::vector<DWORD>* counts) {
    // Repeats the read from one position until the signal no longer asks for more, and walks each
    // buffer entry by entry. counts may be null; otherwise it gets the number of entries of each
    // read.
    std::vector<SummaryEntry> out;
    COLLECTIONPOSITION position{};
    for (WORD signal = SIGNAL_MORE_TO_DO; signal & SIGNAL_MORE_TO_DO;) {
        MEMHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        WORD length = 0;
        EXPECT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF, mask,
                                 &buffer, &length, nullptr, &returned, &signal),
                  NOERROR);
        // With no buffer there is nothing to walk, as when the collection is empty, and stopping
        // here also keeps a failed read from looping.
        if (buffer == NULLHANDLE) {
            break;
        }
        const char* p = OSLock(char, buffer);
        const char* end = p + length;
        for (DWORD i = 0; i < returned; ++i) {
            SummaryEntry e;
            if (mask & READ_MASK_NOTEID) {
                // Copied and not read through a pointer, because texts of odd length leave the
                // following entries unaligned.
                std::memcpy(&e.id, p, sizeof e.id);
                p += sizeof e.id;
            }
            if (mask & READ_MASK_SUMMARYVALUES) {
                ITEM_VALUE_TABLE table;
                std::memcpy(&table, p, sizeof table);
                const char* lengths = p + sizeof table;
                // The table head is followed by one length word per value, and the values begin
                // after the last of them.
                const char* value = lengths + table.Items * sizeof(WORD);
                for (WORD v = 0; v < table.Items; ++v) {
                    WORD valueLength = 0;
                    std::memcpy(&valueLength, lengths + v * sizeof(WORD), sizeof valueLength);
                    WORD type = 0;
                    // Each value starts with its type word, which its length includes. The text is
                    // therefore two bytes shorter than the length says.
                    std::memcpy(&type, value, sizeof type);
                    EXPECT_EQ(type, TYPE_TEXT);
                    e.values.emplace_back(value + sizeof type, valueLength - sizeof type);
                    value += valueLength;
                }
                EXPECT_EQ(value - p, table.Length) << "the table's length counts all of it";
                // Steps by the table's own length, which is counted from its head and not from the
                // note id before it.
                p += table.Length;
            }
            out.push_back(e);
        }
        EXPECT_EQ(p, end) << "the buffer length counts every entry";
        OSUnlock(buffer);
        OSMemFree(buffer);
        if (counts != nullptr) {
            counts->push_back(returned);
        }
    }
    return out;
}

TEST_F(CategorizedViewTest, SummaryReadsGiveEachEntrysColumnTextsAsTheMaskAsks) {
    NOTEID view = AddCategorizedView("Groups", {"GroupType", "ListName + \"!\""});
    NOTEID b = AddNote(db_, {{"Form", "Group"}, {"GroupType", "2"}, {"ListName", "b"}});
    NOTEID a = AddNote(db_, {{"Form", "Group"}, {"GroupType", "2"}, {"ListName", "a"}});
    NOTEID none = AddNote(db_, {{"Form", "Group"}, {"ListName", "z"}});
    HCOLLECTION collection = Open(view);
    // A category entry has no note behind it. Its id is the category bit joined with the
    // category's number in view order, starting from 1.
    const DWORD category1 = NOTEID_CATEGORY | 1, category2 = NOTEID_CATEGORY | 2;
    // A category carries the leading column's text alone, while a document carries both columns.
    // The document without a GroupType falls under a category with empty text, which sorts first.
    const std::vector<SummaryEntry> both = {
        {category1, {""}}, {none, {"", "z!"}}, {category2, {"2"}}, {a, {"2", "a!"}}, {b, {"2", "b!"}}};
    EXPECT_EQ(ReadSummaries(collection, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, nullptr), both);
    std::vector<SummaryEntry> valuesOnly = both;
    for (SummaryEntry& e : valuesOnly) {
        e.id = 0;
    }
    EXPECT_EQ(ReadSummaries(collection, READ_MASK_SUMMARYVALUES, nullptr), valuesOnly);

    COLLECTIONPOSITION position{};
    MEMHANDLE buffer = NULLHANDLE;
    // A mask that asks for nothing is refused, and so is one with a bit the read does not support,
    // even beside the valid note id bit.
    for (DWORD mask : std::vector<DWORD>{0, 0x0004, READ_MASK_NOTEID | 0x0100}) {
        EXPECT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1, mask, &buffer,
                                 nullptr, nullptr, nullptr, nullptr),
                  ERR_BAD_PARAM)
            << "mask " << mask;
    }
    NIFCloseCollection(collection);
}

TEST_F(ViewTest, SummaryReadsStopAtTheBufferLimitAndRefuseAnEntryLargerThanIt) {
    NOTEID view = AddView("Long", R"(SELECT Form = "Long")", {"N", "Text"});
    const std::string text(1000, 'x');
    std::vector<SummaryEntry> expected;
    // An entry takes 1021 bytes, so 64 of them need 65344. A 65th would bring that to 66365, more
    // than the WORD buffer length can express. 200 entries thus split into three reads of 64 and
    // one of 8.
    for (int i = 0; i < 200; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%03d", i);
        expected.push_back({AddNote(db_, {{"Form", "Long"}, {"N", n}, {"Text", text}}), {n, text}});
    }
    HCOLLECTION collection = Open(view);
    std::vector<DWORD> counts;
    EXPECT_EQ(ReadSummaries(collection, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, &counts), expected);
    // 4 + 4 + 2 * 2 + 2 + 3 + 2 + 1000 bytes an entry: 64 fit in one read.
    EXPECT_EQ(counts, (std::vector<DWORD>{64, 64, 64, 8}));
    NIFCloseCollection(collection);

    // The values alone need 4 + 4 + 5 + 65532 = 65545 bytes, so this entry cannot fit even in a
    // buffer of its own. "999" sorts it after the 200 others.
    NOTEID big = AddNote(db_, {{"Form", "Long"}, {"N", "999"}, {"Text", std::string(65530, 'y')}});
    // A new collection is needed, since the one closed above held the view as it was before this
    // note.
    collection = Open(view);
    COLLECTIONPOSITION position{};
    position.Tumbler[0] = 200; // the big entry is the last
    MEMHANDLE buffer = NULLHANDLE;
    DWORD returned = 7;
    EXPECT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1,
                             READ_MASK_SUMMARYVALUES, &buffer, nullptr, nullptr, &returned, nullptr),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer, NULLHANDLE);
    EXPECT_EQ(position.Tumbler[0], 200u) << "a refused read leaves the position";
    // A note id read does not carry the long text, so it succeeds. It also starts from the same
    // position, so getting entry 201 confirms that the refused read did not move it.
    EXPECT_EQ(Read(collection, &position, 1, 1), (std::vector<NOTEID>{big})) << "its note id still reads";
    NIFCloseCollection(collection);
}

} // namespace
