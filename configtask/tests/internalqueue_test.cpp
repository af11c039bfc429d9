// The manager's internal queue: changed configuration documents of each form brought into the
// index, anti-spam console requests from profile notes, the anti-spam engine update, and messages
// that concern nothing.
#include "docman_fixture.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "notesrt/nsfsearch.h"
#include "testsupport/nsf_search.h"

namespace {

using docmantest::DocManTest;
using indextest::Texts;

// Messages go into the manager's queue and are handled on the test's own thread, so their effects
// are complete when a send helper returns. Tests then look at the index through slot requests or
// the manager's getters, and at the on-access queue for what the manager passed on.
class InternalQueueTest : public DocManTest {
  protected:
    void SetUp() override {
        DocManTest::SetUp();
        ASSERT_EQ(StartDocMan(), NOERROR);
        m_hAS = OpenDb("talvex/zbxconfig.nsf");
        m_pCM = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(CM_QUEUE_NAME), 0);
        m_pOA = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(OA_QUEUE_NAME), 0);
    }
    // A failed send is recorded but the scan still runs; the status returned is that of the scan,
    // not of the send.
    STATUS Send(const void* pMsg, WORD wLength) {
        EXPECT_EQ(m_pCM->MQSendStructMsg(pMsg, wLength, 2), NOERROR);
        return m_pDocMan->ScanInternalMQ();
    }
    // The message is packed: the ID in bytes 0 and 1, the note ID in bytes 2 to 5. A plain struct
    // would pad the note ID to offset 4 and make 8 bytes, hence the copies.
    STATUS SendNote(WORD wID, NOTEID NoteID) {
        BYTE msg[6];
        std::memcpy(msg, &wID, 2);
        std::memcpy(msg + 2, &NoteID, 4);
        return Send(msg, sizeof msg);
    }
    // Asks as a client would, through entry 20, with the note ID followed by the kind: 1 for notes
    // of m_hAV, 2 for the anti-spam server document. A failed lookup gives an empty Read, which
    // the tests recognise by a NoteID of 0.
    Read ByNoteID(NOTEID NoteID, WORD wKind) {
        BYTE params[6];
        std::memcpy(params, &NoteID, 4);
        std::memcpy(params + 4, &wKind, 2);
        Queue(20, CMREQ_CONFIG_BY_NOTEID, params, sizeof params);
        m_pDocMan->ScanSlots();
        if (Slot(20).wCode != CMREPLY_DONE) {
            // The failure code must be cleared here to make the entry idle for the next request;
            // on success TakeReply does that.
            Slot(20).wCode = 0;
            return Read{};
        }
        return TakeReply(20);
    }
    // Changes the stored note alone. The index learns of it when a message is sent, so each test
    // follows this with one.
    static void SetText(DBHANDLE hDb, NOTEID NoteID, const char* pszItem, const char* pszText) {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(hDb, NoteID, 0, &hNote), NOERROR);
        NSFItemSetText(hNote, pszItem, pszText, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    }
    // The first note the formula selects, with its UNID.
    static NOTEID Find(DBHANDLE hDb, const std::string& strFormula, UNID* pUnid = nullptr) {
        STATUS status = NOERROR;
        const NOTEID id = testsupport::FirstSelected(hDb, strFormula, &status);
        EXPECT_EQ(status, NOERROR);
        // When nothing is selected the result is 0 and the caller's UNID stays as it was, so
        // callers check the result before using it.
        if (pUnid != nullptr && id != 0) {
            NOTEHANDLE hNote = NULLHANDLE;
            EXPECT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
            ORIGINATORID oid{};
            NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
            // The originator ID begins with the two parts that make up the UNID; its sequence
            // fields are left out because they change with updates.
            pUnid->File = oid.File;
            pUnid->Note = oid.Note;
            NSFNoteClose(hNote);
        }
        return id;
    }
    // Empties the on-access queue and counts the two-byte messages with ID 0x78; others are
    // dropped. A call at the start of a test discards what is waiting, so the next call counts
    // just what the test caused.
    size_t SpamReloads() {
        size_t n = 0;
        BYTE msg[26];
        WORD wLength = sizeof msg;
        while (m_pOA->MQGetStructMsg(0, 0, msg, &wLength) == NOERROR) {
            WORD wID = 0;
            std::memcpy(&wID, msg, 2);
            n += wID == 0x78 && wLength == 2 ? 1 : 0;
            // The length is the buffer's size on the way in and the message's size on the way out.
            // Without this reset, a two-byte message would leave room for only two bytes in the
            // next read.
            wLength = sizeof msg;
        }
        return n;
    }
    STATUS SendProfile(const UNID& unid) {
        BYTE msg[18];
        const WORD wID = 0x2B;
        std::memcpy(msg, &wID, 2);
        std::memcpy(msg + 2, &unid, 16);
        return Send(msg, sizeof msg);
    }

    DBHANDLE m_hAS = NULLHANDLE;
    std::unique_ptr<CVH_UT_MessageQ> m_pCM, m_pOA;
};

