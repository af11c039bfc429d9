// Action profile documents of both kinds: stale task profiles removed per program type, requests read
// and consumed, anti-spam requests with their UNID text read strictly and deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "base/store/CVH_UT_ProfileDoc.h"
#include "notesrt/osenv.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

// Items of a fixture profile: numbers, and texts where a value is given as text.
struct Field {
    std::string strName;
    // Decides the item's type: a set value, 0 included, is stored as a number, while an unset one
    // makes Add store strText as text.
    std::optional<double> dNumber;
    std::string strText;
};
using Fields = std::vector<Field>;

Field Num(const std::string& strName, double d) {
    return {strName, d, {}};
}
Field Txt(const std::string& strName, const std::string& strText) {
    return {strName, std::nullopt, strText};
}

// Gives each test two fresh configuration databases, one for task profiles and one for anti-spam
// requests, and points the environment at them. Task and Spam fill them with documents, and the
// tests then build a CVH_UT_ProfileDoc that has to find those documents through the environment,
// because no database handle is passed to it.
class ProfileDocTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        // Set again before each test, so a setting that one test changes does not carry over into
        // the next. The names must match the files created below, or the class under test would
        // work on other databases than the fixture.
        OSSetEnvironmentVariable("TALVEX_DBDIRECTORY", DataDir().c_str());
        OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "avconf.nsf");
        OSSetEnvironmentVariable("TALVEX_ZBX_CONFIGDB", "asconf.nsf");
        m_hAvDb = CreateDb("avconf.nsf");
        m_hAsDb = CreateDb("asconf.nsf");
    }

    // Both identities of one document: the class under test is given the UNID, while the checks
    // reopen the document by its note id.
    struct Saved {
        NOTEID id;
        UNID unid;
    };
    // Writes one document with the given form and items, saves it and returns its identities. The
    // note handle is still used after Save, to ask for the originator id.
    Saved Add(DBHANDLE hDb, const std::string& strForm, const Fields& fields) {
        NOTEHANDLE hNote = NewNote(hDb);
        NSFItemSetText(hNote, "Form", strForm.c_str(), MAXWORD);
        for (const Field& f : fields) {
            if (f.dNumber)
                NSFItemSetNumber(hNote, f.strName.c_str(), &*f.dNumber);
            else
                NSFItemSetText(hNote, f.strName.c_str(), f.strText.c_str(), MAXWORD);
        }
        Saved saved{Save(hNote), {}};
        ORIGINATORID oid{};
        NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
        // The UNID is the File and Note part of the originator id. The sequence number and its
        // time are left out, since they change with each revision of the document.
        saved.unid = UNID{oid.File, oid.Note};
        return saved;
    }
    Saved Task(const Fields& fields) { return Add(m_hAvDb, VH_PROFILE_FORM, fields); }
    Saved Spam(const Fields& fields) { return Add(m_hAsDb, VH_SPAM_PROFILE_FORM, fields); }

    // The first member is the same in each request built here, so the requests of a test differ by
    // UNID alone.
    static VH_PROFILE_REQUEST Request(const UNID& unid) { return VH_PROFILE_REQUEST{0x0123, unid}; }
    // Tells whether the note can be opened. Any error from the open counts as absent, not only a
    // deleted note.
    static bool Exists(DBHANDLE hDb, NOTEID id) {
        NOTEHANDLE hNote = NULLHANDLE;
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            return false;
        NSFNoteClose(hNote);
        return true;
    }
    // A number of the saved document as it is now; NaN when missing.
    double Number(DBHANDLE hDb, NOTEID id, const char* pszItem) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
        // NaN compares unequal to every number, so a missing item cannot pass for one that was
        // cleared to 0.
        double d = std::nan("");
        NSFItemGetNumber(hNote, pszItem, &d);
        NSFNoteClose(hNote);
        return d;
    }

    DBHANDLE m_hAvDb = NULLHANDLE;
    DBHANDLE m_hAsDb = NULLHANDLE;
};

// The values 0 and 5 lie directly beside the valid range and 0xFFFF is the largest WORD. The
// constructor reports the refusal by throwing a DWORD, so a catch for another type would miss it.
TEST_F(ProfileDocTest, ProgramTypeOutsideOneToFourIsRefused) {
    for (WORD wType : {0, 5, 0xFFFF})
        EXPECT_THROW(CVH_UT_ProfileDoc{wType}, DWORD) << wType;
    EXPECT_EQ(CVH_UT_ProfileDoc(VH_PROFILE_CM).GetProgramType(), VH_PROFILE_CM);
}

