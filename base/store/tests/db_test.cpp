// The database wrapper on a temporary instance: the forms of Open, reopening and copies, the table of
// notes modified within a range, paths, options, create and delete, and what a closed object refuses.
#include <filesystem>
#include <thread>
#include "base/store/CVH_UT_Db.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Status.h"
#include "tests/fixtures/nsf_fixture.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;
using nsftest::Native;

// Drives the database wrapper against databases made in a temporary data directory and checks the
// outcome with native calls. The tests create files through the fixture, which keeps a native
// handle, and then open the same files by name through CVH_UT_Db, so both sides hold handles of
// their own. For the range test the helpers work in a fixed order: AddLaterNote gives the notes
// strictly rising modification times by way of m_Last, GetIDTable builds a table inside the
// wrapper, and Scan reads that table out. A scan therefore says nothing about the database until
// GetIDTable has run.
class DbWrapperTest : public nsftest::NsfTest {
  protected:
    static DBID ReplicaOf(DBHANDLE hDb) {
        DBREPLICAINFO info{};
        EXPECT_EQ(NSFDbReplicaInfoGet(hDb, &info), NOERROR);
        return info.ID;
    }
    static TIMEDATE Modified(DBHANDLE hDb, NOTEID id) {
        TIMEDATE td{};
        EXPECT_EQ(NSFDbGetNoteInfo(hDb, id, nullptr, &td, nullptr), NOERROR);
        return td;
    }
    // A note whose modification time lies after every earlier one.
    NOTEID AddLaterNote(DBHANDLE hDb, const nsftest::Fields& fields, WORD wClass = NOTE_CLASS_DOCUMENT) {
        // The comma operator reads the clock before each comparison, so the loop sleeps in steps
        // of 5 ms until the clock has passed m_Last. Times count hundredths of a second; without
        // the wait two notes saved in quick succession could share one time, and the range cases
        // could not separate them.
        for (TIMEDATE now{}; OSCurrentTIMEDATE(&now), TimeDateCompare(&now, &m_Last) <= 0;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        NOTEID id = AddNote(hDb, fields, wClass);
        // Keeps the time the note really received, not the clock reading of the loop, because the
        // save comes later.
        m_Last = Modified(hDb, id);
        return id;
    }
    static std::vector<NOTEID> Scan(CVH_UT_Db& db) {
        std::vector<NOTEID> ids;
        NOTEID id = 0;
        // TRUE starts at the first entry and FALSE goes on from the previous one. An id is taken
        // only after a call that returned true, so an empty table gives an empty vector.
        for (BOOL bMore = db.ScanIDTable(&id, TRUE); bMore; bMore = db.ScanIDTable(&id, FALSE))
            ids.push_back(id);
        return ids;
    }
    TIMEDATE m_Last{};
};

TEST_F(DbWrapperTest, OpenByPathKeepsAnOpenDatabaseAndRemembersEveryPath) {
    CreateDb("first.nsf");
    CreateDb("second.nsf");
    CVH_UT_Db db;
    // ERR masks the flag bits out of the status, so that the bare error code is compared.
    EXPECT_EQ(ERR(db.Open(CVH_UT_String("missing.nsf"))), ERR_NOT_FOUND_FILE);
    EXPECT_EQ(db.GetDbHandle(), NULLHANDLE);
    EXPECT_EQ(Native(db.GetDbPath()), "missing.nsf") << "remembered also when the open fails";

    ASSERT_EQ(db.Open(CVH_UT_String("first.nsf")), NOERROR);
    const DBHANDLE hFirst = db.GetDbHandle();
    EXPECT_NE(hFirst, NULLHANDLE);
    // Open on an open object reports success without switching: handle and path stay those of
    // first.nsf. A caller who wants the other file has to call Close first.
    EXPECT_EQ(db.Open(CVH_UT_String("second.nsf")), NOERROR);
    EXPECT_EQ(db.GetDbHandle(), hFirst);
    EXPECT_EQ(Native(db.GetDbPath()), "first.nsf");
    EXPECT_EQ(db.Close(), NOERROR);
    EXPECT_EQ(db.GetDbHandle(), NULLHANDLE);
    EXPECT_EQ(NSFDbClose(hFirst), ERR_BAD_HANDLE) << "Close closed the handle";
    EXPECT_EQ(db.Close(), NOERROR) << "closing a closed object";
}

TEST_F(DbWrapperTest, OpenByReplicaIdSearchesTheDirectoryGivenOrTheDataDirectory) {
    const DBID idTop = ReplicaOf(CreateDb("top.nsf"));
    // This file lies one level down, so the first case finds it only if the search descends from
    // the data directory. The second case writes the directory as "sub", so its name has to match
    // regardless of case.
    const DBID idSub = ReplicaOf(CreateDb("Sub/deep.nsf"));
    struct Case {
        const char* pszName;
        DBID id;
        std::string strDirectory;
        STATUS expected;
        std::string strFile; // the file the open database is, when found
    } cases[] = {
        {"data directory", idSub, "", NOERROR, "deep.nsf"},
        {"a subdirectory", idSub, "sub", NOERROR, "deep.nsf"},
        {"absolute directory", idTop, DataDir(), NOERROR, "top.nsf"},
        {"not below the directory", idTop, "Sub", ERR_NO_REPLICA, ""},
        {"unknown id", DBID{{1, 2}}, "", ERR_NO_REPLICA, ""},
        {"no such directory", idTop, "nowhere", ERR_NOT_FOUND_FILE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVH_UT_Db db;
        EXPECT_EQ(ERR(db.Open(c.id, CVH_UT_String(c.strDirectory.c_str()))), c.expected);
        if (c.expected != NOERROR) {
            EXPECT_EQ(db.GetDbHandle(), NULLHANDLE);
            continue;
        }
        CVH_UT_String sServer, sFile;
        ASSERT_EQ(db.GetServerAndFile(&sServer, &sFile), NOERROR);
        EXPECT_TRUE(sServer.IsEmpty());
        EXPECT_EQ(fs::path(Native(sFile)).filename().string(), c.strFile);
        EXPECT_TRUE(db.GetDbPath().IsEmpty()) << "the remembered path is not changed";
    }
}

TEST_F(DbWrapperTest, AddressBookOfAServer) {
    CreateDb("names.nsf");
    // The empty name and both spellings of Srv1, canonical and abbreviated in lower case, lead to
    // the local names.nsf. Srv2 is refused as not local.
    struct Case {
        const char* pszServer;
        STATUS expected;
    } cases[] = {
        {"", NOERROR},
        {"CN=Srv1/O=Org1", NOERROR},
        {"srv1/org1", NOERROR},
        {"CN=Srv2/O=Org1", ERR_SERVER_NOT_LOCAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszServer);
        CVH_UT_Db db;
        EXPECT_EQ(ERR(db.Open(CVH_UT_Db::AddressBook, CVH_UT_String(c.pszServer))), c.expected);
        if (c.expected == NOERROR) {
            CVH_UT_String sServer, sFile;
            ASSERT_EQ(db.GetServerAndFile(&sServer, &sFile), NOERROR);
            EXPECT_EQ(fs::path(Native(sFile)), fs::path(DataDir()) / "names.nsf");
            EXPECT_EQ(Native(db.GetDbPath()), "names.nsf");
        } else {
            // For the refused server the remembered path is the full form, server and file joined
            // by "!!"; for a local one it is the bare file name.
            EXPECT_EQ(Native(db.GetDbPath()), "CN=Srv2/O=Org1!!names.nsf");
        }
    }
}

TEST_F(DbWrapperTest, CopiesAndBorrowedHandles) {
    const DBHANDLE hDb = CreateDb("shared.nsf");
    const NOTEID id = AddNote(hDb, {{"Subject", "x"}});
    try {
        CVH_UT_Db db(DBHANDLE(NULLHANDLE));
        ADD_FAILURE() << "no exception";
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), VHERR_DB_NO_HANDLE);
    }
    // The object gets a second handle on the same database, because it closes what it was given at
    // the end of its block and hDb is still needed below.
    DBHANDLE hOwn = NULLHANDLE;
    ASSERT_EQ(NSFDbReopen(hDb, &hOwn), NOERROR);
    { CVH_UT_Db owner(hOwn); }
    EXPECT_EQ(NSFDbClose(hOwn), ERR_BAD_HANDLE) << "a handle given to the constructor is the object's";
    CVH_UT_Db closed;
    try {
        CVH_UT_Db copy(closed);
        ADD_FAILURE() << "no exception";
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), VHERR_DB_NO_HANDLE);
    }

    auto pOriginal = std::make_unique<CVH_UT_Db>();
    ASSERT_EQ(pOriginal->Open(CVH_UT_String("shared.nsf")), NOERROR);
    CVH_UT_Db copy(*pOriginal);
    EXPECT_NE(copy.GetDbHandle(), pOriginal->GetDbHandle());
    EXPECT_TRUE(copy.GetDbPath().IsEmpty()) << "the path is not copied";
    // With the original gone, the read below would fail if the copy merely shared its handle.
    pOriginal.reset();
    CVH_UT_Note note;
    EXPECT_EQ(copy.GetNote(id, note, 0), NOERROR) << "the copy's handle is its own";

    CVH_UT_Db reopened;
    EXPECT_EQ(reopened.ReOpen(copy), NOERROR);
    const DBHANDLE hReopened = reopened.GetDbHandle();
    EXPECT_EQ(reopened.ReOpen(copy), NOERROR);
    EXPECT_EQ(reopened.GetDbHandle(), hReopened) << "a second ReOpen changes nothing";

    {
        CVH_UT_Db lent;
        // Sets the members directly to lend hDb. With the borrowed flag set, Close forgets the
        // handle without closing it, unlike the handle given to the constructor above.
        lent.m_hDb = hDb;
        lent.m_bBorrowed = TRUE;
        EXPECT_EQ(lent.Close(), NOERROR);
        EXPECT_EQ(lent.GetDbHandle(), NULLHANDLE);
        EXPECT_FALSE(lent.m_bBorrowed);
    }
    NOTEHANDLE hNote = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR) << "a borrowed handle stays open";
    NSFNoteClose(hNote);
}

