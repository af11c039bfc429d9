// The update log document of a run: its items per kind of run, the running state through the run
// and its failure flags, the status lines and their formats, and saves that fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/extmgr.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

// Works on a copy, so GetNative never touches the caller's const string. A null result becomes an
// empty string, because building a std::string from null is undefined. The returned string owns
// its characters and so outlives the copy.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

// One stored document, read back.
struct Document {
    std::string form, server, state;
    // The times differ from run to run, so only the result of reading each item is kept.
    bool hasTime = false, hasStartTime = false;
    std::vector<std::string> lines;
};

// Both kinds of document hold similar facts under different item names. Passing the names in lets
// the same reading code serve either database.
struct Kind {
    const char* pszForm;
    const char* pszTime;
    const char* pszStartTime;
    const char* pszServer;
    const char* pszState;
    const char* pszLines;
};
constexpr Kind kAntiVirus{"(LogAUEntry)", "LogAUTime",          "LogAUStartTime",
                          "LogAUServer",  "LogAURunningStatus", "LogAUStatus"};
// The start time is looked up under the anti-virus name, and AntiSpamRunGoesToTheRepository
// expects that item to be absent here.
constexpr Kind kAntiSpam{"AutoUpdateEntry", "AU_DateTime",      "LogAUStartTime",
                         "AU_ServerName",   "AU_RunningStatus", "AU_Status"};

// The length the read returns sets the size of the string, not the first zero byte. Text beyond
// the 400-byte buffer cannot come back whole.
std::string ItemText(NOTEHANDLE hNote, const char* pszItem) {
    char szText[400] = {};
    WORD wLength = NSFItemGetText(hNote, pszItem, szText, sizeof szText);
    return std::string(szText, wLength);
}

// Gives each test its own instance with both databases present and both products installed. By the
// cases in OpenFailures, the products value "1" needs the anti-virus log, "2" the anti-spam
// repository and "3" both.
class AULogTest : public ::testing::Test {
  protected:
    AULogTest()
        : m_Instance({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                      {"TALVEX_INSTALLED_PRODUCTS", "3"},
                      {"TALVEX_VHX_LOGDB", "vhxlog.nsf"},
                      {"TALVEX_ZBX_REPOSITORY", "zbxrepo.nsf"}}),
          m_Messages(VH_MSG_PROG_AU, FALSE, TRUE) {
        // The data directory is known only once m_Instance exists, so it is set here and not in
        // the list of variables above.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DBDIRECTORY"),
                                            CVH_UT_String(m_Instance.dataDir().c_str()));
        // The names must match the two database variables above, or Open looks for other files.
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(NOERROR, NSFDbCreate("vhxlog.nsf", DBCLASS_NOTEFILE, FALSE));
        EXPECT_EQ(NOERROR, NSFDbCreate("zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE));
    }

    static void SetIni(const char* pszName, const char* pszValue) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(pszName), CVH_UT_String(pszValue));
    }
    // Takes the expected text from the same message object the log is given, so most checks hold
    // whatever the wording of the messages is.
    std::string Text(WORD wMessage) { return Native(m_Messages.GetMessage(wMessage)); }

    // Reads through a database handle of its own, so a test sees what was stored and not what the
    // log object holds in memory. A database that cannot be opened yields the same empty list as
    // one without documents.
    static std::vector<Document> Documents(const char* pszDb, const Kind& rKind) {
        std::vector<Document> documents;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen(pszDb, &hDb) != NOERROR)
            return documents;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            Document document;
            document.form = ItemText(hNote, "Form");
            document.server = ItemText(hNote, rKind.pszServer);
            document.state = ItemText(hNote, rKind.pszState);
            // One variable serves both reads, since its value is dropped and only the results
            // count.
            TIMEDATE time;
            document.hasTime = NSFItemGetTime(hNote, rKind.pszTime, &time);
            document.hasStartTime = NSFItemGetTime(hNote, rKind.pszStartTime, &time);
            for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, rKind.pszLines); ++i) {
                char szLine[400] = {};
                // One byte less than the buffer is offered, so the zero fill always leaves a
                // terminator behind the text.
                WORD wLength = NSFItemGetTextListEntry(hNote, rKind.pszLines, i, szLine, sizeof szLine - 1);
                document.lines.emplace_back(szLine, wLength);
            }
            documents.push_back(document);
            return true;
        });
        NSFDbClose(hDb);
        return documents;
    }
    // The one document of the database.
    static Document Only(const char* pszDb, const Kind& rKind = kAntiVirus) {
        // ASSERT cannot be used in a function that returns a value, so a wrong count is recorded
        // and the test goes on. With no document a blank one is returned, as front() of an empty
        // vector is undefined.
        std::vector<Document> documents = Documents(pszDb, rKind);
        EXPECT_EQ(1u, documents.size());
        return documents.empty() ? Document{} : documents.front();
    }
    // A line is the time as text, a blank and the status text.
    static bool EndsWith(const std::string& rLine, const std::string& rText) {
        // The size test must come first, as the unsigned subtractions would wrap on a short line.
        // For "12:00 Done" and "Done" the sizes are 10 and 4: the text is compared from index 6
        // and the blank expected at index 5. At least one character must stand before the blank.
        return rLine.size() > rText.size() + 1 &&
               rLine.compare(rLine.size() - rText.size(), rText.size(), rText) == 0 &&
               rLine[rLine.size() - rText.size() - 1] == ' ';
    }

    // Declared before m_Messages, so the environment is in place when the messages are constructed
    // and is removed only after they are gone.
    testsupport::TempInstance m_Instance;
    CVH_UT_MsgString m_Messages;
};

