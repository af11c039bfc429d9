// Databases: paths, create, copy, delete, reopen, replica ids, directories, modified-note tables.
#include "store_fixture.h"
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using storetest::StoreTest;
namespace fs = std::filesystem;

// Runs the database calls against real files in the fixture's data directory and checks the
// status, the output and what is left on disk. A test makes a database with CreateDb, reaches it
// again by path, and compares its contents through the ID table of NSFDbGetModifiedNoteTable,
// which the test has to destroy when it gets one. Statuses are checked together with their side
// effects: a refused call must leave the old data, write no file and hand out no handle or table.
class DbTest : public StoreTest {};

// Null for the canonical path asks for the expanded one alone. The returned string is a copy, so
// two results can be compared after the buffer is gone.
std::string Expanded(DBHANDLE db) {
    char expanded[MAXPATH];
    EXPECT_EQ(NSFDbPathGet(db, nullptr, expanded), NOERROR);
    return expanded;
}

TEST_F(DbTest, PathFormsNameTheSameDatabase) {
    DBHANDLE db = CreateDb("Talvex/Config.nsf");
    char canonical[MAXPATH];
    ASSERT_EQ(NSFDbPathGet(db, canonical, nullptr), NOERROR);
    EXPECT_STREQ(canonical, "Talvex/Config.nsf");
    EXPECT_EQ(Expanded(db), DataDir() + "/Talvex/Config.nsf");

    struct Case {
        std::string path;
        STATUS status;
    };
    // The cases show three rules. Case and separator do not matter. A server prefix must be empty
    // or name Srv1/Org1 in full, so Srv1 alone is not local. Dots may go up as long as the result
    // stays in the data directory: other/../Talvex comes back to it, while Talvex/../../x ends one
    // level above and is refused as a path, not as a missing file.
    const std::vector<Case> cases = {
        {"talvex\\config.NSF", NOERROR},
        {"TALVEX/./Config.nsf", NOERROR},
        {"other/../Talvex/Config.nsf", NOERROR},
        {DataDir() + "/talvex/config.nsf", NOERROR},
        {"CN=Srv1/O=Org1!!Talvex\\Config.nsf", NOERROR},
        {"srv1/org1!!talvex/config.nsf", NOERROR},
        {"cn=SRV1/o=ORG1!!talvex/config.nsf", NOERROR},
        {"!!talvex/config.nsf", NOERROR},
        {"CN=Srv2/O=Org1!!talvex/config.nsf", ERR_SERVER_NOT_LOCAL},
        {"Srv1!!talvex/config.nsf", ERR_SERVER_NOT_LOCAL},
        {"../Talvex/Config.nsf", ERR_DB_PATH},
        {"Talvex/../../x/Config.nsf", ERR_DB_PATH},
        {"..\\..\\etc\\passwd", ERR_DB_PATH},
        {"", ERR_DB_PATH},
        {"talvex/missing.nsf", ERR_NOT_FOUND_FILE},
    };
    for (const Case& c : cases) {
        // Starts as null in every round, so the check after a failed open shows that no handle was
        // given out.
        DBHANDLE other = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(c.path.c_str(), &other), c.status) << c.path;
        if (c.status == NOERROR) {
            // The handles differ even for one database, so sameness is judged by the expanded
            // path.
            EXPECT_EQ(Expanded(other), Expanded(db)) << c.path;
            NSFDbClose(other);
        } else {
            EXPECT_EQ(other, NULLHANDLE) << c.path;
        }
    }
}

