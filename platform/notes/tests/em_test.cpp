// Extension Manager: callbacks around note open and update, recursion ids, deregistration, and the
// hook libraries of EXTMGR_ADDINS.
#include "store_fixture.h"

#include "notesrt/extmgr.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using storetest::StoreTest;

// What the callbacks saw, in order; the callbacks are plain functions, so they report here.
struct Seen {
    // Holds one string per callback run, so comparing the whole vector checks the order, the
    // number and the arguments of the calls at once.
    std::vector<std::string> events;
    NOTEHANDLE resaveNote = NULLHANDLE;
    // Starts at a value other than NOERROR, so a resave that did not happen cannot pass for one
    // that succeeded.
    STATUS resaveStatus = 0xFFFF;
};
// Points to the running test's record. It is set before a test registers callbacks and cleared
// after they are removed, because the callbacks use it without a check.
Seen* seen = nullptr;

// Gives the number of the event and the phase, so the record for NSFNoteUpdate before the work
// reads "47 before".
std::string Name(EMRECORD* r) {
    return std::to_string(r->EId) + (r->NotificationType == EM_BEFORE ? " before" : " after");
}

// Adds the status in the record to the name. It is 0 before the work, and afterwards it is the
// result of the call, as in "47 after 0".
STATUS Record(EMRECORD* r) {
    seen->events.push_back(Name(r) + " " + std::to_string(r->Status));
    return ERR_EM_CONTINUE;
}

STATUS SetSubjectBefore(EMRECORD* r) {
    seen->events.push_back(Name(r));
    // Changes the note in memory and does not save it; the update that is under way writes the
    // change.
    NSFItemSetText(EM_ARGS(r, EMARGS_NSFNOTEUPDATE)->hNote, "Subject", "changed by hook", MAXWORD);
    return ERR_EM_CONTINUE;
}

// Re-saves the note it is handed, as a hook that releases held mail does.
STATUS ResaveAfter(EMRECORD* r) {
    seen->events.push_back(Name(r));
    NOTEHANDLE note = EM_ARGS(r, EMARGS_NSFNOTEUPDATE)->hNote;
    NSFItemSetText(note, "Resaved", "yes", MAXWORD);
    // This update runs inside the outer one. It ends because callbacks with the same recursion id
    // are skipped while one of them is running.
    seen->resaveStatus = NSFNoteUpdate(note, 0);
    return ERR_EM_CONTINUE;
}

STATUS Refuse(EMRECORD* r) {
    seen->events.push_back(Name(r));
    // A before-callback that returns something other than ERR_EM_CONTINUE stops the call, and the
    // caller receives this status.
    return ERR_NOTE_DELETED;
}

// The argument list has a different layout for each event, so the event id must be checked before
// the arguments are read as one of them.
STATUS OpenArgs(EMRECORD* r) {
    switch (r->EId) {
    case EM_NSFNOTEOPEN:
        seen->events.push_back(Name(r) + " id " + std::to_string(EM_ARGS(r, EMARGS_NSFNOTEOPEN)->NoteID));
        break;
    case EM_NSFNOTEOPENEXTENDED:
        seen->events.push_back(Name(r) + " id " +
                               std::to_string(EM_ARGS(r, EMARGS_NSFNOTEOPENEXTENDED)->NoteID));
        break;
    case EM_NSFNOTEOPENBYUNID:
        seen->events.push_back(Name(r) + " unid");
        break;
    default:
        break;
    }
    return ERR_EM_CONTINUE;
}

// A deletion as the hooks see it: the flag, and the database and note id of the handle.
STATUS DeletionArgs(EMRECORD* r) {
    NOTEHANDLE note = NULLHANDLE;
    DWORD flags = 0;
    if (r->EId == EM_NSFNOTEUPDATE) {
        note = EM_ARGS(r, EMARGS_NSFNOTEUPDATE)->hNote;
        flags = EM_ARGS(r, EMARGS_NSFNOTEUPDATE)->UpdateFlags;
    } else {
        note = EM_ARGS(r, EMARGS_NSFNOTEUPDATEXTENDED)->hNote;
        flags = EM_ARGS(r, EMARGS_NSFNOTEUPDATEXTENDED)->UpdateFlags;
    }
    // Both values are asked of the note handle and start as null and 0, so the text shows whether
    // the handle of a deletion still knows its database and note.
    DBHANDLE db = NULLHANDLE;
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    seen->events.push_back(Name(r) + ((flags & UPDATE_DELETED) != 0 ? " deleted" : " kept") +
                           (db != NULLHANDLE ? " db" : " nodb") + " id " + std::to_string(id));
    return ERR_EM_CONTINUE;
}

