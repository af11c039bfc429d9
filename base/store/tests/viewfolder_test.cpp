// The view and folder wrapper on a temporary instance: opening by name and id, walking documents in
// view order, finding a document by keys, the first document, and closing.
#include <vector>
#include "base/store/CVH_UT_Db.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "tests/fixtures/nsf_fixture.h"
#include "codes/VH_Codes.h"

namespace {

// The server documents are added in another order than the view shows them, so a walk that
// followed the order of creation would fail. Sorted by server and then kind without regard to
// case, the view holds m_Aa, m_Ab, m_Bc and m_Cb.
class ViewFolderTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        m_hDb = CreateDb("config.nsf");
        m_View =
            AddView(m_hDb, "(ServerSpecific) | Servers", R"(SELECT Form = "Server")", {"Server", "Kind"});
        // None of the documents below has this form, which gives the tests a view that exists but
        // is empty.
        m_Empty = AddView(m_hDb, "Nothing", R"(SELECT Form = "None")", {"Server"});
        m_Cb = AddNote(m_hDb, {{"Form", "Server"}, {"Server", "charlie"}, {"Kind", "b"}});
        m_Ab = AddNote(m_hDb, {{"Form", "Server"}, {"Server", "Alpha"}, {"Kind", "B"}});
        m_Aa = AddNote(m_hDb, {{"Form", "Server"}, {"Server", "alpha"}, {"Kind", "a"}});
        // Has a matching server name but the wrong form, so neither a search nor a walk through
        // the view may return it.
        AddNote(m_hDb, {{"Form", "Person"}, {"Server", "alpha"}});
        m_Bc = AddNote(m_hDb, {{"Form", "Server"}, {"Server", "Bravo Ünï"}, {"Kind", "c"}});
    }
    DBHANDLE m_hDb = NULLHANDLE;
    NOTEID m_View = 0, m_Empty = 0, m_Aa = 0, m_Ab = 0, m_Bc = 0, m_Cb = 0;
};

// Passed through the walk's untyped context pointer: collects what Record is given and says when
// it should stop.
struct Walk {
    std::vector<NOTEID> seen;
    size_t uStopAt = 0; // 1-based call that returns 1; 0 never
};
// Any result other than NOERROR ends the walk. The id is stored before the test, so the size is at
// least 1 and a uStopAt of 0 never matches.
STATUS Record(NOTEID NoteID, void* pContext) {
    Walk* pWalk = static_cast<Walk*>(pContext);
    pWalk->seen.push_back(NoteID);
    return pWalk->seen.size() == pWalk->uStopAt ? 1 : NOERROR;
}

// Keys are separated by a bar and compared with the sorted columns from the left. An empty part
// between two bars is skipped: "alpha||b" gives the keys alpha and b and finds the document with
// Alpha and B.
TEST_F(ViewFolderTest, FindDocMatchesLeadingColumnsWithoutRegardToCase) {
    CVH_UT_ViewFolder view;
    ASSERT_EQ(view.Open(m_hDb, CVH_UT_String("(serverspecific)"), 0), NOERROR);
    EXPECT_EQ(view.GetViewNoteID(), m_View);
    struct Case {
        const char* pszKeys;
        STATUS expected; // compared without the flag bits
        NOTEID* pExpected;
    } cases[] = {
        {"alpha|b", NOERROR, &m_Ab},           {"ALPHA|A", NOERROR, &m_Aa},
        {"charlie", NOERROR, &m_Cb},           {"alpha||b", NOERROR, &m_Ab},
        {"Bravo Ünï", NOERROR, &m_Bc},         {"BRAVO Ünï|C", NOERROR, &m_Bc},
        {"alpha|c", ERR_NOT_FOUND, nullptr},   {"delta", ERR_NOT_FOUND, nullptr},
        {"", VHERR_MISSING_ARGUMENT, nullptr}, {"|", VHERR_MISSING_ARGUMENT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszKeys);
        // A start value that is no expected id, so a failed search must set the result to 0
        // itself.
        NOTEID found = 0xDEAD;
        EXPECT_EQ(ERR(view.FindDoc(c.pszKeys, &found)), c.expected);
        EXPECT_EQ(found, c.pExpected != nullptr ? *c.pExpected : 0u);
    }
    NOTEID found = 0;
    ASSERT_EQ(view.FindDoc("alpha", &found), NOERROR);
    // One key fits two documents, so either of them is accepted here.
    EXPECT_TRUE(found == m_Aa || found == m_Ab) << "the first of the matching documents";
    EXPECT_EQ(view.FindDoc("alpha", nullptr), VHERR_MISSING_ARGUMENT);
}