TEST_F(DbTest, CreateRefusesAnExistingDatabaseUnlessForced) {
    DBHANDLE db = CreateDb("mail.box");
    AddNote(db, {{"Form", "Memo"}});
    NSFDbClose(db);
    // The name differs in case from the file made above, so the clash must be found without regard
    // to case.
    EXPECT_EQ(NSFDbCreate("MAIL.BOX", DBCLASS_NOTEFILE, FALSE), ERR_DB_EXISTS);
    DBHANDLE again = OpenDb("mail.box");
    DHANDLE table = NULLHANDLE;
    // A zero start time asks for the notes of all times, which makes the table a count of what the
    // database holds.
    ASSERT_EQ(NSFDbGetModifiedNoteTable(again, NOTE_CLASS_ALL, TIMEDATE{}, nullptr, &table), NOERROR);
    EXPECT_EQ(IDEntries(table), 1u) << "the refused create left the database as it was";
    IDDestroyTable(table);
    NSFDbClose(again);

    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, TRUE), NOERROR);
    DBHANDLE fresh = OpenDb("mail.box");
    // Set back to null because the destroyed table's handle is still in it; otherwise the null
    // check below would prove nothing.
    table = NULLHANDLE;
    EXPECT_EQ(NSFDbGetModifiedNoteTable(fresh, NOTE_CLASS_ALL, TIMEDATE{}, nullptr, &table),
              ERR_NO_MODIFIED_NOTES)
        << "the forced create left an empty database";
    EXPECT_EQ(table, NULLHANDLE);
}

TEST_F(DbTest, DeleteRemovesTheFileAndRefusesWhatIsNoDatabase) {
    NSFDbClose(CreateDb("old.nsf"));
    ASSERT_EQ(NSFDbDelete("OLD.nsf"), NOERROR);
    EXPECT_FALSE(fs::exists(DataDir() + "/old.nsf"));
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen("old.nsf", &db), ERR_NOT_FOUND_FILE);
    EXPECT_EQ(NSFDbDelete("old.nsf"), ERR_NOT_FOUND_FILE);

    const std::string plain = DataDir() + "/notes.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the delete looks at the file.
    std::ofstream(plain) << "not a database";
    EXPECT_EQ(NSFDbDelete("notes.txt"), ERR_NOT_A_DATABASE);
    EXPECT_EQ(NSFDbOpen("notes.txt", &db), ERR_NOT_A_DATABASE);
    // Makes a file of zero bytes. The open must refuse it instead of taking it for a new database
    // to fill in.
    std::ofstream(DataDir() + "/empty.nsf");
    EXPECT_EQ(NSFDbOpen("empty.nsf", &db), ERR_NOT_A_DATABASE);
    EXPECT_EQ(fs::file_size(DataDir() + "/empty.nsf"), 0u) << "a failed open never writes";
    EXPECT_TRUE(fs::exists(plain));
}

TEST_F(DbTest, ReopenGivesAnIndependentHandle) {
    DBHANDLE db = CreateDb("a.nsf");
    DBHANDLE second = NULLHANDLE;
    ASSERT_EQ(NSFDbReopen(db, &second), NOERROR);
    EXPECT_NE(second, db);
    // The first handle is closed before the second is used, so the save below works only if the
    // second does not lean on the first.
    ASSERT_EQ(NSFDbClose(db), NOERROR);
    EXPECT_EQ(NSFDbClose(db), ERR_BAD_HANDLE);
    NOTEID id = AddNote(second, {{"Subject", "still open"}});
    EXPECT_EQ(Text(second, id, "Subject"), "still open");
    NSFDbClose(second);
}

