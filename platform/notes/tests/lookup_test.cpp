// Name lookups in the directory: group documents by name in a namespace view, their members one by
// one, names without documents, and the errors.
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

class LookupTest : public StoreTest {
  protected:
    // The base SetUp runs first, because CreateDb and the notes below need the store it prepares.
    void SetUp() override {
        StoreTest::SetUp();
        db_ = CreateDb("names.nsf");
        NOTEHANDLE view = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db_, &view), NOERROR);
        WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(view, _NOTE_CLASS, &viewClass);
        NSFItemSetText(view, VIEW_TITLE_ITEM, "($VIMGroups)", MAXWORD);
        // The formula decides which documents count as groups, so the Person note added last must
        // stay out of the results although its ListName is also "Servers".
        NSFItemSetText(view, VIEW_FORMULA_ITEM, R"(SELECT (Form = "Group"))", MAXWORD);
        NSFItemAppendTextList(view, VIEW_SORT_COLUMNS_ITEM, "ListName", MAXWORD, TRUE);
        ASSERT_EQ(NSFNoteUpdate(view, 0), NOERROR);
        NSFNoteClose(view);
        AddGroup("Servers", {"CN=Srv1/O=Org1", "CN=Srv2/O=Org1"});
        AddGroup("Others", {"CN=Srv1/O=Org2"});
        // Differs from the group before it in case alone, so one lookup of that name has to give
        // two matches.
        AddGroup("others", {"CN=Srv3/O=Org1"});
        AddNote(db_, {{"Form", "Person"}, {"ListName", "Servers"}});
    }

    void AddGroup(const std::string& name, const std::vector<std::string>& members) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFItemSetText(note, "Form", "Group", MAXWORD);
        NSFItemSetText(note, "ListName", name.c_str(), MAXWORD);
        for (const std::string& member : members)
            NSFItemAppendTextList(note, "Members", member.c_str(), MAXWORD, TRUE);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }

    // Per name, per match, the members (read until ERR_NO_MORE_MEMBERS).
    using Result = std::vector<std::vector<std::vector<std::string>>>;
    // Walks the buffer in three levels: names, matches of a name, member texts of a match. Each
    // locate call starts from nullptr and then takes the previous position. A name without matches
    // still adds an empty entry, which keeps the result aligned with the names asked for.
    static Result Walk(MEMHANDLE buffer) {
        Result result;
        void* lookup = OSLockObject(buffer);
        WORD matches = 0;
        for (void* name = NAMELocateNextName(lookup, nullptr, &matches); name != nullptr;
             name = NAMELocateNextName(lookup, name, &matches)) {
            auto& perName = result.emplace_back();
            for (void* match = NAMELocateNextMatch(lookup, name, nullptr); match != nullptr;
                 match = NAMELocateNextMatch(lookup, name, match)) {
                auto& members = perName.emplace_back();
                char text[512];
                STATUS status = NOERROR;
                for (WORD i = 0; (status = NAMEGetTextItem(match, 0, i, text, sizeof text)) == NOERROR; ++i)
                    members.push_back(text);
                // The inner loop stops on any status but NOERROR, so this tells the normal end of
                // the list from a real error.
                EXPECT_EQ(status, ERR_NO_MORE_MEMBERS);
            }
            // The count reported with the name must agree with the matches actually walked.
            EXPECT_EQ(perName.size(), matches);
        }
        OSUnlockObject(buffer);
        return result;
    }

    // The name arguments are strings packed one after another, each ended by a zero byte, so the
    // caller gives the number of strings as well. The item asked for is fixed to "Members", which
    // is why Walk reads item 0.
    static STATUS Lookup(const char* server, const std::string& spaces, WORD spaceCount,
                         const std::string& names, WORD nameCount, MEMHANDLE* buffer) {
        return NAMELookup(server, 0, spaceCount, spaces.data(), nameCount, names.data(), 1, "Members",
                          buffer);
    }

    DBHANDLE db_ = NULLHANDLE;
};

