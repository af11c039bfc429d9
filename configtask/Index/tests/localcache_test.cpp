// The index built from the shipped configuration fixtures: this server's documents under their
// kinds, the colliding note ids of the two databases, the hand-outs and the budget, lookups by path,
// the disabled anti-spam rules and the rebuild of the on-access part.
#include <algorithm>
#include <set>
#include "index_fixture.h"
#include "testsupport/nsf_search.h"
#include "codes/VH_Codes.h"

namespace {

using indextest::IndexTest;
using indextest::Texts;

// Loads the shipped documents and opens both databases, but leaves Build to the test, so that a
// test can edit or delete documents before the index first sees them.
class FixtureIndexTest : public IndexTest {
  protected:
    void SetUp() override {
        // 3 sets both product bits, so that the anti-virus and the anti-spam database are both
        // opened and indexed.
        StartInstance("3");
        WriteFixture("names.json");
        WriteFixture("vhxconfig.json");
        WriteFixture("antispamconfig.json");
        // The test's own handles, apart from those the cache opens. They come after the fixtures,
        // because StartInstance does not create these databases.
        m_hAV = OpenDb("talvex/vhxconfig.nsf");
        m_hAS = OpenDb("talvex/zbxconfig.nsf");
    }
    // Searches the anti-virus database only; documents of the anti-spam database need
    // SpamServerDoc.
    NOTEID Id(const char* pszConfigName) { return IdOf(m_hAV, pszConfigName); }
    // The server document of the anti-spam database.
    NOTEID SpamServerDoc() {
        // Found through the view rather than the index, so that the index's answer can be compared
        // with an independent one.
        NOTEID id = 0;
        EXPECT_EQ(NIFFindDesignNote(m_hAS, "AllServers", NOTE_CLASS_VIEW, &id), NOERROR);
        HCOLLECTION hCollection = 0;
        EXPECT_EQ(NIFOpenCollection(m_hAS, m_hAS, id, 0, NULLHANDLE, &hCollection, nullptr, nullptr, nullptr,
                                    nullptr),
                  NOERROR);
        COLLECTIONPOSITION pos{};
        MEMHANDLE hIds = NULLHANDLE;
        DWORD dwCount = 0;
        // Asks for one entry with nothing but its note id, so the returned buffer starts with the
        // NOTEID. If nothing is read the handle stays null and the result is 0.
        NIFReadEntries(hCollection, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEID, &hIds,
                       nullptr, nullptr, &dwCount, nullptr);
        NOTEID server = 0;
        if (hIds != NULLHANDLE) {
            // The id is copied out before the buffer is unlocked and freed.
            server = *OSLock(NOTEID, hIds);
            OSUnlock(hIds);
            OSMemFree(hIds);
        }
        NIFCloseCollection(hCollection);
        return server;
    }
    std::set<std::pair<NOTEID, WORD>> UnservedKeys() {
        // Pairs note id and kind because one note id can stand for two documents: kind 1 is the
        // anti-virus database, kind 2 the anti-spam database. Being a set, it ignores the map's
        // order.
        std::set<std::pair<NOTEID, WORD>> keys;
        for (const auto& [key, pConfig] : m_pCache->GetUnserved())
            keys.emplace(key.NoteID, key.wKind);
        return keys;
    }
    // This server's document with another SS_MaxCMMemory, indexed again.
    void SetBudget(double dBudget) {
        // Works on an index that is already built, since it needs the server document's id and an
        // entry to delete. The document is changed and closed first; then the entry is dropped and
        // added again from the saved note, which is when the new budget is taken over. The entry
        // therefore returns to the unserved map even if it had been served.
        const NOTEID id = m_pCache->GetServerConfigNoteID();
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(m_hAV, id, 0, &hNote), NOERROR);
        NSFItemSetNumber(hNote, "SS_MaxCMMemory", &dBudget);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
        EXPECT_TRUE(m_pCache->DeleteConfigFromMap(id, 1));
        CVH_UT_Note note;
        ASSERT_EQ(CVH_CM_LocalCache::GetNoteInfo(&m_pCache->GetAVDb(), id, &note, nullptr), NOERROR);
        ASSERT_EQ(m_pCache->AddSSConfig(id, &note), NOERROR);
        // The budget is held as a whole number, so callers pass values without a fraction.
        ASSERT_EQ(m_pCache->GetBudget(), DWORD(dBudget));
    }
    std::vector<std::string> DirRecords() {
        // Writes each record as its path, "/+" if subdirectories are included, a space and the
        // note id of its configuration. The records keep the index's order, so comparisons check
        // the order as well.
        std::vector<std::string> out;
        for (const auto& pDir : m_pCache->GetDirectoryRecords())
            out.push_back(indextest::Native(pDir->strPath) + (pDir->dwSubdirectories ? "/+" : "") + " " +
                          std::to_string(pDir->pConfig->GetNoteID()));
        return out;
    }

    DBHANDLE m_hAV = NULLHANDLE;
    DBHANDLE m_hAS = NULLHANDLE;
};