TEST_F(DbTest, LocateByReplicaIdInADirectory) {
    DBHANDLE a = CreateDb("a.nsf");
    DBHANDLE b = CreateDb("Sub/B.nsf");
    DBREPLICAINFO ia{}, ib{};
    ASSERT_EQ(NSFDbReplicaInfoGet(a, &ia), NOERROR);
    ASSERT_EQ(NSFDbReplicaInfoGet(b, &ib), NOERROR);
    EXPECT_NE(std::memcmp(&ia.ID, &ib.ID, sizeof ia.ID), 0);

    // A directory opens like a database and gives a handle that serves for searching, not for
    // notes.
    DBHANDLE dir = OpenDb(DataDir());
    char path[MAXPATH];
    ASSERT_EQ(NSFDbLocateByReplicaID(dir, &ib.ID, path, sizeof path), NOERROR);
    // The path found is relative to the directory searched and keeps the case the file was created
    // with.
    EXPECT_STREQ(path, "Sub/B.nsf");
    DBHANDLE found = OpenDb(path);
    EXPECT_EQ(Expanded(found), Expanded(b));

    DBID unknown = {{1, 2}};
    EXPECT_EQ(NSFDbLocateByReplicaID(dir, &unknown, path, sizeof path), ERR_NO_REPLICA);
    EXPECT_EQ(NSFDbLocateByReplicaID(a, &ia.ID, path, sizeof path), ERR_NOT_DIRECTORY);
    // Sub/B.nsf needs 10 bytes with its terminator, so 5 are too few, and the call fails instead
    // of cutting the path short.
    EXPECT_EQ(NSFDbLocateByReplicaID(dir, &ib.ID, path, 5), ERR_BAD_PARAM) << "a path that does not fit";

    DBHANDLE sub = OpenDb("sub");
    // The search goes down from the directory of the handle and not up, so a.nsf in the parent is
    // not found.
    EXPECT_EQ(NSFDbLocateByReplicaID(sub, &ia.ID, path, sizeof path), ERR_NO_REPLICA);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(sub, &note), ERR_IS_DIRECTORY);
}

TEST_F(DbTest, CreateAndCopyTakesTheNotesOfTheClassesAsked) {
    DBHANDLE source = CreateDb("source.nsf");
    NOTEID doc = AddNote(source, {{"Form", "Rule"}, {"Subject", "copied"}});
    AddNote(source, {{"$TITLE", "Rules"}}, NOTE_CLASS_VIEW);
    // The source now holds a document, a view and the stub of a deleted document, so the copy has
    // something to leave out on both counts.
    NOTEID gone = AddNote(source, {{"Form", "Rule"}});
    ASSERT_EQ(NSFNoteDelete(source, gone, 0), NOERROR);
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGetNoteInfo(source, doc, &oid, nullptr, nullptr), NOERROR);

    DBHANDLE copy = NULLHANDLE;
    ASSERT_EQ(NSFDbCreateAndCopy("source.nsf", "copies/copy.nsf", NOTE_CLASS_DOCUMENT, 0, 0, &copy), NOERROR);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(copy, NOTE_CLASS_ALL, TIMEDATE{}, nullptr, &table), NOERROR);
    // The copied document keeps its note id. The view falls outside the class mask, and the stub
    // is not carried over, or its id would be listed with RRV_DELETED.
    EXPECT_EQ(Ids(table), std::vector<DWORD>{doc});
    IDDestroyTable(table);
    NOTEID copiedId = 0;
    // The UNID is the File and Note parts of the originator id, without its sequence, and it finds
    // the same note in the copy.
    UNID unid{oid.File, oid.Note};
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(copy, &unid, &copiedId, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(Text(copy, copiedId, "Subject"), "copied");
    DBREPLICAINFO is{}, ic{};
    NSFDbReplicaInfoGet(source, &is);
    NSFDbReplicaInfoGet(copy, &ic);
    EXPECT_NE(std::memcmp(&is.ID, &ic.ID, sizeof is.ID), 0) << "a plain copy is no replica";
    NSFDbClose(copy);

    // The handle result may be null; the replica is then opened by name. With DBCOPY_REPLICA it
    // takes over the source's replica id, which the plain copy above did not.
    ASSERT_EQ(NSFDbCreateAndCopy("source.nsf", "replica.nsf", NOTE_CLASS_ALL, 0, DBCOPY_REPLICA, nullptr),
              NOERROR);
    DBHANDLE replica = OpenDb("replica.nsf");
    NSFDbReplicaInfoGet(replica, &ic);
    EXPECT_EQ(std::memcmp(&is.ID, &ic.ID, sizeof is.ID), 0);
    EXPECT_EQ(NSFDbCreateAndCopy("source.nsf", "replica.nsf", NOTE_CLASS_ALL, 0, 0, nullptr), ERR_DB_EXISTS);
    EXPECT_EQ(NSFDbCreateAndCopy("nothere.nsf", "x.nsf", NOTE_CLASS_ALL, 0, 0, nullptr), ERR_NOT_FOUND_FILE);
    // A missing source must be noticed before the target is made, or an empty x.nsf would stay
    // behind.
    EXPECT_FALSE(fs::exists(DataDir() + "/x.nsf"));
}