TEST_F(AULogTest, AntiVirusRunFromStartToEnd) {
    CVH_UT_AULog log(&m_Messages);
    ASSERT_EQ(NOERROR, log.Open());
    ASSERT_EQ(NOERROR, log.StartEntry(FALSE));
    // The run is still open here, so this passes only if StartEntry has already saved the
    // document. Only also checks at each later stage that the same document was updated and no
    // second one added.
    Document document = Only("vhxlog.nsf");
    EXPECT_EQ("(LogAUEntry)", document.form);
    CVH_UT_String strUser;
    CVH_UT_Session::GetUsername(&strUser);
    EXPECT_EQ(Native(strUser), document.server);
    EXPECT_TRUE(document.hasTime);
    EXPECT_TRUE(document.hasStartTime);
    EXPECT_EQ(Text(VHMSG_AULOG_RUNNING), document.state);
    ASSERT_EQ(1u, document.lines.size());
    EXPECT_TRUE(EndsWith(document.lines[0], Text(VHMSG_AULOG_FIRST_LINE))) << document.lines[0];

    // Each line is saved at once, duplicates included.
    ASSERT_EQ(NOERROR, log.SetStatus(0x33AA));
    ASSERT_EQ(NOERROR, log.SetStatus(0x33AA));
    EXPECT_EQ(3u, Only("vhxlog.nsf").lines.size());
    ASSERT_EQ(NOERROR, log.EndEntry());
    document = Only("vhxlog.nsf");
    EXPECT_EQ(Text(VHMSG_AULOG_COMPLETED), document.state);
    // Index 0 is the first line, 1 and 2 are the two equal status lines, and 3 is the line
    // EndEntry adds, which repeats the final state after a colon.
    ASSERT_EQ(4u, document.lines.size());
    EXPECT_TRUE(EndsWith(document.lines[1], Text(0x33AA)));
    EXPECT_TRUE(EndsWith(document.lines[3], Text(VHMSG_AULOG_LAST_LINE) + ": " + Text(VHMSG_AULOG_COMPLETED)))
        << document.lines[3];
    EXPECT_TRUE(Documents("zbxrepo.nsf", kAntiSpam).empty());

    // After the end there is no current document.
    EXPECT_NE(NOERROR, log.SetStatus(0x33AA));
}