// Checks after one build where each kind of document ends up: the general map, the separate maps
// for updates, alerts and content rules, the path records, notes.ini and the schedule calls.
TEST_F(FixtureIndexTest, EachOfThisServersDocumentsIsIndexedUnderItsKind) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID server = m_pCache->GetServerConfigNoteID();
    const NOTEID spam = m_pCache->GetSpamServerNoteID();
    ASSERT_NE(server, 0u);
    ASSERT_EQ(spam, SpamServerDoc());
    // Guards the fixtures themselves: without this collision the tests on equal note ids would
    // pass without testing anything.
    ASSERT_EQ(server, spam) << "the fixtures give the two server documents the same note id";

    // Nine entries, two of them with the same note id under kinds 1 and 2. "Mail Srv2" and "Srv2
    // only" are kept here although they belong to another server; they just yield no path records.
    // Updates, alerts and content rules are absent because they live in maps of their own.
    EXPECT_EQ(UnservedKeys(), (std::set<std::pair<NOTEID, WORD>>{{server, 1},
                                                                 {spam, 2},
                                                                 {Id("Mail"), 1},
                                                                 {Id("Mail Srv2"), 1},
                                                                 {Id("All databases"), 1},
                                                                 {Id("Mail files"), 1},
                                                                 {Id("Group entries"), 1},
                                                                 {Id("Srv2 only"), 1},
                                                                 {Id("Weekly"), 1}}));
    EXPECT_EQ(m_pCache->GetMailConfigNoteID(), Id("Mail")) << "the mail document of this server, not Srv2's";
    EXPECT_EQ(ConsoleCount("has no e-mail document"), 0u);
    ASSERT_EQ(m_pCache->GetAutoUpdates().size(), 1u);
    EXPECT_EQ(m_pCache->GetAutoUpdates().begin()->first, Id("Updates"));
    ASSERT_EQ(m_pCache->GetAlerts().size(), 1u);
    // 70000 does not fit into 16 bits; cut to a WORD it would be 4464, and a client asking for
    // 70000 would find nothing.
    EXPECT_EQ(m_pCache->GetAlerts().begin()->first, 70000u) << "the whole key, as clients ask for it";
    EXPECT_EQ(m_pCache->GetContentRules().size(), 1u);

    EXPECT_EQ(m_pCache->GetBudget(), 25u);
    // StartInstance sets neither of these two variables, so an empty result here would mean that
    // the document's settings did not reach notes.ini.
    EXPECT_EQ(Ini("TALVEX_VHX_EXCLUDE_READS"), "1");
    EXPECT_EQ(Ini("TALVEX_APPLNS_EXCLUDE"), "a.exe,b.exe");
    EXPECT_EQ(m_Scheduler.built, (std::vector<NOTEID>{Id("Updates"), Id("Weekly"), spam}))
        << "auto-update, on-demand and anti-spam server documents of this server, in walk order";
    // The all-servers tree of "All databases" came first and gave way to this server's own entries.
    EXPECT_EQ(DirRecords(), (Texts{"[NOTESDATA]/apps/+ " + std::to_string(Id("Group entries")),
                                   "[NOTESDATA]/mail/+ " + std::to_string(Id("Mail files"))}));
    // An include entry that names a single database becomes a file record, kept apart from the
    // directory records above.
    ASSERT_EQ(m_pCache->GetFileRecords().size(), 1u);
    EXPECT_EQ(indextest::Native(m_pCache->GetFileRecords().front()->strFileName), "names.nsf");
    EXPECT_EQ(m_pCache->GetDisabledRules(), (std::list<CVH_UT_String>{CVH_UT_String("BAYES_99")}));
}

// Without an e-mail document for this server the rest is indexed, and the console says what is
// missing, once.
TEST_F(FixtureIndexTest, WithoutAnEmailDocumentTheRestIsIndexedAndTheGapIsSaid) {
    const std::string strLine = "Talvex Configuration Manager: the configuration database has no e-mail "
                                "document for this server (OA_DefaultDocFlag 2)";
    // Another server's e-mail document. It stays in the index but must not stand in for the
    // missing one.
    const NOTEID other = Id("Mail Srv2");
    // Deleted before Build, so the index meets the gap during its first walk.
    ASSERT_EQ(NSFNoteDelete(m_hAV, Id("Mail"), 0), NOERROR);
    ASSERT_EQ(Build(), NOERROR);
    // 0 means that this server has no e-mail document.
    EXPECT_EQ(m_pCache->GetMailConfigNoteID(), 0u);
    EXPECT_EQ(ConsoleCount(strLine), 1u);
    // The nine entries of the full fixtures less "Mail".
    EXPECT_EQ(UnservedKeys(), (std::set<std::pair<NOTEID, WORD>>{{m_pCache->GetServerConfigNoteID(), 1},
                                                                 {m_pCache->GetSpamServerNoteID(), 2},
                                                                 {other, 1},
                                                                 {Id("All databases"), 1},
                                                                 {Id("Mail files"), 1},
                                                                 {Id("Group entries"), 1},
                                                                 {Id("Srv2 only"), 1},
                                                                 {Id("Weekly"), 1}}));
    // Path lookups rest on the on-access records, so they work without the e-mail document.
    EXPECT_EQ(ByPath("mail/a.nsf"), Id("Mail files"));
}

// The index key is the note id together with the kind. This test asks for both documents behind
// one id, first with room for both blocks and then with a budget that makes them push each other
// out.
TEST_F(FixtureIndexTest, DocumentsWithTheSameNoteIdInBothDatabasesAreBothServed) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID id = m_pCache->GetServerConfigNoteID();
    const MEMHANDLE hServer = m_pCache->GetConfigByNID(id, 1);
    const MEMHANDLE hSpam = m_pCache->GetConfigByNID(id, 2);
    ASSERT_NE(hServer, NULLHANDLE);
    ASSERT_NE(hSpam, NULLHANDLE) << "an index keyed by note id alone drops the anti-spam server document";
    EXPECT_NE(hServer, hSpam);
    // Both shares are given back here, so neither block has a reader when the budget is lowered.
    auto server = ReadBlock(hServer);
    auto spam = ReadBlock(hSpam);
    EXPECT_EQ(server.texts["ServerName"], Texts{"Srv1"});
    EXPECT_EQ(spam.texts["AS_WhiteList"], (Texts{"friend@example.com", "*@org1.example"}));
    EXPECT_EQ(spam.texts["AS_DisabledRules"], Texts{"BAYES_99"});

    // With a budget of one each hand-out drops the other; each goes back under its own key.
    SetBudget(1);
    // SetBudget has put the server entry back among the unserved, while the anti-spam entry is
    // still served. This hand-out drops the anti-spam entry, the next one drops the server entry
    // again.
    ReadBlock(m_pCache->GetConfigByNID(id, 1));
    ReadBlock(m_pCache->GetConfigByNID(id, 2));
    // The dropped entry has to return under kind 1. Under the wrong kind it would collide with the
    // other document of the same note id.
    EXPECT_EQ(UnservedKeys().count({id, 1}), 1u);
    server = ReadBlock(m_pCache->GetConfigByNID(id, 1));
    EXPECT_EQ(server.texts["ServerName"], Texts{"Srv1"});
    EXPECT_EQ(UnservedKeys().count({id, 2}), 1u);
    ASSERT_EQ(m_pCache->GetServed().size(), 1u);
    // The note id would not tell which of the two is served, so the kind is checked.
    EXPECT_EQ(m_pCache->GetServed().front()->GetKind(), 1);
}