TEST_F(InternalQueueTest, UpdatesAndDeletesOfEachFormChangeWhatLookupsReturn) {
    const NOTEID weekly = Id("Weekly");
    // Checked first so that the missing schedule after the delete message below proves a removal.
    ASSERT_TRUE(m_pDocMan->GetScheduler().IsScheduled(weekly));
    SetText(m_hAV, weekly, "OD_Comment", "changed");
    EXPECT_EQ(SendNote(0x2A, weekly), NOERROR);
    // Replies of kind 1 name the items without their form's prefix, so OD_Comment is read as
    // Comment; the anti-spam document, kind 2, keeps AS_ in its names.
    EXPECT_EQ(ByNoteID(weekly, 1).texts["Comment"], Texts{"changed"})
        << "the on-demand document is indexed again";

    const NOTEID server = m_pDocMan->GetServerConfigNoteID();
    SetText(m_hAV, server, "SS_Note", "new");
    EXPECT_EQ(SendNote(0x2A, server), NOERROR);
    EXPECT_EQ(ByNoteID(server, 1).texts["Note"], Texts{"new"});

    const NOTEID mail = Id("Mail");
    SetText(m_hAV, mail, "OA_Comment", "mail changed");
    EXPECT_EQ(SendNote(0x2A, mail), NOERROR);
    EXPECT_EQ(ByNoteID(mail, 1).texts["Comment"], Texts{"mail changed"}) << "the mail configuration alone";

    // The note itself stays in the database: the delete message alone must take it out of the
    // index and the scheduler. It comes last for this note because the checks above need it
    // indexed.
    EXPECT_EQ(SendNote(0x29, weekly), NOERROR);
    EXPECT_EQ(ByNoteID(weekly, 1).NoteID, 0u) << "deleted from the index";
    EXPECT_FALSE(m_pDocMan->GetScheduler().IsScheduled(weekly));

    const NOTEID updates = Id("Updates");
    EXPECT_EQ(SendNote(0x29, updates), NOERROR);
    EXPECT_EQ(m_pDocMan->GetAutoUpdates().count(updates), 0u);
}