// The task number loses its fraction before it is compared: 1.9 counts as task 1 and goes with
// VH_PROFILE_OA, and -0.5 counts as task 0 and goes with VH_PROFILE_OD. Documents with task 5,
// with 1e300, with a text instead of a number or with no task at all belong to no program type and
// have to survive each run.
TEST_F(ProfileDocTest, DeleteOldProfilesRemovesOnlyThisProgramsTasks) {
    const struct {
        WORD wType;
        // Names from the documents table below; a document not named here must still exist after
        // the run.
        std::vector<std::string> removed;
    } cases[] = {
        {VH_PROFILE_OA, {"1", "1.9"}},
        {VH_PROFILE_OD, {"0", "3", "4", "-0.5"}},
        {VH_PROFILE_AU, {"2"}},
        {VH_PROFILE_CM, {"2"}},
    };
    const std::vector<std::pair<std::string, Fields>> documents = {
        {"0", {Num("PRF_Task", 0)}},           {"1", {Num("PRF_Task", 1)}},
        {"1.9", {Num("PRF_Task", 1.9)}},       {"2", {Num("PRF_Task", 2)}},
        {"3", {Num("PRF_Task", 3)}},           {"4", {Num("PRF_Task", 4)}},
        {"-0.5", {Num("PRF_Task", -0.5)}},     {"5", {Num("PRF_Task", 5)}},
        {"1e300", {Num("PRF_Task", 1e300)}},   {"no task", {Num("PRF_Action", 1)}},
        {"text task", {Txt("PRF_Task", "1")}},
    };
    // Each case starts with a full new set of documents, and what survives is deleted at its end,
    // so that no case sees leftovers of the one before.
    for (const auto& c : cases) {
        std::map<std::string, NOTEID> ids;
        for (const auto& [strName, fields] : documents)
            ids[strName] = Task(fields).id;
        // Carries a task number but another form, so only the check of the form keeps it from
        // being removed.
        const NOTEID otherForm = Add(m_hAvDb, "Memo", {Num("PRF_Task", 1), Num("PRF_Task", 0)}).id;
        ASSERT_EQ(CVH_UT_ProfileDoc(c.wType).DeleteOldProfiles(), NOERROR);
        for (const auto& [strName, id] : ids) {
            const bool bRemoved = std::find(c.removed.begin(), c.removed.end(), strName) != c.removed.end();
            EXPECT_EQ(Exists(m_hAvDb, id), !bRemoved) << "type " << c.wType << ", task " << strName;
            if (!bRemoved)
                NSFNoteDelete(m_hAvDb, id, 0);
        }
        EXPECT_TRUE(Exists(m_hAvDb, otherForm));
        NSFNoteDelete(m_hAvDb, otherForm, 0);
    }
}