// Covers the reader count and block reuse for the lookups by note id, alert key, update id and
// UNID, along with keys that must find nothing.
TEST_F(FixtureIndexTest, HandOutsCountTheirReadersAndReuseTheirBlock) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID weekly = Id("Weekly");
    // Neither hand-out is read yet, so both shares are open and the count reaches 2 on a single
    // block.
    const MEMHANDLE h1 = m_pCache->GetConfigByNID(weekly, 1);
    const MEMHANDLE h2 = m_pCache->GetConfigByNID(weekly, 1);
    ASSERT_NE(h1, NULLHANDLE);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(UsageCount(h1), 2u);
    EXPECT_EQ(ReadBlock(h1).NoteID, weekly);
    EXPECT_EQ(ReadBlock(h2).NoteID, weekly);
    // 0 rather than 0xFFFFFFFF: the block still exists after its last reader and is kept for the
    // next request.
    EXPECT_EQ(UsageCount(h1), 0u);
    EXPECT_EQ(m_pCache->GetConfigByNID(weekly, 2), NULLHANDLE) << "the right note id of the other kind";
    // A note id that the index does not hold gives a null handle, not some neighbouring entry.
    EXPECT_EQ(m_pCache->GetConfigByNID(Id("Srv2 only") + 4000, 1), NULLHANDLE);

    const MEMHANDLE hAlert = m_pCache->GetAlertDocMemHdl(70000);
    ASSERT_NE(hAlert, NULLHANDLE);
    // 70000 & 0xFFFF is 4464. The shortened key must not match the alert stored under the whole
    // one.
    EXPECT_EQ(m_pCache->GetAlertDocMemHdl(70000 & 0xFFFF), NULLHANDLE);
    EXPECT_EQ(m_pCache->GetAlertDocMemHdl(70000), hAlert);
    // Two successful lookups count as two readers; the failed one between them adds none. The two
    // reads below give both shares back.
    EXPECT_EQ(UsageCount(hAlert), 2u);
    ReadBlock(hAlert);
    ReadBlock(hAlert);
    const MEMHANDLE hUpdate = m_pCache->GetAUDocMemHdl(Id("Updates"));
    EXPECT_EQ(ReadBlock(hUpdate).NoteID, Id("Updates"));
    // Auto-update documents of another server are left out of the map altogether, unlike the
    // on-access ones, so there is nothing to hand out.
    EXPECT_EQ(m_pCache->GetAUDocMemHdl(Id("Updates Srv2")), NULLHANDLE);
    // Content rules are stored by note id but asked for by UNID, so the lookup has to compare the
    // UNIDs of the entries.
    const UNID unid = m_pCache->GetContentRules().begin()->second->GetUNID();
    EXPECT_EQ(ReadBlock(m_pCache->GetConfigByUNID(&unid)).NoteID, m_pCache->GetContentRules().begin()->first);
    UNID other = unid;
    // Flipping a single bit gives a UNID that differs as little as possible, which shows that the
    // comparison covers this part of it.
    other.Note.Innards[0] ^= 1;
    EXPECT_EQ(m_pCache->GetConfigByUNID(&other), NULLHANDLE);
    // The one served entry is "Weekly", handed out by note id at the start.
    EXPECT_EQ(m_pCache->GetServed().size(), 1u) << "the maps' hand-outs never join the served list";
}

TEST_F(FixtureIndexTest, PathsFindTheConfigurationThatCoversThem) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID mail = Id("Mail files"), groups = Id("Group entries");
    // The second case differs from the first in letter case and separators alone and must find the
    // same document. mail/private.nsf lies inside the included mail tree but is excluded, so it
    // gives 0. names.nsf is found through its file record. The paths under other/ and srv2/ and
    // the database in the top directory have no record for this server, and an empty path gives 0.
    const std::vector<std::pair<std::string, NOTEID>> cases = {
        {"mail/a.nsf", mail},
        {"MAIL\\A.NSF", mail},
        {"mail/sub/a.nsf", mail},
        {"mail/private.nsf", 0},
        {"names.nsf", mail},
        {"apps/x/y.nsf", groups},
        {"other/z.nsf", 0},
        {"srv2/a.nsf", 0},
        {"a.nsf", 0},
        {"", 0},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(ByPath(path), expected) << path;
}

// The rules switched off are kept in a list beside the index and are put into the anti-spam server
// document when its entry is made. The stored document stays unchanged throughout, so any
// difference between reloads comes from the list.
TEST_F(FixtureIndexTest, DisabledRulesAreSortedIntoTheServerDocumentAndFollowChanges) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID spam = m_pCache->GetSpamServerNoteID();
    // Drops the entry and makes it again from the stored document, then returns the rules a client
    // would read. A change to the list becomes visible through this step.
    auto reload = [&] {
        EXPECT_TRUE(m_pCache->DeleteConfigFromMap(spam, 2));
        CVH_UT_Note note;
        EXPECT_EQ(CVH_CM_LocalCache::GetNoteInfo(&m_pCache->GetASDb(), spam, &note, nullptr), NOERROR);
        CVH_UT_String strForm("ServerDoc");
        DWORD dwSchedule = 0;
        EXPECT_EQ(m_pCache->AddServerDocConfig(spam, &note, &strForm, &dwSchedule), NOERROR);
        // Starts at 0 above, so the 1 was set by the call: it tells the caller that this document
        // has a schedule to build.
        EXPECT_EQ(dwSchedule, 1u);
        return ReadBlock(m_pCache->GetConfigByNID(spam, 2)).texts["AS_DisabledRules"];
    };
    m_pCache->DisableARule(CVH_UT_String("Zeta"));
    m_pCache->DisableARule(CVH_UT_String("Alpha"));
    // A name disabled twice is listed once, as the next check shows. The new names were added in
    // the order Zeta, Alpha, so the result also shows the sorting.
    m_pCache->DisableARule(CVH_UT_String("Zeta"));
    EXPECT_EQ(reload(), (Texts{"Alpha", "BAYES_99", "Zeta"}));
    // The list holds this rule once, so one of these two calls finds nothing to remove and must
    // leave the other names alone.
    m_pCache->EnableARule(CVH_UT_String("bayes_99"));
    m_pCache->EnableARule(CVH_UT_String("BAYES_99"));
    m_pCache->EnableARule(CVH_UT_String("Alpha"));
    // One call is enough although Zeta was disabled twice, which confirms that the second
    // DisableARule stored nothing.
    m_pCache->EnableARule(CVH_UT_String("Zeta"));
    EXPECT_EQ(reload(), Texts{}) << "no disabled rule: no item, not the document's old copy";

    // From here the list is filled from the stored document, which names one rule; filling it
    // twice therefore gives two equal names.
    m_pCache->DeleteDisabledRulesList();
    ASSERT_EQ(m_pCache->CreateDisabledRulesList(), NOERROR);
    ASSERT_EQ(m_pCache->CreateDisabledRulesList(), NOERROR);
    EXPECT_EQ(m_pCache->GetDisabledRules().size(), 2u) << "the list is not emptied first";
    m_pCache->EnableARule(CVH_UT_String("BAYES_99"));
    EXPECT_EQ(reload(), Texts{"BAYES_99"}) << "one enable takes away one of two equal names";
}