// Gives each test an open database, a recursion id and a list of registrations to undo.
// Registrations hold for the whole process, so one left behind would run in the next test.
class EmTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        seen = &seen_;
        db_ = CreateDb("em.nsf");
        ASSERT_EQ(EMCreateRecursionID(&recursion_), NOERROR);
    }
    void TearDown() override {
        // Results are ignored on purpose here: a test may already have deregistered one of these.
        for (HEMREGISTRATION r : registrations_) {
            EMDeregister(r);
        }
        // Cleared after the callbacks are gone and before the store is taken down, so no callback
        // can meet the null pointer.
        seen = nullptr;
        StoreTest::TearDown();
    }
    // Registers under the fixture's shared recursion id, so these callbacks hold each other back
    // in nested calls. A test that needs an independent callback calls EMRegister with another id.
    HEMREGISTRATION Register(EID eid, DWORD flags, EMHANDLER handler) {
        HEMREGISTRATION r = NULLHANDLE;
        EXPECT_EQ(EMRegister(eid, flags, handler, recursion_, &r), NOERROR);
        registrations_.push_back(r);
        return r;
    }
    NOTEHANDLE NewNote() {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        EXPECT_EQ(NSFItemSetText(note, "Subject", "original", MAXWORD), NOERROR);
        return note;
    }
    // Returns the note id, which stays 0 until the note has been written. The tests use that to
    // tell a refused save from a completed one.
    NOTEID Saved(NOTEHANDLE note) {
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        return id;
    }

    Seen seen_;
    DBHANDLE db_ = NULLHANDLE;
    RECURSION_ID recursion_ = 0;
    std::vector<HEMREGISTRATION> registrations_;
};

TEST_F(EmTest, BeforeAndAfterRunInOrderAroundTheUpdate) {
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE | EM_REG_AFTER, Record);
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_NOCOMMIT), NOERROR);
    // A failed update: the after-callback sees its status.
    NSFNoteClose(note);
    // The handle is already closed, yet both callbacks run: the first still sees 0, the second the
    // error that the caller gets.
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_NOTE_NOT_OPEN);
    EXPECT_EQ(seen_.events, (std::vector<std::string>{"47 before 0", "47 after 0", "47 before 0",
                                                      "47 after " + std::to_string(ERR_NOTE_NOT_OPEN)}));
}

TEST_F(EmTest, ADeletionRunsTheUpdateHooksWithTheDeletedFlag) {
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE | EM_REG_AFTER, DeletionArgs);
    Register(EM_NSFNOTEUPDATEXTENDED, EM_REG_BEFORE | EM_REG_AFTER, DeletionArgs);
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    const NOTEID id = Saved(note);
    NSFNoteClose(note);
    // The first save ran the hooks as well and left its "kept" events, which are dropped here so
    // that the deletion stands alone.
    seen_.events.clear();
    ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR);
    const std::string deleted = " deleted db id " + std::to_string(id);
    // Both events are registered, but a plain delete reports itself as the ordinary update, 47,
    // and not as the extended one, 102.
    EXPECT_EQ(seen_.events, (std::vector<std::string>{"47 before" + deleted, "47 after" + deleted}));
    NOTEHANDLE gone = NULLHANDLE;
    EXPECT_NE(NSFNoteOpen(db_, id, 0, &gone), NOERROR);

    // An extended update with the flag deletes the note it is given.
    note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    const NOTEID second = Saved(note);
    seen_.events.clear();
    ASSERT_EQ(NSFNoteUpdateExtended(note, UPDATE_DELETED), NOERROR);
    NSFNoteClose(note);
    const std::string second_deleted = " deleted db id " + std::to_string(second);
    EXPECT_EQ(seen_.events,
              (std::vector<std::string>{"102 before" + second_deleted, "102 after" + second_deleted}));
    EXPECT_NE(NSFNoteOpen(db_, second, 0, &gone), NOERROR);
    // A note that is not there: no hooks, the store's error.
    seen_.events.clear();
    // The id belongs to no note, so there is no handle to give to a hook, and the call fails
    // before it reaches them.
    EXPECT_NE(NSFNoteDelete(db_, 0x7FF0, 0), NOERROR);
    EXPECT_TRUE(seen_.events.empty());
}