TEST_F(LookupTest, GroupsAreFoundByNameWithTheirMembersInOrder) {
    MEMHANDLE buffer = NULLHANDLE;
    // The explicit length keeps the embedded zeros and the final one: 7+1, 6+1 and 6+1 make 22.
    // Built from the bare literal, the string would end after "servers".
    const std::string names("servers\0Nobody\0OTHERS", 22);
    ASSERT_EQ(Lookup(nullptr, std::string("($VIMGroups)", 13), 1, names, 3, &buffer), NOERROR);
    ASSERT_NE(buffer, NULLHANDLE);
    EXPECT_EQ(Walk(buffer),
              (Result{{{"CN=Srv1/O=Org1", "CN=Srv2/O=Org1"}}, {}, {{"CN=Srv1/O=Org2"}, {"CN=Srv3/O=Org1"}}}))
        << "names without regard to case; no match is a result; other forms are not groups";
    OSMemFree(buffer);
}

TEST_F(LookupTest, ItemsAndMembersOutsideTheMatchAreRefusedOrEnd) {
    MEMHANDLE buffer = NULLHANDLE;
    // Three item names in 8+8+9 = 25 bytes, read below by index: 0 Members, 1 Missing, 2 ListName.
    const std::string items("Members\0Missing\0ListName", 25);
    ASSERT_EQ(NAMELookup("CN=Srv1/O=Org1", 0, 1, "($VIMGroups)", 1, "Others", 3, items.data(), &buffer),
              NOERROR)
        << "this server by name";
    void* lookup = OSLockObject(buffer);
    void* name = NAMELocateNextName(lookup, nullptr, nullptr);
    void* match = NAMELocateNextMatch(lookup, name, nullptr);
    ASSERT_NE(match, nullptr);
    // Eight bytes hold "Others" whole, but of "CN=Srv1/O=Org1" just seven characters and the
    // terminator.
    char text[8];
    // An item the document lacks reads as an empty list, whereas index 3, beyond the three items
    // requested, is a bad parameter.
    EXPECT_EQ(NAMEGetTextItem(match, 1, 0, text, sizeof text), ERR_NO_MORE_MEMBERS);
    ASSERT_EQ(NAMEGetTextItem(match, 2, 0, text, sizeof text), NOERROR);
    EXPECT_STREQ(text, "Others");
    ASSERT_EQ(NAMEGetTextItem(match, 0, 0, text, sizeof text), NOERROR);
    EXPECT_STREQ(text, "CN=Srv1") << "cut to the buffer";
    EXPECT_EQ(NAMEGetTextItem(match, 3, 0, text, sizeof text), ERR_BAD_PARAM);
    EXPECT_EQ(NAMEGetTextItem(match, 0, 0, nullptr, 0), ERR_BAD_PARAM);
    // One name was asked for, so the step after it ends the walk.
    EXPECT_EQ(NAMELocateNextName(lookup, name, nullptr), nullptr);
    OSUnlockObject(buffer);
    OSMemFree(buffer);
}

TEST_F(LookupTest, AnotherServerOrAMissingNamespaceFails) {
    MEMHANDLE buffer = NULLHANDLE;
    EXPECT_EQ(NAMELookup("CN=Elsewhere/O=Org9", 0, 1, "($VIMGroups)", 1, "Servers", 1, "Members", &buffer),
              ERR_SERVER_NOT_LOCAL);
    EXPECT_EQ(NAMELookup(nullptr, 0, 1, "($NoSuchView)", 1, "Servers", 1, "Members", &buffer), ERR_NOT_FOUND);
    // Checked after two failed calls: neither may leave a handle that the caller would have to
    // free.
    EXPECT_EQ(buffer, NULLHANDLE);
    EXPECT_EQ(NAMELookup(nullptr, 0, 1, "($VIMGroups)", 1, nullptr, 1, "Members", &buffer), ERR_BAD_PARAM);
}

} // namespace