// Follows ReadProfile through combinations of task and action. The note id is stored for task 0
// with action 2 but not for task 4 with action 1. Actions 3 and 4 are still reported to the
// caller, yet their action and note id are set to 0 in the saved document.
TEST_F(ProfileDocTest, ReadProfileReadsTheNoteIdOnlyWhereItBelongs) {
    const struct {
        const char* pszName;
        Fields fields;
        double dTask, dAction;
        // The value 77 is what the loop puts into the variable before the call, so expecting 77
        // means that ReadProfile must leave the caller's note id alone.
        NOTEID expectedNid;
        // True when the action and the note id are both 0 in the saved document after the call.
        bool bCleared;
    } cases[] = {
        {"task 0 action 2 reads the note id",
         {Num("PRF_Task", 0), Num("PRF_Action", 2), Num("PRF_NID", 0x8F6)},
         0,
         2,
         0x8F6,
         false},
        {"task 4 action 1 does not",
         {Num("PRF_Task", 4), Num("PRF_Action", 1), Num("PRF_NID", 0x8F6)},
         4,
         1,
         77,
         false},
        {"action 3 is cleared in the document",
         {Num("PRF_Task", 3), Num("PRF_Action", 3), Num("PRF_NID", 9)},
         3,
         3,
         77,
         true},
        {"action 4 too", {Num("PRF_Task", 0), Num("PRF_Action", 4), Num("PRF_NID", 9)}, 0, 4, 77, true},
        {"a note id that is no id is not stored",
         {Num("PRF_Task", 0), Num("PRF_Action", 1), Num("PRF_NID", -5)},
         0,
         1,
         77,
         false},
        {"without a task nothing is read", {Num("PRF_Action", 2), Num("PRF_NID", 5)}, -1, -1, 77, false},
    };
    // One object serves all the cases, so a result left over from an earlier document would show
    // up in a later case.
    CVH_UT_ProfileDoc Profile(VH_PROFILE_OD);
    for (const auto& c : cases) {
        const Saved doc = Task(c.fields);
        // The value -1 occurs in none of the documents as task or action, so the case without a
        // task can show that neither output was written.
        double dTask = -1, dAction = -1;
        NOTEID nid = 77;
        EXPECT_EQ(Profile.ReadProfile(doc.unid, &dTask, &dAction, &nid), NOERROR) << c.pszName;
        EXPECT_EQ(dTask, c.dTask) << c.pszName;
        EXPECT_EQ(dAction, c.dAction) << c.pszName;
        EXPECT_EQ(nid, c.expectedNid) << c.pszName;
        // Read from the document again and not from the outputs: for action 3 the caller gets 3
        // while the document already holds 0.
        const double dNowAction = Number(m_hAvDb, doc.id, VH_PRF_ACTION);
        EXPECT_EQ(dNowAction == 0 && Number(m_hAvDb, doc.id, VH_PRF_NID) == 0, c.bCleared) << c.pszName;
    }
    double dTask = 0, dAction = 0;
    // The loop's case without a task returns NOERROR; this call also passes no place for the
    // action and gets 0x3315.
    EXPECT_EQ(Profile.ReadProfile(Task({}).unid, &dTask, nullptr, nullptr), 0x3315);
    // No document has this made-up UNID, so both reading and clearing have to report a failure.
    EXPECT_NE(Profile.ReadProfile(UNID{{{1, 2}}, {{3, 4}}}, &dTask, &dAction, nullptr), NOERROR);
    EXPECT_NE(Profile.ClearAction(UNID{{{1, 2}}, {{3, 4}}}), NOERROR);
}

// ConsumeAction does three things in one call: it hands out the action, sets it to 0 in the
// document and keeps the old value as the status. With action 2 the caller gets 2, PRF_Action
// becomes 0 and the OA status item becomes 2.
TEST_F(ProfileDocTest, ConsumeActionTakesTheActionOnce) {
    CVH_UT_ProfileDoc Profile(VH_PROFILE_OA);
    const Saved doc = Task({Num("PRF_Task", 1), Num("PRF_Action", 2)});
    const VH_PROFILE_REQUEST request = Request(doc.unid);
    double dAction = -1;
    EXPECT_EQ(Profile.ConsumeAction(&request, &dAction), NOERROR);
    EXPECT_EQ(dAction, 2);
    EXPECT_EQ(Number(m_hAvDb, doc.id, VH_PRF_ACTION), 0);
    EXPECT_EQ(Number(m_hAvDb, doc.id, VH_PRF_OASTATUS), 2);

    const Saved bare = Task({Num("PRF_Task", 1)});
    const VH_PROFILE_REQUEST bareRequest = Request(bare.unid);
    // Set to -1 again so that the 0 expected below must come from the failed call itself.
    dAction = -1;
    EXPECT_EQ(Profile.ConsumeAction(&bareRequest, &dAction), 0x376C);
    EXPECT_EQ(dAction, 0);
    // NaN means the item is missing: a failed call must not leave a status behind in the document.
    EXPECT_TRUE(std::isnan(Number(m_hAvDb, bare.id, VH_PRF_OASTATUS)));
    // Missing pointers are reported by a thrown DWORD, unlike a missing action, which comes back
    // as a status.
    EXPECT_THROW(Profile.ConsumeAction(nullptr, &dAction), DWORD);
    EXPECT_THROW(Profile.ConsumeAction(&request, nullptr), DWORD);
}