TEST_F(EmTest, ExtendedUpdateIsItsOwnNotification) {
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE, Record);
    Register(EM_NSFNOTEUPDATEXTENDED, EM_REG_AFTER, Record);
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteUpdateExtended(note, 0), NOERROR);
    // The callback on the plain update stays silent, so the extended update does not pass through
    // the plain one's hooks.
    EXPECT_EQ(seen_.events, std::vector<std::string>{"102 after 0"});
    NSFNoteClose(note);
}

TEST_F(EmTest, BeforeCallbackChangesAreSavedWithTheUpdate) {
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE, SetSubjectBefore);
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = Saved(note);
    NSFNoteClose(note);
    EXPECT_EQ(Text(db_, id, "Subject"), "changed by hook");
}

TEST_F(EmTest, AfterCallbackResavesWithoutCallingItselfAgain) {
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE, SetSubjectBefore);
    Register(EM_NSFNOTEUPDATE, EM_REG_AFTER, ResaveAfter);
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = Saved(note);
    NSFNoteClose(note);
    EXPECT_EQ(seen_.resaveStatus, NOERROR);
    // The nested save ran no callback of the same recursion id: one before, one after.
    EXPECT_EQ(seen_.events, (std::vector<std::string>{"47 before", "47 after"}));
    EXPECT_EQ(Text(db_, id, "Resaved"), "yes");

    // The same callback with another recursion id on a second registration is not held back.
    RECURSION_ID other = 0;
    ASSERT_EQ(EMCreateRecursionID(&other), NOERROR);
    EXPECT_NE(other, recursion_);
    HEMREGISTRATION r = NULLHANDLE;
    ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, Record, other, &r), NOERROR);
    registrations_.push_back(r);
    seen_.events.clear();
    note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    // The outer save runs both before-callbacks in the order they were registered. ResaveAfter
    // then notes "47 after" and saves again. In that nested save the two callbacks with the shared
    // id are skipped and Record, with its own id, runs once more, which gives the last "47 before
    // 0".
    EXPECT_EQ(seen_.events,
              (std::vector<std::string>{"47 before", "47 before 0", "47 after", "47 before 0"}));
}

TEST_F(EmTest, BeforeCallbackThatRefusesEndsTheCall) {
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE, Refuse);
    Register(EM_NSFNOTEUPDATE, EM_REG_AFTER, Record);
    NOTEHANDLE note = NewNote();
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_NOTE_DELETED);
    EXPECT_EQ(Saved(note), 0u) << "the note was not written";
    // The after-callback is registered too but is missing here: a refused call ends without its
    // after phase.
    EXPECT_EQ(seen_.events, std::vector<std::string>{"47 before"});
    NSFNoteClose(note);
}

TEST_F(EmTest, OpenNotificationsCarryTheirArguments) {
    NOTEID id = AddNote(db_, {{"Subject", "x"}});
    NOTEHANDLE note = NULLHANDLE;
    // Opened before the hooks are registered, so that fetching the originator id for the open by
    // UNID leaves no event.
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    for (EID eid : {EM_NSFNOTEOPEN, EM_NSFNOTEOPENBYUNID, EM_NSFNOTEOPENEXTENDED}) {
        Register(eid, EM_REG_BEFORE, OpenArgs);
    }
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpenExt(db_, id, 0, &note), NOERROR);
    NSFNoteClose(note);
    UNID unid{oid.File, oid.Note};
    ASSERT_EQ(NSFNoteOpenByUNID(db_, &unid, 0, &note), NOERROR);
    NSFNoteClose(note);
    std::string ids = std::to_string(id);
    // The order is that of the calls below the registrations, not that of the registrations: plain
    // 5, extended 64, by UNID 10. An open by UNID is reported once, without a second event for the
    // plain open.
    EXPECT_EQ(seen_.events,
              (std::vector<std::string>{"5 before id " + ids, "64 before id " + ids, "10 before unid"}));
}