TEST_F(AULogTest, AntiSpamRunGoesToTheRepository) {
    CVH_UT_AULog log(&m_Messages);
    ASSERT_EQ(NOERROR, log.Open());
    ASSERT_EQ(NOERROR, log.StartEntry(TRUE));
    ASSERT_EQ(NOERROR, log.EndEntry());
    Document document = Only("zbxrepo.nsf", kAntiSpam);
    EXPECT_EQ("AutoUpdateEntry", document.form);
    EXPECT_TRUE(document.hasTime);
    EXPECT_FALSE(document.hasStartTime);
    EXPECT_FALSE(document.server.empty());
    EXPECT_EQ(Text(VHMSG_AULOG_COMPLETED), document.state);
    // No status was set in between, so these are just the opening and the closing line.
    EXPECT_EQ(2u, document.lines.size());
    EXPECT_TRUE(Documents("vhxlog.nsf", kAntiVirus).empty());
}

// The running state through a run by the failure flags the caller sets before a line.
TEST_F(AULogTest, FailureFlagsDecideWhenTheRunShowsFailed) {
    struct Case {
        DWORD bFailed, bImmediately;
        bool bFailedAtLine; // the state after the intermediate line
        bool bFailedAtEnd;
    };
    // The immediate flag has no effect on its own: the last row stays running at the line and ends
    // completed. A failure without it, as in the second row, is held back until EndEntry.
    const Case cases[] = {
        {FALSE, FALSE, false, false},
        {TRUE, FALSE, false, true},
        {TRUE, TRUE, true, true},
        {FALSE, TRUE, false, false},
    };
    for (const Case& rCase : cases) {
        SCOPED_TRACE(testing::Message() << rCase.bFailed << rCase.bImmediately);
        // Creating the database anew with TRUE replaces the one from the previous case. Without
        // that, the second case would find two documents and Only would fail. It has to happen
        // before the log opens the database.
        ASSERT_EQ(NOERROR, NSFDbCreate("vhxlog.nsf", DBCLASS_NOTEFILE, TRUE));
        CVH_UT_AULog log(&m_Messages);
        ASSERT_EQ(NOERROR, log.Open());
        ASSERT_EQ(NOERROR, log.StartEntry(FALSE));
        // The flags are plain members set between the start of the run and the next line.
        // SetStatus itself is not told of the failure, yet it has to write the state that follows
        // from them.
        log.m_bFailed = rCase.bFailed;
        log.m_bFailImmediately = rCase.bImmediately;
        ASSERT_EQ(NOERROR, log.SetStatus(0x33A6));
        EXPECT_EQ(Text(rCase.bFailedAtLine ? VHMSG_AULOG_FAILED : VHMSG_AULOG_RUNNING),
                  Only("vhxlog.nsf").state);
        ASSERT_EQ(NOERROR, log.EndEntry());
        const std::string strEnd = Text(rCase.bFailedAtEnd ? VHMSG_AULOG_FAILED : VHMSG_AULOG_COMPLETED);
        const Document document = Only("vhxlog.nsf");
        EXPECT_EQ(strEnd, document.state);
        // Stops the test before back() is called on an empty vector, which is undefined.
        ASSERT_FALSE(document.lines.empty());
        EXPECT_TRUE(EndsWith(document.lines.back(), Text(VHMSG_AULOG_LAST_LINE) + ": " + strEnd))
            << document.lines.back();
        // A new run starts with the flags cleared.
        EXPECT_FALSE(log.m_bFailed);
        EXPECT_FALSE(log.m_bFailImmediately);
    }
}