TEST_F(DbTest, NetPathsSplitAndJoin) {
    char path[MAXPATH], port[MAXPATH], server[MAXPATH], file[MAXPATH];
    ASSERT_EQ(OSPathNetConstruct(nullptr, "CN=Srv1/O=Org1", "VHX5\\VHXConfig.nsf", path), NOERROR);
    EXPECT_STREQ(path, "CN=Srv1/O=Org1!!VHX5\\VHXConfig.nsf");
    // The parts come back as they were given: the backslash in the file name is not turned round,
    // and the port left out becomes an empty string.
    ASSERT_EQ(OSPathNetParse(path, port, server, file), NOERROR);
    EXPECT_STREQ(port, "");
    EXPECT_STREQ(server, "CN=Srv1/O=Org1");
    EXPECT_STREQ(file, "VHX5\\VHXConfig.nsf");
    ASSERT_EQ(OSPathNetParse("mail.box", port, server, file), NOERROR);
    EXPECT_STREQ(server, "");
    EXPECT_STREQ(file, "mail.box");
    ASSERT_EQ(OSPathNetConstruct("TCPIP", "Srv2", "names.nsf", path), NOERROR);
    ASSERT_EQ(OSPathNetParse(path, port, server, file), NOERROR);
    EXPECT_STREQ(port, "TCPIP");
    EXPECT_STREQ(server, "Srv2");
    EXPECT_STREQ(file, "names.nsf");
    // MAXPATH characters fill the buffer by themselves, with no room for the server, the separator
    // or the terminator, so the join must fail.
    std::string tooLong(MAXPATH, 'x');
    EXPECT_EQ(OSPathNetConstruct(nullptr, "Srv1", tooLong.c_str(), path), ERR_BAD_PARAM);
}

TEST_F(DbTest, OptionsAreKeptInTheDatabase) {
    DBHANDLE db = CreateDb("store.nsf");
    // Starts with bits set, so the zero below shows that the call wrote its result.
    DWORD options = 0xFFFF;
    ASSERT_EQ(NSFDbGetOptions(db, &options), NOERROR);
    EXPECT_EQ(options, 0u);
    ASSERT_EQ(NSFDbSetOptions(db, DBOPTION_OBJECT_STORE, DBOPTION_OBJECT_STORE), NOERROR);
    // Read through a second handle, which shows that the option belongs to the database and not to
    // the handle that set it.
    DBHANDLE other = OpenDb("store.nsf");
    ASSERT_EQ(NSFDbGetOptions(other, &options), NOERROR);
    EXPECT_EQ(options, DBOPTION_OBJECT_STORE);
}

class ModifiedTableTest : public StoreTest {};