TEST_F(EmTest, DeregisteredCallbackIsNotCalled) {
    HEMREGISTRATION r = Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE | EM_REG_AFTER, Record);
    ASSERT_EQ(EMDeregister(r), NOERROR);
    EXPECT_EQ(EMDeregister(r), ERR_EM_NO_HANDLE);
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    EXPECT_TRUE(seen_.events.empty());
}

TEST_F(EmTest, RegistrationChecksItsArguments) {
    // Starts as a non-null value, so the check below shows that a failed registration clears the
    // handle.
    HEMREGISTRATION r = 1;
    EXPECT_EQ(EMRegister(9999, EM_REG_BEFORE, Record, recursion_, &r), ERR_EM_BAD_EID);
    EXPECT_EQ(r, NULLHANDLE);
    EXPECT_EQ(EMRegister(EM_NSFNOTEUPDATE, 0, Record, recursion_, &r), ERR_EM_BAD_FLAGS);
    // The flags must name a phase and nothing else: 0 names none, and 4 is neither of the two.
    EXPECT_EQ(EMRegister(EM_NSFNOTEUPDATE, 4, Record, recursion_, &r), ERR_EM_BAD_FLAGS);
    EXPECT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, nullptr, recursion_, &r), ERR_BAD_PARAM);
}

// A callback taken away by an earlier callback of the same call is not called any more.
HEMREGISTRATION deregisteredByHook = NULLHANDLE;
STATUS DeregisterOther(EMRECORD*) {
    EMDeregister(deregisteredByHook);
    return ERR_EM_CONTINUE;
}

TEST_F(EmTest, CallbackDeregisteredByAnEarlierOneIsNotCalled) {
    // Must be registered first, because callbacks run in that order; the other way round Record
    // would run before it is removed.
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE, DeregisterOther);
    // A separate recursion id makes sure that Record stays silent because it was removed, not
    // because it was held back.
    RECURSION_ID other = 0;
    ASSERT_EQ(EMCreateRecursionID(&other), NOERROR);
    ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, Record, other, &deregisteredByHook), NOERROR);
    NOTEHANDLE note = NewNote();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    EXPECT_TRUE(seen_.events.empty());
    // The second removal fails, which proves that the hook really took the registration away
    // during the save.
    EXPECT_EQ(EMDeregister(deregisteredByHook), ERR_EM_NO_HANDLE);
}