// Changes one on-access document, takes it out of the index and rebuilds. The path records must
// follow the new text, while entries that did not change must stay the same objects, with their
// blocks.
TEST_F(FixtureIndexTest, RebuildRemakesTheOnAccessRecordsAndKeepsTheOtherEntries) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID server = m_pCache->GetServerConfigNoteID();
    const MEMHANDLE hServer = m_pCache->GetConfigByNID(server, 1);
    // Gives the share back; the entry remains served and keeps the block that is compared at the
    // end.
    ReadBlock(hServer);
    // A served on-access document without records is present too: the rebuild must not add it twice.
    ReadBlock(m_pCache->GetConfigByNID(Id("Mail"), 1));
    // Looks among the served entries first and then in the unserved map, because an entry moves
    // between the two. It returns the address, so equal results before and after mean the same
    // object and not an equal copy.
    auto find = [&](NOTEID id) -> const CVH_CM_LocConfig* {
        for (const auto& p : m_pCache->GetServed())
            if (p->GetNoteID() == id && p->GetKind() == 1)
                return p.get();
        auto it = m_pCache->GetUnserved().find(CVH_CM_ConfigKey{id, 1});
        return it != m_pCache->GetUnserved().end() ? it->second.get() : nullptr;
    };
    // These addresses are taken before the rebuild. An entry that was freed and made again would
    // normally show up as a different address.
    const CVH_CM_LocConfig* pWeekly = find(Id("Weekly"));
    const CVH_CM_LocConfig* pServer = find(server);
    const CVH_CM_LocConfig* pMail = find(Id("Mail"));
    const CVH_CM_LocConfig* pUpdates = m_pCache->GetAutoUpdates().begin()->second.get();

    // "Mail files" now covers mail/sub only.
    const NOTEID mailFiles = Id("Mail files");
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(m_hAV, mailFiles, 0, &hNote), NOERROR);
    // Both lists are removed first, since appending to the old include list would keep its former
    // entries.
    NSFItemDelete(hNote, "OA_DatabaseNames", WORD(std::strlen("OA_DatabaseNames")));
    NSFItemDelete(hNote, "OA_DatabaseNamesToExclude", WORD(std::strlen("OA_DatabaseNamesToExclude")));
    NSFItemAppendTextList(hNote, "OA_DatabaseNames", "Srv1![NOTESDATA]/mail/sub/+", MAXWORD, TRUE);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    // Deleting the entry must also take away the records that point at it: the directory record
    // for mail and the file record for names.nsf, which leaves the one for apps.
    EXPECT_TRUE(m_pCache->DeleteConfigFromMap(mailFiles, 1));
    // A record left pointing at the deleted entry would be read by the rebuild.
    EXPECT_EQ(m_pCache->GetDirectoryRecords().size(), 1u);
    EXPECT_TRUE(m_pCache->GetFileRecords().empty());
    // The changed document is not added by hand; the rebuild has to find it in the database and
    // index it again.
    ASSERT_EQ(m_pCache->RebuildIndex(), NOERROR);

    EXPECT_EQ(DirRecords(), (Texts{"[NOTESDATA]/apps/+ " + std::to_string(Id("Group entries")),
                                   "[NOTESDATA]/mail/sub/+ " + std::to_string(mailFiles)}));
    EXPECT_TRUE(m_pCache->GetFileRecords().empty());
    EXPECT_EQ(ByPath("mail/sub/a.nsf"), mailFiles);
    // The narrower include no longer reaches mail itself, and no wider document takes over the
    // path.
    EXPECT_EQ(ByPath("mail/a.nsf"), 0u);
    EXPECT_EQ(find(Id("Weekly")), pWeekly);
    EXPECT_EQ(find(server), pServer);
    EXPECT_EQ(pServer->GetBlockHandle(), hServer) << "the served server-specific entry keeps its block";
    EXPECT_EQ(find(Id("Mail")), pMail) << "an on-access document without records keeps its entry";
    EXPECT_EQ(m_pCache->GetAutoUpdates().begin()->second.get(), pUpdates);
    // The same nine entries as after the first build, counted over both places because some have
    // been served meanwhile.
    EXPECT_EQ(UnservedKeys().size() + m_pCache->GetServed().size(), 9u) << "nothing indexed twice";
}

} // namespace