// For this program type the request is handled in two calls, one that reads the action and note id
// and one that sets both to 0 in the document. A caller that stops after the read has not cleared
// the request.
TEST_F(ProfileDocTest, AutoUpdateReadsAndClearsActionAndNoteId) {
    CVH_UT_ProfileDoc Profile(VH_PROFILE_AU);
    const Saved doc = Task({Num("PRF_Task", 2), Num("PRF_Action", 1), Num("PRF_NID", 0x1234)});
    const VH_PROFILE_REQUEST request = Request(doc.unid);
    double dAction = 0;
    NOTEID nid = 0;
    EXPECT_EQ(Profile.ReadActionAndNid(&request, &dAction, &nid), NOERROR);
    EXPECT_EQ(dAction, 1);
    EXPECT_EQ(nid, 0x1234u);
    EXPECT_EQ(Profile.ClearActionAndNid(&request), NOERROR);
    EXPECT_EQ(Number(m_hAvDb, doc.id, VH_PRF_ACTION), 0);
    EXPECT_EQ(Number(m_hAvDb, doc.id, VH_PRF_NID), 0);

    const VH_PROFILE_REQUEST noNid = Request(Task({Num("PRF_Action", 1)}).unid);
    EXPECT_EQ(Profile.ReadActionAndNid(&noNid, &dAction, &nid), 0x377F);
    // The variable still held 0x1234 from the successful read above, so a failed read has to reset
    // it.
    EXPECT_EQ(nid, 0u);
    // No document has this UNID. Reading gives the same code as a document without a note id,
    // while clearing has a code of its own.
    const VH_PROFILE_REQUEST missing = Request(UNID{{{5, 6}}, {{7, 8}}});
    EXPECT_EQ(Profile.ReadActionAndNid(&missing, &dAction, &nid), 0x377F);
    EXPECT_EQ(Profile.ClearActionAndNid(&missing), 0x3780);
    EXPECT_THROW(Profile.ReadActionAndNid(&request, &dAction, nullptr), DWORD);
}

// Besides the order of the UNID's words, the cases fix what a failure leaves behind: the two
// numbers are handed out even when the call returns 0x37A1, a missing requests number is reported
// as 0, and the caller's UNID stays as it was. Hexadecimal digits are accepted in either case, but
// a text of the wrong length or with a sign or blanks in it is refused as a whole.
TEST_F(ProfileDocTest, ReadRequesterReadsTheServerDocumentsUnid) {
    // Start value of the caller's UNID. Its four words all differ, so a partly written or
    // reordered UNID is noticed.
    const UNID kKept{{{0xAAAA, 0xBBBB}}, {{0xCCCC, 0xDDDD}}};
    const struct {
        const char* pszName;
        Fields fields;
        STATUS expected;
        double dRequester, dRequests;
        UNID expectedUnid;
    } cases[] = {
        {"AP_RELOAD_AS: digits 1-8 the second word, 9-16 the first, 17-24 the fourth, 25-32 the third",
         {Num("PRF_Requester", 1), Num("PRF_Requests", 1),
          Txt("PRF_Requester_UNID", "0123ABCD4567ef01deadBEEF00000042")},
         NOERROR,
         1,
         1,
         UNID{{{0x4567EF01, 0x0123ABCD}}, {{0x00000042, 0xDEADBEEF}}}},
        {"AP_RELOAD_RU without a UNID text",
         {Num("PRF_Requester", 3), Num("PRF_Requests", 5), Txt("PRF_Requester_UNID", "")},
         NOERROR,
         3,
         5,
         kKept},
        {"AP_DO_UPDATE without a UNID text",
         {Num("PRF_Requester", 2), Num("PRF_Requests", 2), Txt("PRF_Requester_UNID", "")},
         0x37A1,
         2,
         2,
         kKept},
        {"31 digits",
         {Num("PRF_Requester", 1), Num("PRF_Requests", 1), Txt("PRF_Requester_UNID", std::string(31, '1'))},
         0x37A1,
         1,
         1,
         kKept},
        {"33 digits",
         {Num("PRF_Requester", 1), Num("PRF_Requests", 1), Txt("PRF_Requester_UNID", std::string(33, '1'))},
         0x37A1,
         1,
         1,
         kKept},
        {"a sign inside",
         {Num("PRF_Requester", 1), Num("PRF_Requests", 1),
          Txt("PRF_Requester_UNID", "0123ABCD+567EF01DEADBEEF00000042")},
         0x37A1,
         1,
         1,
         kKept},
        {"blanks inside",
         {Num("PRF_Requester", 2), Num("PRF_Requests", 1),
          Txt("PRF_Requester_UNID", "0123ABCD 4567EF0 DEADBEEF00000042")},
         0x37A1,
         2,
         1,
         kKept},
        {"no requests number",
         {Num("PRF_Requester", 1), Txt("PRF_Requester_UNID", std::string(32, '1'))},
         0x37A1,
         1,
         0,
         kKept},
        {"no UNID item", {Num("PRF_Requester", 3), Num("PRF_Requests", 5)}, 0x37A1, 3, 5, kKept},
    };
    CVH_UT_ProfileDoc Profile(VH_PROFILE_CM);
    for (const auto& c : cases) {
        const VH_PROFILE_REQUEST request = Request(Spam(c.fields).unid);
        double dRequester = -1, dRequests = -1;
        UNID unid = kKept;
        EXPECT_EQ(Profile.ReadRequester(&request, &dRequester, &dRequests, &unid), c.expected) << c.pszName;
        EXPECT_EQ(dRequester, c.dRequester) << c.pszName;
        EXPECT_EQ(dRequests, c.dRequests) << c.pszName;
        // UNID is a plain C structure without a comparison operator, so its bytes are compared.
        EXPECT_EQ(std::memcmp(&unid, &c.expectedUnid, sizeof unid), 0) << c.pszName;
    }
    // A request is looked for in the anti-spam configuration database only.
    const VH_PROFILE_REQUEST elsewhere = Request(Task({Num("PRF_Requester", 1), Num("PRF_Requests", 1),
                                                       Txt("PRF_Requester_UNID", std::string(32, '1'))})
                                                     .unid);
    double dRequester = 0, dRequests = 0;
    UNID unid{};
    EXPECT_EQ(Profile.ReadRequester(&elsewhere, &dRequester, &dRequests, &unid), 0x37A1);
    // The missing pointer throws even though this request could not be found anyway.
    EXPECT_THROW(Profile.ReadRequester(&elsewhere, &dRequester, nullptr, &unid), DWORD);
}