// Hook libraries from the program directory, named by EXTMGR_ADDINS.
class EmAddinTest : public ::testing::Test {
  protected:
    static constexpr const char* kAddinDir = TALVEX_TEST_BIN_DIR "/emaddin";
    // Set before the test body creates its instance, because the libraries are looked up and
    // loaded when the session starts.
    void SetUp() override { ::setenv("TALVEX_PROGRAM_DIR", kAddinDir, 1); }
    void TearDown() override {
        NotesTerm();
        ::unsetenv("TALVEX_PROGRAM_DIR");
    }
    // Reads the whole log into a string; a missing file gives an empty one, and the searches in it
    // then fail.
    static std::string ConsoleLog(const std::string& dataDir) {
        std::ifstream in(dataDir + "/console.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(EmAddinTest, LoadsNamedLibrariesAndSkipsTheRest) {
    testsupport::TempInstance instance(
        {{"EXTMGR_ADDINS", " emtestADDIN , NoSuchAddin, ../emaddin/nEmTestAddin, sub/x,EmTestAddin"}});
    // The list names the library twice, in different case and with blanks around it. A count of 1
    // shows that the names are trimmed, compared without case and loaded once, and that the bad
    // entries do not stop the good one.
    EXPECT_EQ(OSGetEnvironmentInt("EMTESTADDIN_STARTED"), 1);

    // The library's callback runs in this process.
    ASSERT_EQ(NSFDbCreate("hooked.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("hooked.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    char text[32] = {};
    // The buffer is zeroed, so if the hook set no item the comparison fails on an empty string and
    // not on stray bytes.
    NSFItemGetText(note, "EmTestAddin", text, sizeof text);
    EXPECT_STREQ(text, "seen");
    NSFNoteClose(note);

    std::string log = ConsoleLog(instance.dataDir());
    EXPECT_NE(log.find("NoSuchAddin not found"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid add-in name ../emaddin/nEmTestAddin"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid add-in name sub/x"), std::string::npos) << log;

    NSFDbClose(db);

    // Ended at NotesTerm, and started again with the next session.
    std::string argument = instance.iniArg();
    // Points into the local string above, which has to live through both session starts below. The
    // count of 2 passed with it leaves out the closing null.
    char* argv[] = {const_cast<char*>("em_test"), argument.data(), nullptr};
    NotesTerm();
    ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
    // The counters are kept in notes.ini, so they outlast the session and the unloading: one end
    // and, with the new session, a second start.
    EXPECT_EQ(OSGetEnvironmentInt("EMTESTADDIN_ENDED"), 1);
    EXPECT_EQ(OSGetEnvironmentInt("EMTESTADDIN_STARTED"), 2);

    // Unloaded, its callback is gone, though the library never deregistered it.
    OSSetEnvironmentVariable("EXTMGR_ADDINS", nullptr);
    // Starting again without NotesTerm also ends the library of the running session, so the end
    // count reaches 2. With the variable removed, nothing is loaded in its place.
    ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
    EXPECT_EQ(OSGetEnvironmentInt("EMTESTADDIN_ENDED"), 2);
    ASSERT_EQ(NSFDbOpen("hooked.nsf", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    // A callback left registered would point into unloaded code here; the missing item shows that
    // it was dropped with the library.
    EXPECT_FALSE(NSFItemIsPresent(note, "EmTestAddin", 0));
    NSFNoteClose(note);
    NSFDbClose(db);
}

// A hook callback still running on another thread when the session ends: the library is unloaded
// only after it returns, and what it uses of the runtime is still there.
TEST_F(EmAddinTest, SessionEndWaitsForACallbackThatStillRuns) {
    testsupport::TempInstance instance({{"EXTMGR_ADDINS", "EmTestAddin"}});
    ASSERT_EQ(OSGetEnvironmentInt("EMTESTADDIN_STARTED"), 1);
    ASSERT_EQ(NSFDbCreate("held.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("held.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    // The library's own controls; the handle taken here is given back at once, so that the
    // runtime's is the only one that keeps the library loaded.
    std::string path = kAddinDir + std::string("/nEmTestAddin.so");
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the functions
    // found act on the same copy, and the same state, that the runtime uses.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto holdNextOpen =
        reinterpret_cast<void (*)(std::atomic<int>*)>(dlsym(library, "EmTestAddinHoldNextOpen"));
    auto waitHeld = reinterpret_cast<bool (*)()>(dlsym(library, "EmTestAddinWaitHeld"));
    // Closed before the checks, so a failed one leaves no extra reference. The function pointers
    // stay valid as long as the runtime keeps the library loaded.
    dlclose(library);
    ASSERT_NE(holdNextOpen, nullptr);
    ASSERT_NE(waitHeld, nullptr);

    std::atomic<int> callbackDone{0};
    // Armed before the thread starts, or its open could pass through the callback without being
    // held.
    holdNextOpen(&callbackDone);
    // The open has to run on another thread, because the callback blocks it until the session
    // ends, and this thread is the one to end it. The note is closed only if the open succeeded,
    // as the session may be gone by then.
    std::thread opener([&] {
        NOTEHANDLE held = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &held) == NOERROR)
            NSFNoteClose(held);
    });
    // Waits until the callback has been entered, so that NotesTerm is certain to meet one that is
    // still running.
    ASSERT_TRUE(waitHeld()) << "the callback did not run";
    // TerminateUsage lets the callback go on; NotesTerm returns only after it has finished.
    NotesTerm();
    // Read before the join. The join waits for the thread, and so for the callback, and after it
    // the value would be 1 even if NotesTerm had not waited.
    EXPECT_EQ(callbackDone.load(), 1) << "the library was unloaded while its callback still ran";
    opener.join();
    NSFDbClose(db);
}

} // namespace