namespace {

// Follows the order of the served list, newest first, while the budget goes from 25 to 1. The
// checks depend on one another, so a lookup added in between would shift those after it.
TEST_F(FixtureIndexTest, BudgetRulesOfTheHandOuts) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID mail = Id("Mail files"), weekly = Id("Weekly"), groups = Id("Group entries");
    const MEMHANDLE hMail = m_pCache->GetConfigByNID(mail, 1);
    const MEMHANDLE hWeekly = m_pCache->GetConfigByNID(weekly, 1);
    auto order = [&] {
        std::vector<NOTEID> ids;
        for (const auto& p : m_pCache->GetServed())
            ids.push_back(p->GetNoteID());
        return ids;
    };
    ASSERT_EQ(order(), (std::vector<NOTEID>{weekly, mail}));
    // By path, a served entry gives its block again and keeps its place.
    CVH_UT_String strPath("mail/a.nsf");
    EXPECT_EQ(m_pCache->GetConfigByDbPath(&strPath), hMail);
    EXPECT_EQ(UsageCount(hMail), 2u);
    EXPECT_EQ(order(), (std::vector<NOTEID>{weekly, mail}));
    // Returns the two shares counted above, one from the lookup by note id and one from the lookup
    // by path.
    for (int i = 0; i < 2; ++i)
        ReadBlock(hMail);
    ReadBlock(hWeekly);

    // A lower budget frees nothing at once; each hand-out from the unserved map drops one and adds one.
    SetBudget(1);
    EXPECT_EQ(order(), (std::vector<NOTEID>{weekly, mail}));
    // The list held weekly and mail. The oldest, mail, leaves from the back and groups joins at
    // the front, so the length stays 2 although the budget is 1.
    ReadBlock(m_pCache->GetConfigByNID(groups, 1));
    EXPECT_EQ(order(), (std::vector<NOTEID>{groups, weekly}));
    // An alert hand-out drops too, though the alert entry never joins the served list.
    ReadBlock(m_pCache->GetAlertDocMemHdl(70000));
    EXPECT_EQ(order(), (std::vector<NOTEID>{groups}));
    // The second alert hand-out reuses its own block and still drops an entry: groups goes, and
    // the list is empty.
    ReadBlock(m_pCache->GetAlertDocMemHdl(70000));
    EXPECT_EQ(order(), std::vector<NOTEID>{});
    // The block of this entry was freed on the way, so the lookup has to build another one from
    // the entry.
    EXPECT_EQ(ReadBlock(m_pCache->GetConfigByNID(mail, 1)).NoteID, mail) << "made again";
}

// A block is a copy of its entry, so a change to the entry makes the block out of date. The next
// lookup must notice this and build a new one instead of reusing the old.
TEST_F(FixtureIndexTest, AChangedEntryIsHandedOutInANewBlock) {
    ASSERT_EQ(Build(), NOERROR);
    const NOTEID server = m_pCache->GetServerConfigNoteID();
    const MEMHANDLE hOld = m_pCache->GetConfigByNID(server, 1);
    ReadBlock(hOld);
    CVH_UT_String strVersion("4.1.60");
    CVH_UT_String* values[] = {&strVersion};
    // Gives the entry the index itself holds, not a copy, so the append below changes what is
    // served without touching the document.
    CVH_CM_LocConfig* pEntry = m_pCache->FindServerSpecificConfig();
    ASSERT_NE(pEntry, nullptr);
    // The item is created for the entry and not deleted here; it belongs to the entry once
    // appended.
    ASSERT_EQ(
        pEntry->AppendItem(new CVH_CM_Item(CVH_UT_String("CurrentEngineVersion"), CM_ITEM_TEXT, values, 1)),
        NOERROR);
    const MEMHANDLE hNew = m_pCache->GetConfigByNID(server, 1);
    ASSERT_NE(hNew, NULLHANDLE);
    EXPECT_EQ(UsageCount(hNew), 1u) << "one reader, on the new block only";
    EXPECT_EQ(ReadBlock(hNew).texts["CurrentEngineVersion"], Texts{"4.1.60"});
    EXPECT_EQ(UsageCount(hNew), 0u);
    DWORD dwSize = 0;
    // Asking for the size fails once the handle no longer stands for an allocated block, which
    // makes it a test for a freed one.
    EXPECT_NE(OSMemGetSize(hOld, &dwSize), NOERROR) << "the old block is freed";
}

// Two notes carry the same alert key as the fixture's alert and differ in their server. The
// deletion must look at the server name in the note and not at the key alone.
TEST_F(FixtureIndexTest, AlertDocumentsOfAnotherServerAreNotDeleted) {
    ASSERT_EQ(Build(), NOERROR);
    CVH_UT_Note other, ours;
    // Saves the document after the build, so the index does not know it, and reads it back the way
    // the document manager receives a changed note.
    auto open = [&](const char* pszServer, CVH_UT_Note* pNote) {
        const NOTEID id = Save(m_hAV, indextest::Doc{{{"Form", "EmailAlertConfig"},
                                                      {"EA_Key", "70000"},
                                                      {"EA_ServerName", pszServer},
                                                      {"EA_Subject", "x"}}});
        ASSERT_EQ(CVH_CM_LocalCache::GetNoteInfo(&m_pCache->GetAVDb(), id, pNote, nullptr), NOERROR);
    };
    // One name is in canonical form and the other abbreviated; "Srv1/Org1" must be recognised as
    // this server.
    open("CN=Srv2/O=Org1", &other);
    open("Srv1/Org1", &ours);
    // The results are -1 for a document of another server, 1 for a deleted entry and 0 when there
    // is no entry left to delete.
    EXPECT_EQ(m_pCache->DeleteEAConfig(70000, &other), -1);
    EXPECT_EQ(m_pCache->GetAlerts().count(70000), 1u);
    EXPECT_EQ(m_pCache->DeleteEAConfig(70000, &ours), 1);
    EXPECT_EQ(m_pCache->DeleteEAConfig(70000, &ours), 0);
    EXPECT_EQ(m_pCache->AddEAConfig(70000, &ours), NOERROR);
    EXPECT_EQ(m_pCache->GetAlerts().count(70000), 1u);
}