TEST_F(DbWrapperTest, GetIDTableKeepsTheNotesModifiedWithinTheRange) {
    const DBHANDLE hDb = CreateDb("range.nsf");
    const NOTEID a = AddLaterNote(hDb, {{"Form", "A"}});
    const NOTEID b = AddLaterNote(hDb, {{"Form", "B"}});
    const NOTEID view = AddLaterNote(hDb, {{"$TITLE", "V"}}, NOTE_CLASS_VIEW);
    const NOTEID gone = AddLaterNote(hDb, {{"Form", "Gone"}});
    const NOTEID c = AddLaterNote(hDb, {{"Form", "C"}});
    // Deleted after c was added, so its time lies inside the wide ranges; its absence from the
    // expected lists shows that deleted notes are left out.
    ASSERT_EQ(NSFNoteDelete(hDb, gone, 0), NOERROR);
    const TIMEDATE ta = Modified(hDb, a), tb = Modified(hDb, b), tc = Modified(hDb, c);
    TIMEDATE tMax{}, tMin{};
    TimeConstant(TIMEDATE_MAXIMUM, &tMax);
    TimeConstant(TIMEDATE_MINIMUM, &tMin);

    // A reversed range is no error: the call returns NOERROR and leaves an empty table. The
    // expected ids stand in the order of the scan, which here is the order of creation.
    struct Case {
        const char* pszName;
        TIMEDATE_PAIR range;
        WORD wMask;
        std::vector<NOTEID> expected;
    } cases[] = {
        {"everything", {tMin, tMax}, NOTE_CLASS_DOCUMENT, {a, b, c}},
        {"bounds included", {ta, tb}, NOTE_CLASS_DOCUMENT, {a, b}},
        {"one instant", {tb, tb}, NOTE_CLASS_DOCUMENT, {b}},
        {"after a", {tb, tMax}, NOTE_CLASS_ALL, {b, view, c}},
        {"views only", {tMin, tMax}, NOTE_CLASS_VIEW, {view}},
        {"lower after upper", {tc, ta}, NOTE_CLASS_ALL, {}},
        {"before everything", {tMin, tMin}, NOTE_CLASS_ALL, {}},
    };
    CVH_UT_Db db;
    NOTEID unused = 0;
    EXPECT_EQ(db.GetIDTable(&cases[0].range, NOTE_CLASS_ALL), VHERR_DB_NOT_OPEN);
    EXPECT_FALSE(db.ScanIDTable(&unused, TRUE));
    ASSERT_EQ(db.Open(CVH_UT_String("range.nsf")), NOERROR);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.pszName);
        ASSERT_EQ(db.GetIDTable(&cs.range, cs.wMask), NOERROR) << "each call replaces the table";
        EXPECT_EQ(Scan(db), cs.expected);
    }
    EXPECT_EQ(db.GetIDTable(nullptr, NOTE_CLASS_ALL), VHERR_MISSING_ARGUMENT);
    // Fills the table again, since the last case left it empty. Otherwise the failing scan after
    // Close would prove nothing.
    ASSERT_EQ(db.GetIDTable(&cases[0].range, NOTE_CLASS_DOCUMENT), NOERROR);
    EXPECT_EQ(db.Close(), NOERROR) << "the table goes with the database";
    EXPECT_FALSE(db.ScanIDTable(&unused, TRUE));
}