TEST_F(ModifiedTableTest, ChangesSinceATimeIncludeStubsAndHonourTheClassMask) {
    DBHANDLE db = CreateDb("m.nsf");
    NOTEID kept = AddNote(db, {{"Form", "A"}});
    NOTEID changed = AddNote(db, {{"Form", "B"}});
    NOTEID removed = AddNote(db, {{"Form", "C"}});
    NOTEID view = AddNote(db, {{"$TITLE", "V"}}, NOTE_CLASS_VIEW);

    DHANDLE table = NULLHANDLE;
    TIMEDATE until{};
    // The end time returned in until is the start time for the next read, so successive reads pick
    // up where the last one stopped.
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, TIMEDATE{}, &until, &table), NOERROR);
    EXPECT_EQ(Ids(table), (std::vector<DWORD>{kept, changed, removed}));
    IDDestroyTable(table);

    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, changed, 0, &note), NOERROR);
    NSFItemSetText(note, "Form", "B2", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteDelete(db, removed, 0), NOERROR);

    TIMEDATE next{};
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, until, &next, &table), NOERROR);
    // The unchanged note is absent, the changed one keeps its id, and the deleted one appears as
    // its id with the RRV_DELETED bit added, so a reader can tell a stub from a live note.
    EXPECT_EQ(Ids(table), (std::vector<DWORD>{changed, removed | RRV_DELETED}));
    IDDestroyTable(table);
    TIMEDATE last{};
    table = NULLHANDLE;
    EXPECT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, next, &last, &table), ERR_NO_MODIFIED_NOTES)
        << "nothing changed after the second read";
    EXPECT_EQ(table, NULLHANDLE);
    EXPECT_GE(TimeDateCompare(&last, &next), 0) << "the time to read from next is still given";
    EXPECT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_FORM, TIMEDATE{}, nullptr, &table),
              ERR_NO_MODIFIED_NOTES)
        << "no note of the class at all";
    EXPECT_EQ(table, NULLHANDLE);

    TIMEDATE wildcard;
    // The wildcard time works as the zero time does: the view is listed although no start time is
    // known.
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_VIEW, wildcard, nullptr, &table), NOERROR);
    EXPECT_EQ(Ids(table), std::vector<DWORD>{view});
    IDDestroyTable(table);
}

TEST_F(ModifiedTableTest, NoteInfoTellsStubsAndUnknownIdsApart) {
    DBHANDLE db = CreateDb("i.nsf");
    NOTEID id = AddNote(db, {{"Form", "A"}}, NOTE_CLASS_FORM);
    ORIGINATORID oid{};
    TIMEDATE modified{};
    WORD noteClass = 0;
    ASSERT_EQ(NSFDbGetNoteInfo(db, id, &oid, &modified, &noteClass), NOERROR);
    EXPECT_EQ(noteClass, NOTE_CLASS_FORM);
    EXPECT_EQ(oid.Sequence, 1u);
    EXPECT_NE(oid.File.Innards[0] | oid.File.Innards[1], 0u);
    // After the first save the sequence time and the modified time are the same moment, compared
    // here byte by byte.
    EXPECT_EQ(std::memcmp(&oid.SequenceTime, &modified, sizeof modified), 0);

    ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
    EXPECT_EQ(NSFDbGetNoteInfo(db, id, &oid, &modified, &noteClass), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFNoteDelete(db, id, 0), ERR_NOTE_DELETED);
    // The database has had a single note, so id + 4 was not given out: that is an invalid note,
    // whereas the id of a stub is a deleted one.
    EXPECT_EQ(NSFDbGetNoteInfo(db, id + 4, &oid, &modified, &noteClass), ERR_INVALID_NOTE);
    EXPECT_EQ(NSFDbGetNoteInfo(0x7777, id, &oid, &modified, &noteClass), ERR_BAD_HANDLE);
}

TEST_F(DbTest, AddressBookOfTheLocalServerIsNamesNsf) {
    for (const char* server : {"", "CN=Srv1/O=Org1", "Srv1/Org1"}) {
        MEMHANDLE books = NULLHANDLE;
        WORD count = 0;
        ASSERT_EQ(NAMEGetAddressBooks(server, 0, &count, nullptr, &books), NOERROR);
        EXPECT_EQ(count, 1);
        // The list comes in a memory handle that the caller owns: it is locked to be read, then
        // unlocked and freed.
        EXPECT_STREQ(OSLock(char, books), "names.nsf") << server;
        OSUnlock(books);
        OSMemFree(books);
    }
    MEMHANDLE books = NULLHANDLE;
    // The count may be null. For another server the name carries the server prefix, and the call
    // succeeds without that server being there.
    ASSERT_EQ(NAMEGetAddressBooks("CN=Srv2/O=Org1", 0, nullptr, nullptr, &books), NOERROR);
    EXPECT_STREQ(OSLock(char, books), "CN=Srv2/O=Org1!!names.nsf");
    OSUnlock(books);
    OSMemFree(books);
}

} // namespace