// Under an outbreak the scan documents take the server-specific document's values, whatever order
// the documents change or are walked in; when it ends they have their own again.
class OutbreakIndexTest : public FixtureIndexTest {
  protected:
    // Items of a document changed: a text, a number, or (no value) removed.
    struct Change {
        const char* pszItem;
        const char* pszText = nullptr;
        // The negative default means that no number is given, so {"X"} removes X while {"X",
        // nullptr, 1} sets it to 1. Negative numbers cannot be written this way.
        double dNumber = -1;
    };
    void Edit(NOTEID id, std::initializer_list<Change> changes) {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(m_hAV, id, 0, &hNote), NOERROR);
        for (const Change& c : changes) {
            // The old item goes first in every case, so a new value replaces it and a change
            // without a value is already complete. The item may be absent, so the status is not
            // checked.
            NSFItemDelete(hNote, c.pszItem, WORD(std::strlen(c.pszItem)));
            if (c.pszText != nullptr)
                NSFItemSetText(hNote, c.pszItem, c.pszText, MAXWORD);
            else if (c.dNumber >= 0)
                NSFItemSetNumber(hNote, c.pszItem, &c.dNumber);
        }
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    }
    // This server's server-specific document, found before the index knows it.
    NOTEID ServerDoc() {
        // Needed before Build, when the index cannot yet give the id of its server document.
        return testsupport::FirstSelected(m_hAV, R"(SELECT Form = "VHXConfig" & ServerName = "Srv1")");
    }
    // The document manager's turn on a changed server-specific document.
    void ServerDocChanged() {
        // The old entry has to go before the new one is added. ApplyServerValues comes last
        // because it reads the new server entry and carries its values into the scan documents.
        const NOTEID id = m_pCache->GetServerConfigNoteID();
        EXPECT_TRUE(m_pCache->DeleteConfigFromMap(id, 1));
        CVH_UT_Note note;
        ASSERT_EQ(CVH_CM_LocalCache::GetNoteInfo(&m_pCache->GetAVDb(), id, &note, nullptr), NOERROR);
        ASSERT_EQ(m_pCache->AddSSConfig(id, &note), NOERROR);
        ASSERT_EQ(m_pCache->ApplyServerValues(), NOERROR);
    }
    // What a client is served of the mail and the on-demand document.
    std::string Served() {
        // The items are asked for without the OA_ and OD_ prefixes, which they carry in the
        // documents but not in the served blocks. Two documents with the text 0 print as { "0" } {
        // "0" }.
        Read mail = ReadBlock(m_pCache->GetConfigByNID(Id("Mail"), 1));
        Read weekly = ReadBlock(m_pCache->GetConfigByNID(Id("Weekly"), 1));
        return ::testing::PrintToString(mail.texts["BlockAttachmentNumberFlag"]) + " " +
               ::testing::PrintToString(weekly.texts["FileHeuristicsFlag"]);
    }
};

TEST_F(OutbreakIndexTest, TheServerValuesHoldWhileTheCounterDoesAndFollowTheServerDocument) {
    // Both documents get a value of their own, so that a 1 or a 2 served later can have come from
    // the server document alone.
    Edit(Id("Mail"), {{"OA_BlockAttachmentNumberFlag", "0"}});
    Edit(Id("Weekly"), {{"OD_FileHeuristicsFlag", "0"}});
    ASSERT_EQ(Build(), NOERROR);
    const std::vector<std::string> records = DirRecords();
    const NOTEID server = m_pCache->GetServerConfigNoteID();
    EXPECT_EQ(Served(), "{ \"0\" } { \"0\" }");

    // The reactions write their values, mark the documents, then raise the counter.
    Edit(server, {{"OA_BlockAttachmentNumberFlag", "1"}, {"OD_FileHeuristicsFlag", "1"}});
    // The server document now holds both values but no counter, so they must not reach the clients
    // yet.
    ServerDocChanged();
    EXPECT_EQ(Served(), "{ \"0\" } { \"0\" }") << "no outbreak: the documents' own values";
    // Sets the counter alone; the values written in the previous step take effect through it.
    Edit(server, {{"OB_OutbreakStatus", nullptr, 1}});
    ServerDocChanged();
    EXPECT_EQ(m_pCache->GetOutbreakStatus(), 1);
    EXPECT_EQ(Served(), "{ \"1\" } { \"1\" }");
    // A second reaction's values while the first holds.
    Edit(server, {{"OA_BlockAttachmentNumberFlag", "2"}, {"OB_OutbreakStatus", nullptr, 2}});
    // The first flag was raised to 2, while the second keeps the 1 from the first reaction. The
    // counter goes from 1 to 2, which is no new start and so adds no console line.
    ServerDocChanged();
    EXPECT_EQ(Served(), "{ \"2\" } { \"1\" }");
    EXPECT_EQ(ConsoleCount("outbreak settings in force"), 1u) << "said when they come, not at each change";

    // The undo takes the values back, then the counter.
    Edit(server, {{"OA_BlockAttachmentNumberFlag"}, {"OD_FileHeuristicsFlag"}, {"OB_OutbreakStatus"}});
    // Three changes without a value: the items are removed, and a missing counter counts as 0.
    ServerDocChanged();
    EXPECT_EQ(m_pCache->GetOutbreakStatus(), 0);
    EXPECT_EQ(Served(), "{ \"0\" } { \"0\" }");
    EXPECT_EQ(ConsoleCount("outbreak settings withdrawn"), 1u);
    // Compared with the list taken before the outbreak, in content and in order, since the scan
    // entries were made anew along the way.
    EXPECT_EQ(DirRecords(), records) << "the include records made again in the view's order";
    EXPECT_EQ(UnservedKeys().size() + m_pCache->GetServed().size(), 9u) << "nothing indexed twice";
    // These are the three calls from Build; the changes to the server document must add none.
    EXPECT_EQ(m_Scheduler.built.size(), 3u) << "the on-demand schedule is not built again";
}

// The view walk takes the scan documents before the server-specific one: a server started during an
// outbreak still serves the outbreak's values.
TEST_F(OutbreakIndexTest, AServerStartedDuringAnOutbreakServesItsValues) {
    Edit(Id("Mail"), {{"OA_BlockAttachmentNumberFlag", "0"}});
    Edit(Id("Weekly"), {{"OD_FileHeuristicsFlag", "0"}});
    // The document is already in the state of an outbreak when the index is built, and
    // ServerDocChanged is not called, so Build itself has to apply the values after its walk.
    Edit(ServerDoc(), {{"OA_BlockAttachmentNumberFlag", "1"},
                       {"OD_FileHeuristicsFlag", "1"},
                       {"OB_OutbreakStatus", nullptr, 1}});
    ASSERT_EQ(Build(), NOERROR);
    EXPECT_EQ(Served(), "{ \"1\" } { \"1\" }");
    EXPECT_EQ(ConsoleCount("outbreak settings in force"), 1u);
    EXPECT_EQ(m_Scheduler.built.size(), 3u);
}