TEST_F(DbWrapperTest, ClosedObjectsRefuseWhatNeedsADatabase) {
    CVH_UT_Db db;
    CVH_UT_Note note;
    CVH_UT_String sServer, sFile;
    DWORD dwOptions = 0;
    // The cast selects the overload by note id; the next line takes the one by UNID.
    EXPECT_EQ(db.GetNote(NOTEID(4), note, 0), VHERR_DB_NOT_OPEN);
    EXPECT_EQ(db.GetNote(UNID{}, note, 0), VHERR_DB_NOT_OPEN);
    EXPECT_EQ(db.GetServerAndFile(&sServer, &sFile), VHERR_DB_NOT_OPEN);
    EXPECT_EQ(db.GetDbOptions(&dwOptions), VHERR_DB_NOT_OPEN);
    EXPECT_FALSE(db.IsObjectStore());
}

TEST_F(DbWrapperTest, OptionsCreateCopyAndDelete) {
    ASSERT_EQ(CVH_UT_Db::Create(CVH_UT_String("made.nsf"), DBCLASS_NOTEFILE, FALSE), NOERROR);
    // The name in capitals finds the same file, so creation is refused while the last argument is
    // FALSE. With TRUE it succeeds over the existing file.
    EXPECT_EQ(CVH_UT_Db::Create(CVH_UT_String("MADE.nsf"), DBCLASS_NOTEFILE, FALSE), ERR_DB_EXISTS);
    EXPECT_EQ(CVH_UT_Db::Create(CVH_UT_String("made.nsf"), DBCLASS_NOTEFILE, TRUE), NOERROR);
    {
        CVH_UT_Db db;
        ASSERT_EQ(db.Open(CVH_UT_String("made.nsf")), NOERROR);
        EXPECT_FALSE(db.IsObjectStore());
        // The option is set behind the wrapper's back, after Open, so IsObjectStore has to ask the
        // database again and may not rely on what it saw before.
        ASSERT_EQ(NSFDbSetOptions(db.GetDbHandle(), DBOPTION_OBJECT_STORE, DBOPTION_OBJECT_STORE), NOERROR);
        EXPECT_TRUE(db.IsObjectStore());
        AddNote(db.GetDbHandle(), {{"Form", "Doc"}});
        AddNote(db.GetDbHandle(), {{"$TITLE", "V"}}, NOTE_CLASS_VIEW);

        EXPECT_EQ(
            db.CreateAndCopy(CVH_UT_String("made.nsf"), CVH_UT_String("never.nsf"), NOTE_CLASS_ALL, 0, 0),
            VHERR_OBJECT_STATE)
            << "an open object keeps its database";
        // The refusal has to come before the target file is created.
        EXPECT_FALSE(fs::exists(fs::path(DataDir()) / "never.nsf"));

        CVH_UT_Db copy;
        // A successful call leaves the object open on the new database, so GetIDTable works on it
        // without an Open.
        ASSERT_EQ(copy.CreateAndCopy(CVH_UT_String("made.nsf"), CVH_UT_String("copy.nsf"),
                                     NOTE_CLASS_DOCUMENT, 0, 0),
                  NOERROR);
        // Range and class mask let both kinds of note through, so the count of 1 is due to the
        // class given to the copy.
        const TIMEDATE_PAIR all = {TIMEDATE{}, TIMEDATE{{0xFFFFFFFF, 0x7FFFFFFF}}};
        ASSERT_EQ(copy.GetIDTable(&all, NOTE_CLASS_ALL), NOERROR);
        EXPECT_EQ(Scan(copy).size(), 1u) << "documents only";
    }
    EXPECT_EQ(CVH_UT_Db::Delete(CVH_UT_String("made.nsf")), NOERROR);
    EXPECT_FALSE(fs::exists(fs::path(DataDir()) / "made.nsf"));
    EXPECT_NE(CVH_UT_Db::Delete(CVH_UT_String("made.nsf")), NOERROR);
}

} // namespace