// The callback's own result comes back from GetNextConfig: with uStopAt 2 the second call returns
// 1, the walk ends there and the caller gets 1. An empty view is no error and never calls the
// callback.
TEST_F(ViewFolderTest, GetNextConfigWalksDocumentsInViewOrderAndStopsOnRequest) {
    CVH_UT_ViewFolder view(m_hDb, m_View, 0);
    Walk all;
    EXPECT_EQ(view.GetNextConfig(Record, &all), NOERROR);
    EXPECT_EQ(all.seen, (std::vector<NOTEID>{m_Aa, m_Ab, m_Bc, m_Cb}));
    Walk again;
    EXPECT_EQ(view.GetNextConfig(Record, &again), NOERROR);
    EXPECT_EQ(again.seen, all.seen) << "each walk starts at the top";

    Walk stopped;
    stopped.uStopAt = 2;
    EXPECT_EQ(view.GetNextConfig(Record, &stopped), 1);
    EXPECT_EQ(stopped.seen.size(), 2u);

    CVH_UT_ViewFolder empty(m_hDb, m_Empty, 0);
    Walk none;
    EXPECT_EQ(empty.GetNextConfig(Record, &none), NOERROR);
    EXPECT_TRUE(none.seen.empty());
    EXPECT_EQ(empty.GetFirstNoteID(), 0u);
    EXPECT_EQ(view.GetFirstNoteID(), m_Aa);
}

// Covers the states a view object can pass through: never opened, failed to open, opened again
// without a close, and closed.
TEST_F(ViewFolderTest, OpenAndCloseKeepTheirState) {
    CVH_UT_ViewFolder view;
    EXPECT_EQ(view.GetFirstNoteID(), 0u) << "closed";
    EXPECT_EQ(view.Close(), NOERROR) << "closing a closed view";
    EXPECT_EQ(ERR(view.Open(m_hDb, CVH_UT_String("Missing"), 0)), ERR_NOT_FOUND);
    EXPECT_EQ(view.GetCollection(), 0);

    ASSERT_EQ(view.Open(m_hDb, CVH_UT_String("Servers"), 0), NOERROR);
    EXPECT_EQ(view.GetDbHandle(), m_hDb);
    const HCOLLECTION hFirst = view.GetCollection();
    ASSERT_EQ(view.Open(m_hDb, m_Empty, 0), NOERROR);
    // The handle can no longer be closed, which proves that the second Open released it. Without
    // that release each reopening would leave a collection behind.
    EXPECT_EQ(NIFCloseCollection(hFirst), ERR_BAD_HANDLE) << "a second open closes the first collection";
    EXPECT_EQ(view.GetFirstNoteID(), 0u);
    ASSERT_EQ(view.Close(), NOERROR);
    EXPECT_EQ(view.GetCollection(), 0);
    EXPECT_EQ(view.GetDbHandle(), NULLHANDLE);
    EXPECT_EQ(view.GetViewNoteID(), m_Empty) << "the view note id stays";

    // A constructor has no result to return, so a failed open arrives as an exception carrying the
    // status.
    try {
        CVH_UT_ViewFolder broken(m_hDb, m_Aa, 0);
        ADD_FAILURE() << "a document is no view";
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), ERR_INVALID_NOTE);
    }
}

TEST_F(ViewFolderTest, TheDatabaseWrapperHandsOutViews) {
    CVH_UT_Db db;
    // Declared after the database, so it is destroyed before it.
    CVH_UT_ViewFolder view;
    EXPECT_EQ(db.GetViewFolder("Servers", view, 0), VHERR_DB_NOT_OPEN);
    ASSERT_EQ(db.Open(CVH_UT_String("config.nsf")), NOERROR);
    ASSERT_EQ(db.GetViewFolder("Servers", view, 0), NOERROR);
    NOTEID found = 0;
    EXPECT_EQ(view.FindDoc("Charlie|B", &found), NOERROR);
    EXPECT_EQ(found, m_Cb);
    EXPECT_EQ(view.Close(), NOERROR);
}

} // namespace