// Loads no fixtures and starts no instance; each test chooses its products and files.
class StartTest : public IndexTest {};

TEST_F(StartTest, WithoutProductsNothingIsOpenedOrIndexed) {
    StartInstance("0");
    // No configuration database has been written here, so an attempt to open one would fail;
    // NOERROR means that none was tried.
    ASSERT_EQ(Build(), NOERROR);
    EXPECT_TRUE(m_pCache->GetUnserved().empty());
    EXPECT_EQ(m_pCache->GetAVDb().GetDbHandle(), NULLHANDLE);
    // The missing scheduler is refused even though there is nothing to schedule.
    EXPECT_EQ(m_pCache->InitialiseConfig(nullptr), VHERR_MISSING_ARGUMENT);
}

TEST_F(StartTest, AnAntivirusDatabaseThatNotesIniDoesNotNameFailsTheStart) {
    StartInstance("3");
    WriteFixture("antispamconfig.json");
    // Empties the name that StartInstance has set; the product bits still ask for this database.
    OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "");
    EXPECT_EQ(m_pCache->OpenDatabases(), ERR_NOT_FOUND_FILE);
    // The failure of one database is reported only after the other has had its turn.
    EXPECT_NE(m_pCache->GetASDb().GetDbHandle(), NULLHANDLE) << "the other database is still opened";
    EXPECT_EQ(
        ConsoleCount("Talvex Configuration Manager: The configuration index could not be built: 259 - "), 1u);
}

struct LackingCase {
    // Becomes part of the test's name below, so it may hold letters and digits only.
    const char* pszTitle;
    indextest::Doc doc;
    // A part of the console line that must appear exactly once.
    const char* pszLine;
};

// GoogleTest finds this by argument lookup and prints the title in place of the bytes of the
// structure.
void PrintTo(const LackingCase& c, std::ostream* os) {
    *os << c.pszTitle;
}

class LackingItemTest : public IndexTest, public ::testing::WithParamInterface<LackingCase> {};

// A document lacking an item the index needs is said on the console and left out; the others
// are still indexed and served.
TEST_P(LackingItemTest, TheDocumentIsLeftOutAndTheRestIndexed) {
    StartInstance("1");
    WriteFixture("names.json");
    DBHANDLE hDb = CreateDb("talvex/vhxconfig.nsf");
    // Takes in all documents, since a formula that selects by form would keep the one without Form
    // from ever reaching the index.
    AddView(hDb, "(AllForCM)", "SELECT @All", {"ConfigName"});
    AddView(hDb, "(EmailAlerts)", R"(SELECT (Form = "EmailAlertConfig"))", {"EA_Key"});
    AddView(hDb, "(ContentRules)", R"(SELECT (Form = "ContentRules"))", {});
    // "bad" sorts before "good", so the walk meets the incomplete document first and has to carry
    // on past it.
    const NOTEID bad = Save(hDb, GetParam().doc);
    const NOTEID good = OnAccess(hDb, "good", {"Srv1![NOTESDATA]/mail/+"});
    ASSERT_EQ(Build(), NOERROR);
    EXPECT_EQ(ConsoleCount(GetParam().pszLine), 1u);
    EXPECT_EQ(ConsoleCount("could not be built"), 0u);
    char szBad[32];
    // The console gives the note id in upper-case hexadecimal: 2302 is written as 8FE.
    std::snprintf(szBad, sizeof szBad, "document %X cannot", static_cast<unsigned>(bad));
    EXPECT_EQ(ConsoleCount(szBad), 1u);
    EXPECT_EQ(m_pCache->GetUnserved().count(CVH_CM_ConfigKey{bad, 1}), 0u);
    EXPECT_EQ(m_pCache->GetUnserved().count(CVH_CM_ConfigKey{good, 1}), 1u);
    // The managed on-access case names the whole data directory in its include. No record of it
    // may remain, so the single record has to belong to the good document.
    ASSERT_EQ(m_pCache->GetDirectoryRecords().size(), 1u);
    EXPECT_EQ(m_pCache->GetDirectoryRecords().front()->pConfig->GetNoteID(), good);
}

// One case per missing item, with two for managed documents that have no scan items at all. The
// titles serve as test names.
INSTANTIATE_TEST_SUITE_P(
    Documents, LackingItemTest,
    ::testing::Values(
        LackingCase{"NoForm", {{{"ConfigName", "bad"}}}, "the configuration document has no item Form"},
        LackingCase{"AutoUpdateWithoutServer",
                    {{{"Form", "(AUConfig)"}, {"ConfigName", "bad"}, {"AU_Proxy", "x"}}},
                    "has no item AU_ServerName"},
        // As the console writes its documents into a database without forms: no item a scanner takes.
        LackingCase{"ManagedOnAccessWithoutScanItems",
                    {{{"Form", "OASConfig"},
                      {"STV_ManagedFlag", "1"},
                      {"ConfigName", "Stv Managed Scan"},
                      {"OA_DatabaseNames", "Srv1![NOTESDATA]/+"}}},
                    "is left out; the others are served"},
        LackingCase{"ManagedOnDemandWithoutScanItems",
                    {{{"Form", "ODSConfig"},
                      {"STV_ManagedFlag", "1"},
                      {"ConfigName", "Stv Managed Scan"},
                      {"OD_DatabaseNames", "Srv1![NOTESDATA]/+"}}},
                    "is left out; the others are served"}),
    [](const ::testing::TestParamInfo<LackingCase>& info) { return std::string(info.param.pszTitle); });

} // namespace

#include <filesystem>
#include <thread>
#include "testsupport/child_process.h"