// The two documents have the same items, so only the UNID in the request tells which one is to go.
TEST_F(ProfileDocTest, DeleteSpamProfileNoteRemovesTheHandledRequest) {
    CVH_UT_ProfileDoc Profile(VH_PROFILE_AU);
    const Saved doc = Spam({Num("PRF_Requester", 2), Num("PRF_Requests", 2)});
    const Saved other = Spam({Num("PRF_Requester", 2), Num("PRF_Requests", 2)});
    const VH_PROFILE_REQUEST request = Request(doc.unid);
    EXPECT_EQ(Profile.DeleteSpamProfileNote(&request), NOERROR);
    EXPECT_FALSE(Exists(m_hAsDb, doc.id));
    EXPECT_TRUE(Exists(m_hAsDb, other.id));
    // Already gone: nothing to delete, and no failure.
    EXPECT_EQ(Profile.DeleteSpamProfileNote(&request), NOERROR);
    EXPECT_THROW(Profile.DeleteSpamProfileNote(nullptr), DWORD);
}

// The action 3 is one that the ReadProfile test sees cleared, and task 1 is one that
// DeleteOldProfiles removes for VH_PROFILE_OA. An unchanged document therefore shows that none of
// the calls reached it.
TEST_F(ProfileDocTest, WithoutAConfigurationDatabaseNameNothingIsTouched) {
    const Saved doc = Task({Num("PRF_Task", 1), Num("PRF_Action", 3)});
    OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "");
    // Built after the setting was changed; the document was stored before, while the fixture's
    // name still applied.
    CVH_UT_ProfileDoc Profile(VH_PROFILE_OA);
    double dTask = 0, dAction = 0;
    EXPECT_EQ(Profile.DeleteOldProfiles(), 0x334A);
    EXPECT_EQ(Profile.ReadProfile(doc.unid, &dTask, &dAction, nullptr), 0x334A);
    EXPECT_EQ(Profile.ClearAction(doc.unid), 0x334A);
    const VH_PROFILE_REQUEST request = Request(doc.unid);
    // ConsumeAction returns its own code here and not the 0x334A that the other calls pass on.
    EXPECT_EQ(Profile.ConsumeAction(&request, &dAction), 0x376C);
    EXPECT_TRUE(Exists(m_hAvDb, doc.id));
    EXPECT_EQ(Number(m_hAvDb, doc.id, VH_PRF_ACTION), 3);
}

} // namespace