TEST_F(InternalQueueTest, UpdatesOfTheOtherFormsReachTheirLookups) {
    auto lookup = [&](WORD wCode, const void* pParams, size_t size) {
        Queue(21, wCode, pParams, size);
        m_pDocMan->ScanSlots();
        if (Slot(21).wCode != CMREPLY_DONE) {
            Slot(21).wCode = 0;
            return Read{};
        }
        return TakeReply(21);
    };
    const NOTEID rule = m_pDocMan->GetContentRules().begin()->first;
    const UNID unid = m_pDocMan->GetContentRules().begin()->second->GetUNID();
    const NOTEID updates = Id("Updates");
    // This key does not fit in 16 bits: cut to a WORD it would become 4464 and ask for a different
    // alert.
    const DWORD dwAlert = 70000;
    const NOTEID alert = m_pDocMan->GetAlerts().begin()->second->GetNoteID();
    const struct {
        NOTEID NoteID;
        const char* pszItem;
        WORD wCode;
        const void* pParams;
        size_t size;
    } cases[] = {{rule, "CR_Comment", CMREQ_CONFIG_BY_UNID, &unid, sizeof unid},
                 {updates, "AU_Comment", CMREQ_AU_CONFIG, &updates, sizeof updates},
                 {alert, "EA_Comment", CMREQ_ALERT_CONFIG, &dwAlert, sizeof dwAlert}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszItem);
        SetText(m_hAV, c.NoteID, c.pszItem, "changed");
        EXPECT_EQ(SendNote(0x2A, c.NoteID), NOERROR);
        EXPECT_EQ(lookup(c.wCode, c.pParams, c.size).texts["Comment"], Texts{"changed"});
    }
    // An on-access document turned into an excluded one covers nothing any more.
    auto byPath = [&](const char* pszPath) {
        // A new block is made for each call, because the manager takes over the block of a request
        // it serves.
        const DWORD hPath = TextBlock(pszPath);
        return lookup(CMREQ_CONFIG_BY_DBPATH, &hPath, sizeof hPath).NoteID;
    };
    const NOTEID files = Id("Mail files");
    ASSERT_EQ(byPath("mail/a.nsf"), files);
    SetText(m_hAV, files, "Form", "EX_OASConfig");
    EXPECT_EQ(SendNote(0x2A, files), NOERROR);
    // Another document may cover the path now, so the check is that this one no longer does, not
    // that nothing is found.
    EXPECT_NE(byPath("mail/a.nsf"), files);
    EXPECT_EQ(ByNoteID(files, 1).NoteID, 0u);
}

TEST_F(InternalQueueTest, NotesThatAreNoDocumentsOrConcernAnotherServerChangeNothing) {
    const size_t alerts = m_pDocMan->GetAlerts().size();
    const NOTEID other = Find(m_hAV, "SELECT EA_Key = \"3\"");
    ASSERT_NE(other, 0u);
    EXPECT_EQ(SendNote(0x2A, other), NOERROR);
    EXPECT_EQ(m_pDocMan->GetAlerts().size(), alerts);
    EXPECT_EQ(m_pDocMan->GetAlerts().count(3), 0u);

    NOTEID view = 0;
    // A view is a note but not a document, so an update message for it must leave the index alone,
    // the list of unserved documents included.
    ASSERT_EQ(NIFFindDesignNote(m_hAV, "(AllForCM)", NOTE_CLASS_VIEW, &view), NOERROR);
    const size_t unserved = m_pDocMan->GetUnserved().size();
    EXPECT_EQ(SendNote(0x2A, view), NOERROR);
    EXPECT_EQ(m_pDocMan->GetUnserved().size(), unserved);

    const WORD wUnknown = 0x30;
    EXPECT_EQ(Send(&wUnknown, sizeof wUnknown), NOERROR);
    EXPECT_EQ(m_pDocMan->ScanInternalMQ(), NOERROR) << "an empty queue";
}

TEST_F(InternalQueueTest, AProfileRequestReloadsTheSpamServerDocumentAndTellsTheOnAccessScanner) {
    SpamReloads();
    const NOTEID server = m_pDocMan->GetSpamServerNoteID();
    SetText(m_hAS, server, "AS_SubjectPrefix", "[JUNK]");
    UNID profile{};
    // The note is found by the requester named in its item, but the message carries the profile
    // note's own UNID, which Find stores in profile.
    const NOTEID profileID =
        Find(m_hAS, "SELECT PRF_Requester_UNID = \"0000A51E00000001C0FFEE0000000001\"", &profile);
    ASSERT_NE(profileID, 0u);
    EXPECT_EQ(SendProfile(profile), NOERROR);
    EXPECT_EQ(ByNoteID(server, 2).texts["AS_SubjectPrefix"], Texts{"[JUNK]"});
    EXPECT_EQ(SpamReloads(), 1u);
    NOTEHANDLE hNote = NULLHANDLE;
    EXPECT_NE(NSFNoteOpen(m_hAS, profileID, 0, &hNote), NOERROR) << "the profile note is deleted";
}