namespace {

// Clients in other processes: each hand-out becomes its document there, and a block that a reader
// holds is freed only after that reader has copied it.
class IndexClientTest : public FixtureIndexTest {
  protected:
    // The child gets the same notes.ini and the same root directory, which lets it reach this
    // process's blocks. The result file comes third, and the command with its own arguments
    // follows.
    testsupport::ChildProcess Client(const std::vector<std::string>& args) {
        std::vector<std::string> all = {m_pInstance->iniArg(), DataDir() + "/.win", Result()};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::ChildProcess(std::string(TALVEX_TEST_BIN_DIR) + "/cmindex_child_blockcopy", all,
                                         testsupport::SharedStreams());
    }
    std::string Result() const { return DataDir() + "/client.txt"; }
    std::vector<std::string> ResultLines() const {
        std::ifstream in(Result());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Note id, number of items and name of the first item, the line that the child writes per
    // block. It needs a document with at least one item.
    static std::string Expected(const Read& read) {
        return std::to_string(read.NoteID) + " " + std::to_string(read.names.size()) + " " +
               read.names.front();
    }
    // Waits until the client holds the block's mutex.
    static bool WaitForFile(const std::string& strPath) {
        // Polls every 5 milliseconds, 2000 times at most, which is about ten seconds. The last
        // check decides, so a file that appears at the very end still counts.
        for (int i = 0; i < 2000 && !std::filesystem::exists(strPath); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::filesystem::exists(strPath);
    }
    static bool IsGone(MEMHANDLE hBlock) {
        DWORD dwSize = 0;
        return OSMemGetSize(hBlock, &dwSize) != NOERROR;
    }
};

// Two lookups give each block two shares. Reading it here returns one and the client's read
// returns the other, so the count ends at 0 only if the client gave back its share as well.
TEST_F(IndexClientTest, EveryHandOutBecomesItsDocumentInAnotherProcess) {
    ASSERT_EQ(Build(), NOERROR);
    const UNID unid = m_pCache->GetContentRules().begin()->second->GetUNID();
    CVH_UT_String strPath("Mail/A.nsf");
    // Kept as functions so that the loop can run each lookup twice and compare the handles.
    const std::vector<std::function<MEMHANDLE()>> lookups = {
        [&] { return m_pCache->GetConfigByNID(m_pCache->GetServerConfigNoteID(), 1); },
        [&] { return m_pCache->GetConfigByNID(m_pCache->GetSpamServerNoteID(), 2); },
        [&] { return m_pCache->GetConfigByNID(m_pCache->GetMailConfigNoteID(), 1); },
        [&] { return m_pCache->GetAlertDocMemHdl(70000); },
        [&] { return m_pCache->GetConfigByUNID(&unid); },
        [&] { return m_pCache->GetAUDocMemHdl(Id("Updates")); },
        [&] {
            // The lookup takes a pointer it may write through, so each call gets its own copy of
            // the path.
            CVH_UT_String str(strPath);
            return m_pCache->GetConfigByDbPath(&str);
        },
    };
    std::vector<std::string> args = {"read"}, expected;
    std::vector<MEMHANDLE> handles;
    for (const auto& lookup : lookups) {
        const MEMHANDLE hBlock = lookup();
        ASSERT_NE(hBlock, NULLHANDLE);
        EXPECT_EQ(lookup(), hBlock) << "a repeated lookup reuses its block";
        expected.push_back(Expected(ReadBlock(hBlock)));
        handles.push_back(hBlock);
        // The handle travels as a decimal number; the client writes its lines in the order of
        // these arguments.
        args.push_back(std::to_string(hBlock));
    }
    testsupport::ChildProcess client = Client(args);
    ASSERT_TRUE(client.Started());
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_EQ(ResultLines(), expected);
    for (MEMHANDLE hBlock : handles)
        EXPECT_EQ(UsageCount(hBlock), 0u) << hBlock;
}

struct FreeCase {
    const char* title;
    bool budget; // freed for the budget; else deleted
};
void PrintTo(const FreeCase& c, std::ostream* os) {
    *os << c.title;
}
class FreeWaitTest : public IndexClientTest, public ::testing::WithParamInterface<FreeCase> {};

// The client holds the block's mutex while this process frees the block, once to keep the budget
// and once because the entry is deleted. Both ways have to wait until the client has copied the
// document.
TEST_P(FreeWaitTest, TheFreeWaitsAndTheReaderCopiesAWholeDocument) {
    ASSERT_EQ(Build(), NOERROR);
    SetBudget(1);
    const NOTEID a = Id("Mail files"), b = Id("Weekly");
    // The share of this hand-out belongs to the client, so the block is not read here.
    const MEMHANDLE hA = m_pCache->GetConfigByNID(a, 1);
    ASSERT_NE(hA, NULLHANDLE);
    const CVH_CM_LocConfig* pA = m_pCache->GetServed().front().get();
    // Worked out before the free, since the deletion destroys the entry behind pA. The closing
    // space keeps an item count of 3 from matching 30.
    const std::string expected = std::to_string(a) + " " + std::to_string(pA->GetItemCount()) + " ";
    const std::string locked = DataDir() + "/locked";
    testsupport::ChildProcess client = Client({"hold", std::to_string(hA), locked});
    ASSERT_TRUE(client.Started());
    // The free may start only when the client has the mutex; otherwise it could win the race and
    // the test would prove nothing.
    ASSERT_TRUE(WaitForFile(locked));
    if (GetParam().budget)
        ReadBlock(m_pCache->GetConfigByNID(b, 1)); // A's block goes to make room
    else
        EXPECT_TRUE(m_pCache->DeleteConfigFromMap(a, 1));
    // Checked once the call has returned: the free was carried out in full and not put off.
    EXPECT_TRUE(IsGone(hA));
    EXPECT_EQ(client.Wait(), 0) << "the client read the block before it was freed";
    const auto lines = ResultLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
    // After a deletion there is no entry left to make a block from, so this applies to the budget
    // case alone.
    if (GetParam().budget) {
        EXPECT_EQ(ReadBlock(m_pCache->GetConfigByNID(a, 1)).NoteID, a) << "A's block is made again";
    }
}

INSTANTIATE_TEST_SUITE_P(Frees, FreeWaitTest,
                         ::testing::Values(FreeCase{"Budget", true}, FreeCase{"Delete", false}),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