TEST_F(AULogTest, FormattedLines) {
    CVH_UT_AULog log(&m_Messages);
    ASSERT_EQ(NOERROR, log.Open());
    ASSERT_EQ(NOERROR, log.StartEntry(FALSE));
    CVH_UT_String strEngine("4.1.60"), strDat("4.3.21"), strExtra("2");
    ASSERT_EQ(NOERROR, log.SetStatusParams(strEngine, strDat, strExtra));
    CVH_UT_String strValue("dat-4321.zip");
    // The value first, the kind's label second.
    ASSERT_EQ(NOERROR, log.SetStatusIndexed(0x33DD, strValue, 2));
    // Kinds 0 and 6 are refused while 2 and 5 are accepted. The five lines counted below are the
    // opening line, the versions, kind 2, kind 5 and the plain text.
    EXPECT_EQ(VHERR_AULOG_NO_LABEL, log.SetStatusIndexed(0x33DD, strValue, 0));
    EXPECT_EQ(VHERR_AULOG_NO_LABEL, log.SetStatusIndexed(0x33DD, strValue, 6));
    ASSERT_EQ(NOERROR, log.SetStatusIndexed(0x33DD, strValue, 5));
    ASSERT_EQ(NOERROR, log.SetStatusText(0x33AA, strValue)); // a text without a directive stays as it is

    Document document = Only("vhxlog.nsf");
    ASSERT_EQ(5u, document.lines.size()); // nothing was written for the kinds without a label
    EXPECT_TRUE(EndsWith(document.lines[1],
                         "Engine version 4.1.60, signature file version 4.3.21, extra signatures 2"));
    EXPECT_TRUE(
        EndsWith(document.lines[2], "Anti-spam engine version dat-4321.zip, rules version " + Text(0x377E)))
        << document.lines[2];
    // Kind 5 takes label 0x377D while kind 2 takes 0x377E, so a label's number cannot be had by
    // adding the kind to a base.
    EXPECT_TRUE(
        EndsWith(document.lines[3], "Anti-spam engine version dat-4321.zip, rules version " + Text(0x377D)));
    EXPECT_TRUE(EndsWith(document.lines[4], Text(0x33AA)));
}

TEST_F(AULogTest, OpenFailures) {
    struct Case {
        const char* pszProducts;
        const char* pszVariable; // set to the value below before Open
        const char* pszValue;
        STATUS expected;
    };
    // An empty name and a name without a file give different errors. For a missing file the error
    // also tells which of the two databases it was.
    const Case cases[] = {
        {"1", "TALVEX_VHX_LOGDB", "", VHERR_AULOG_DB_NOT_CONFIGURED},
        {"1", "TALVEX_VHX_LOGDB", "missing.nsf", VHERR_AULOG_AV_DB_NOT_OPEN},
        {"3", "TALVEX_ZBX_REPOSITORY", "missing.nsf", VHERR_AULOG_AS_DB_NOT_OPEN},
        {"2", "TALVEX_ZBX_REPOSITORY", "", VHERR_AULOG_DB_NOT_CONFIGURED},
        {"2", "TALVEX_VHX_LOGDB", "missing.nsf", NOERROR}, // not installed: not opened
    };
    for (const Case& rCase : cases) {
        SCOPED_TRACE(testing::Message()
                     << rCase.pszProducts << " " << rCase.pszVariable << "=" << rCase.pszValue);
        SetIni("TALVEX_INSTALLED_PRODUCTS", rCase.pszProducts);
        // Both names are restored before the row's own value is set. Otherwise the missing
        // anti-virus log of the second row would still be configured in the third, which expects
        // the anti-spam error.
        SetIni("TALVEX_VHX_LOGDB", "vhxlog.nsf");
        SetIni("TALVEX_ZBX_REPOSITORY", "zbxrepo.nsf");
        SetIni(rCase.pszVariable, rCase.pszValue);
        CVH_UT_AULog log(&m_Messages);
        EXPECT_EQ(rCase.expected, log.Open());
    }
}

// Open succeeds without the anti-virus database, so the refusal comes only at StartEntry, and with
// no current document SetStatus fails too. The failed start must not keep the same object from
// starting an anti-spam run.
TEST_F(AULogTest, OnlyAntiSpamInstalledHasNoAntiVirusLog) {
    SetIni("TALVEX_INSTALLED_PRODUCTS", "2");
    CVH_UT_AULog log(&m_Messages);
    ASSERT_EQ(NOERROR, log.Open());
    EXPECT_NE(NOERROR, log.StartEntry(FALSE));
    EXPECT_NE(NOERROR, log.SetStatus(0x33AA));
    EXPECT_TRUE(Documents("vhxlog.nsf", kAntiVirus).empty());
    EXPECT_EQ(NOERROR, log.StartEntry(TRUE));
}