TEST_F(InternalQueueTest, ARulesProfileRebuildsTheDisabledListFromTheRuleDocuments) {
    SpamReloads();
    const NOTEID rule = Find(m_hAS, "SELECT Form = \"Rule\" & RU_Enabled = \"1\"");
    ASSERT_NE(rule, 0u);
    // No message names this rule; the manager can learn of the change only by reading the rule
    // documents when the profile request arrives.
    SetText(m_hAS, rule, "RU_Enabled", "0");
    // The profile without a document UNID: the rules as a whole.
    // As the console writes it: the UNID item is there and empty.
    UNID profile{};
    const NOTEID profileID =
        Find(m_hAS, "SELECT Form = \"(ActionProfile)\" & PRF_Requester_UNID = \"\"", &profile);
    ASSERT_NE(profileID, 0u);
    SetText(m_hAS, profileID, "PRF_Requester_UNID", "");
    EXPECT_EQ(SendProfile(profile), NOERROR);
    // The manager's list and the item in the indexed server document must agree, since clients are
    // given the latter.
    EXPECT_EQ(m_pDocMan->GetDisabledRules().size(), 2u);
    EXPECT_EQ(ByNoteID(m_pDocMan->GetSpamServerNoteID(), 2).texts["AS_DisabledRules"].size(), 2u);
    EXPECT_EQ(SpamReloads(), 1u);
}

TEST_F(InternalQueueTest, ARuleRequestOutsideTheTableLeavesTheServerDocumentIndexed) {
    SpamReloads();
    UNID rule{};
    ASSERT_NE(Find(m_hAS, "SELECT Form = \"Rule\" & RU_Enabled = \"1\"", &rule), 0u);
    UNID profile{};
    const NOTEID profileID =
        Find(m_hAS, "SELECT PRF_Requester_UNID = \"0000A51E00000001C0FFEE0000000001\"", &profile);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(m_hAS, profileID, 0, &hNote), NOERROR);
    const double dRequester = 3, dRequests = 7;
    NSFItemSetNumber(hNote, "PRF_Requester", &dRequester);
    NSFItemSetNumber(hNote, "PRF_Requests", &dRequests);
    char szUnid[40];
    // High word before low word, file part before note part, eight digits each: 0000A51E 00000001
    // C0FFEE00 00000001 without the spaces. The 32 digits and the terminator fit in the 40 bytes.
    std::snprintf(szUnid, sizeof szUnid, "%08X%08X%08X%08X", rule.File.Innards[1], rule.File.Innards[0],
                  rule.Note.Innards[1], rule.Note.Innards[0]);
    NSFItemSetText(hNote, "PRF_Requester_UNID", szUnid, MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    // Rewriting the items leaves the note's own UNID unchanged, so the one fetched earlier still
    // finds the profile.
    EXPECT_EQ(SendProfile(profile), NOERROR);
    EXPECT_NE(ByNoteID(m_pDocMan->GetSpamServerNoteID(), 2).NoteID, 0u)
        << "the server document is still served";
    EXPECT_EQ(SpamReloads(), 0u);
    EXPECT_NE(NSFNoteOpen(m_hAS, profileID, 0, &hNote), NOERROR) << "the profile note is deleted";
}

TEST_F(InternalQueueTest, AnEngineUpdateSyncsTheRuleDocumentsWithTheEngine) {
    SpamReloads();
    // Has to be set before the send, because the update is handled inside Send.
    OSSetEnvironmentVariable("TALVEX_ZBX_ENGINE_PATH", TALVEX_BIN_DIR "/antispam");
    const WORD wID = 0x82;
    EXPECT_EQ(Send(&wID, sizeof wID), NOERROR);
    EXPECT_EQ(SpamReloads(), 1u);
    size_t rules = 0;
    FORMULAHANDLE hFormula = NULLHANDLE;
    const std::string formula = "SELECT Form = \"Rule\"";
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula.c_str(), WORD(formula.size()), &hFormula, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    NSFSearch(
        m_hAS, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* p, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
            // The callback captures nothing so that it can be passed as a plain function pointer;
            // the counter reaches it through the search's user argument.
            ++*static_cast<size_t*>(p);
            return NOERROR;
        },
        &rules, nullptr);
    OSMemFree(hFormula);
    // A lower bound, so the test does not depend on the exact number of rules the engine brings.
    EXPECT_GT(rules, 20u) << "one Rule document per rule of the engine";
}

} // namespace