TEST_F(AULogTest, NoMessagesThrows) {
    try {
        CVH_UT_AULog log(nullptr);
        FAIL() << "no throw";
    } catch (DWORD dwStatus) {
        EXPECT_EQ(VHERR_AULOG_NO_MESSAGES, dwStatus);
    }
}

// A save that fails is the line's result: the caller must not take a lost line or state as
// written.  The hook makes the next save find its note deleted meanwhile, or refuses it.
class AULogSaveTest : public AULogTest {
  protected:
    enum class Fault { None, DeleteNoteFirst, Refuse };
    // Static because BeforeUpdate is a plain callback that gets no fixture object.
    static inline Fault s_Fault = Fault::None;

    static STATUS BeforeUpdate(EMRECORD* pRecord) {
        // The fault is cleared before it is acted on, so it hits one save and later ones pass. A
        // refusal returns its own status in place of the save. After the deletion the hook returns
        // ERR_EM_CONTINUE, so the save runs and meets the missing note itself.
        Fault fault = s_Fault;
        s_Fault = Fault::None;
        if (fault == Fault::Refuse)
            return ERR_CONFLICT;
        if (fault == Fault::DeleteNoteFirst) {
            NOTEHANDLE hNote = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATE)->hNote;
            DBHANDLE hDb = NULLHANDLE;
            NOTEID noteId = 0;
            // Database and note ID are taken from the note being saved, so the hook need not know
            // which document the log holds.
            NSFNoteGetInfo(hNote, _NOTE_DB, &hDb);
            NSFNoteGetInfo(hNote, _NOTE_ID, &noteId);
            NSFNoteDelete(hDb, noteId, 0);
        }
        return ERR_EM_CONTINUE;
    }

    AULogSaveTest() {
        EXPECT_EQ(NOERROR, EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, BeforeUpdate, 0, &m_hRegistration));
    }
    // The hook would otherwise stay active for the saves of later tests. The fault is reset
    // because a static member outlives the fixture, and one left unused would hit another test's
    // save.
    ~AULogSaveTest() override {
        EMDeregister(m_hRegistration);
        s_Fault = Fault::None;
    }

    HEMREGISTRATION m_hRegistration = NULLHANDLE;
};

TEST_F(AULogSaveTest, FailedSavesAreReturned) {
    CVH_UT_AULog log(&m_Messages);
    ASSERT_EQ(NOERROR, log.Open());

    // The first save of a run fails: no document, and nothing to add lines to.
    s_Fault = Fault::Refuse;
    EXPECT_EQ(ERR_CONFLICT, log.StartEntry(FALSE));
    EXPECT_TRUE(Documents("vhxlog.nsf", kAntiVirus).empty());
    EXPECT_NE(NOERROR, log.SetStatus(0x33AA));

    // A failed start does not block the next one on the same object.
    ASSERT_EQ(NOERROR, log.StartEntry(FALSE));
    s_Fault = Fault::Refuse;
    EXPECT_EQ(ERR_CONFLICT, log.SetStatus(0x33AA));
    EXPECT_EQ(1u, Only("vhxlog.nsf").lines.size());
    s_Fault = Fault::Refuse;
    EXPECT_EQ(ERR_CONFLICT, log.EndEntry());
    // The refused EndEntry leaves the stored document as it was, still showing the run as going
    // on.
    EXPECT_EQ(Text(VHMSG_AULOG_RUNNING), Only("vhxlog.nsf").state);

    // The document deleted while a line is being saved.
    ASSERT_EQ(NOERROR, log.StartEntry(FALSE));
    s_Fault = Fault::DeleteNoteFirst;
    EXPECT_EQ(ERR_NOTE_DELETED, log.SetStatus(0x33AA));
    EXPECT_NE(NOERROR, log.EndEntry());
}

} // namespace
