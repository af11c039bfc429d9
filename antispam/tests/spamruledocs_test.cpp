// Rule documents of the anti-spam configuration database: written from the engine's rules, rebuilt with
// the server's disabled rules kept, server names quoted in the selections, and no loss when a step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include <filesystem>
#include <fstream>
#include "base/text/CVH_UT_NotesText.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "antispam/CVH_UT_SpamRuleDocs.h"
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/extmgr.h"
#include "notesrt/idtable.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/nsfdb.h"
#include "notesrt/osenv.h"
#include "notesrt/osmem.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

// Must equal the name of the ID in use, since the tests that call SyncRuleDocs without a server
// name look for their documents under it, and also the server name in the fixture database.
const char kServer[] = "CN=Srv1/O=Org1";
const char kOtherServer[] = "CN=Srv2/O=Org1";

// Description and rule text are derived from the name, so a test can predict every line:
// "BAYES_99" gives "About BAYES_99" and "/BAYES_99/i".
CVH_UT_SpamRule MakeRule(const std::string& strName, double dScore = 1.0,
                         const std::string& strVersion = "1") {
    CVH_UT_SpamRule rule;
    rule.strName = CVH_UT_String(strName.c_str());
    rule.strDescription = CVH_UT_String(("About " + strName).c_str());
    rule.strApplyTo = CVH_UT_String("body");
    rule.dScore = dScore;
    rule.strRule = CVH_UT_String(("/" + strName + "/i").c_str());
    rule.strVersion = CVH_UT_String(strVersion.c_str());
    return rule;
}

// Rules for tests in which names alone matter; score and version take MakeRule's defaults. The
// list order is kept, which the refusal tests use to name a first, middle and last rule.
std::vector<CVH_UT_SpamRule> MakeRules(std::initializer_list<const char*> names) {
    std::vector<CVH_UT_SpamRule> rules;
    for (const char* psz : names)
        rules.push_back(MakeRule(psz));
    return rules;
}

// What a test looks at in one document.
struct RuleDoc {
    std::string strForm, strServer, strName, strEnabled, strDescription, strApplyTo, strRule, strVersion;
    // Starts at -1 so that a score that was never read is not mistaken for the genuine 0.0 some
    // tests expect.
    double dScore = -1;
};

// An absent item reads as an empty string, so documents without rule items, such as the profile
// forms, can be read the same way. Text is converted from LMBCS to the native character set to
// compare with plain literals, and is limited by the 1024-byte buffer.
std::string ItemText(NOTEHANDLE hNote, const char* pszItem) {
    char szText[1024] = {};
    WORD wLength = NSFItemGetText(hNote, pszItem, szText, sizeof szText);
    return nsftest::Native(vhStringFromLMBCS(szText, wLength));
}

// Search callback: pTable is the address of the caller's ID table handle. A status other than
// NOERROR ends the search and comes back from NSFSearch, so a failed insert is not lost.
STATUS AddAll(void* pTable, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    BOOL bInserted = FALSE;
    return IDInsert(*static_cast<DHANDLE*>(pTable), pMatch->ID.NoteID, &bInserted);
}

// Works in two passes: the search collects note IDs, and the notes are opened once it is over. The
// result comes in note ID order, so callers sort before they compare. It covers every form and
// server in the database.
std::vector<RuleDoc> ReadAllDocs(DBHANDLE hDb) {
    std::vector<RuleDoc> docs;
    // The compile call takes a length, so the terminating zero is left out with sizeof - 1.
    const char szFormula[] = "SELECT @All";
    FORMULAHANDLE hFormula = NULLHANDLE;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, szFormula, sizeof szFormula - 1, &hFormula, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    DHANDLE hTable = NULLHANDLE;
    EXPECT_EQ(IDCreateTable(sizeof(NOTEID), &hTable), NOERROR);
    EXPECT_EQ(NSFSearch(hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddAll, &hTable, nullptr),
              NOERROR);
    DWORD dwId = 0;
    // The first IDScan call must pass TRUE to start at the beginning of the table; later calls
    // continue from the ID in dwId.
    for (BOOL bFirst = TRUE; IDScan(hTable, bFirst, &dwId); bFirst = FALSE) {
        NOTEHANDLE hNote = NULLHANDLE;
        // This open passes through the Refusal hook as well, so a test must reset bRefuseOpens
        // before it reads documents back.
        EXPECT_EQ(NSFNoteOpen(hDb, dwId, 0, &hNote), NOERROR);
        RuleDoc doc{ItemText(hNote, "Form"),
                    ItemText(hNote, VH_RU_APPLIESTOSERVER),
                    ItemText(hNote, VH_RU_RULENAME),
                    ItemText(hNote, VH_RU_ENABLED),
                    ItemText(hNote, VH_RU_LONGDESCRIPTION),
                    ItemText(hNote, VH_RU_APPLYTO),
                    ItemText(hNote, VH_RU_RULE),
                    ItemText(hNote, VH_RU_VERSION)};
        NSFItemGetNumber(hNote, VH_RU_SCORE, &doc.dScore);
        NSFNoteClose(hNote);
        docs.push_back(doc);
    }
    IDDestroyTable(hTable);
    OSMemFree(hFormula);
    return docs;
}

// "name=enabled" of the server's documents of the form, sorted.
std::vector<std::string> Summary(DBHANDLE hDb, const std::string& strServer,
                                 const std::string& strForm = "Rule") {
    // The server name is compared here in C++ and not in a formula, so the check does not depend
    // on the quoting under test. Sorting is by byte value: "NEW_RULE=1" comes before "bayes_99=0".
    std::vector<std::string> out;
    for (const RuleDoc& doc : ReadAllDocs(hDb))
        if (doc.strServer == strServer && doc.strForm == strForm)
            out.push_back(doc.strName + "=" + doc.strEnabled);
    std::sort(out.begin(), out.end());
    return out;
}

// Counts across all servers, so a zero for "KVGTemp" means that no temporary document is left
// anywhere in the database.
size_t CountForm(DBHANDLE hDb, const std::string& strForm) {
    auto docs = ReadAllDocs(hDb);
    return std::count_if(docs.begin(), docs.end(), [&](const RuleDoc& d) { return d.strForm == strForm; });
}

// Refuses the saves and opens the tests choose, through the runtime's own call hooks.
struct Refusal {
    // Static because the hooks are plain functions without an object. The values outlive a test,
    // which is why SetUp resets them. Empty means no save is refused.
    static inline std::string strRefusedRule; // a save of a note with this rule name fails
    static inline bool bRefuseOpens = false;

    static STATUS OnUpdate(EMRECORD* pRecord) {
        // The hook gets the arguments packed in the record; EM_ARGS unpacks them in the layout of
        // the update call.
        NOTEHANDLE hNote = EM_ARGS(pRecord, EMARGS_NSFNOTEUPDATE)->hNote;
        if (!strRefusedRule.empty() && ItemText(hNote, VH_RU_RULENAME) == strRefusedRule)
            return ERR_ITEM_VALUE;
        // ERR_EM_CONTINUE lets the real call go on. Any other status from a hook registered as
        // EM_REG_BEFORE replaces the call, and its caller receives that status.
        return ERR_EM_CONTINUE;
    }
    // Refuses every open while the switch is set, with no regard to which note it is.
    static STATUS OnOpen(EMRECORD*) { return bRefuseOpens ? ERR_NOTE_NOT_OPEN : ERR_EM_CONTINUE; }
};

// Gives each test an empty configuration database with the two refusal hooks in place but
// inactive.
class SpamRuleDocsTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        m_hDb = CreateDb("asconf.nsf");
        // A test that stops at a failed ASSERT skips its own reset, so the shared state is cleared
        // before the next one.
        Refusal::strRefusedRule.clear();
        Refusal::bRefuseOpens = false;
        RECURSION_ID recursion = 0;
        // Both registrations share this recursion ID, so the two hooks count as one extension for
        // the runtime's recursion check.
        ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
        ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, Refusal::OnUpdate, recursion, &m_hUpdateHook),
                  NOERROR);
        ASSERT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_BEFORE, Refusal::OnOpen, recursion, &m_hOpenHook),
                  NOERROR);
    }
    void TearDown() override {
        // The hooks go before the base class tears down, so its cleanup runs without them.
        EMDeregister(m_hUpdateHook);
        EMDeregister(m_hOpenHook);
        NsfTest::TearDown();
    }

    // Rule documents as an administrator left them: name and RU_Enabled.
    void AddRuleDocs(const std::string& strServer,
                     const std::vector<std::pair<std::string, std::string>>& docs) {
        // Writes just the items that select a document and tell whether its rule is disabled;
        // score, description and rule text stay absent, as the tests do not need them in old
        // documents.
        for (const auto& [name, enabled] : docs)
            AddNote(m_hDb, {{"Form", "Rule"},
                            {VH_RU_ENABLED, enabled},
                            {VH_RU_RULENAME, name},
                            {VH_RU_APPLIESTOSERVER, strServer}});
    }

    DBHANDLE m_hDb = NULLHANDLE;
    HEMREGISTRATION m_hUpdateHook = NULLHANDLE, m_hOpenHook = NULLHANDLE;
};

TEST_F(SpamRuleDocsTest, UpdateWritesOneEnabledDocumentPerRuleWithItsLines) {
    // The second rule has score 0.0 to show that a zero score is written as such, not left out.
    CVH_UT_SpamRuleDocs docs({MakeRule("BAYES_99", 3.5, "3.2"), MakeRule("HTML_ONLY", 0.0, "3.1")});
    ASSERT_EQ(docs.UpdateRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);

    auto all = ReadAllDocs(m_hDb);
    ASSERT_EQ(all.size(), 2u);
    // Documents arrive in note ID order, so they are sorted by name before being addressed by
    // index.
    std::sort(all.begin(), all.end(),
              [](const RuleDoc& a, const RuleDoc& b) { return a.strName < b.strName; });
    EXPECT_EQ(all[0].strForm, "Rule");
    EXPECT_EQ(all[0].strEnabled, "1");
    EXPECT_EQ(all[0].strName, "BAYES_99");
    EXPECT_EQ(all[0].strDescription, "About BAYES_99");
    EXPECT_EQ(all[0].strApplyTo, "body");
    EXPECT_EQ(all[0].strRule, "/BAYES_99/i");
    EXPECT_EQ(all[0].strVersion, "3.2");
    EXPECT_EQ(all[0].strServer, kServer);
    EXPECT_DOUBLE_EQ(all[0].dScore, 3.5);
    EXPECT_EQ(all[1].strName, "HTML_ONLY");
    EXPECT_DOUBLE_EQ(all[1].dScore, 0.0);
}

TEST_F(SpamRuleDocsTest, NoRulesChangesNothing) {
    AddRuleDocs(kServer, {{"OLD", "0"}});
    // An empty rule list must not be taken to mean that all rules are gone. Otherwise both calls
    // would delete OLD and the administrator's choice with it.
    CVH_UT_SpamRuleDocs docs({});
    EXPECT_EQ(docs.UpdateRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
    EXPECT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"OLD=0"}));
}

TEST_F(SpamRuleDocsTest, SyncKeepsDisabledRulesAddsNewDropsGoneAndLeavesOtherServers) {
    // One document for each outcome. "Bayes_99" is disabled and matches the engine's "BAYES_99"
    // despite the letter case; the new document takes the engine's spelling and stays at 0.
    // DROPPED is disabled too, but the engine no longer has it, so it goes. NEW_RULE has no
    // earlier document and starts enabled.
    AddRuleDocs(kServer, {{"Bayes_99", "0"}, {"HTML_ONLY", "1"}, {"DROPPED", "0"}, {"KEPT_ON", "1"}});
    AddRuleDocs(kOtherServer, {{"HTML_ONLY", "0"}, {"DROPPED", "1"}});

    CVH_UT_SpamRuleDocs docs(MakeRules({"BAYES_99", "HTML_ONLY", "KEPT_ON", "NEW_RULE"}));
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);

    EXPECT_EQ(Summary(m_hDb, kServer),
              (std::vector<std::string>{"BAYES_99=0", "HTML_ONLY=1", "KEPT_ON=1", "NEW_RULE=1"}));
    // The other server has HTML_ONLY and DROPPED with the opposite states, so a sweep or a
    // disabled list that mixed servers would change this result.
    EXPECT_EQ(Summary(m_hDb, kOtherServer), (std::vector<std::string>{"DROPPED=1", "HTML_ONLY=0"}));
    // New documents carry the form "KVGTemp" until they take the place of the old ones; none may
    // remain after a successful run.
    EXPECT_EQ(CountForm(m_hDb, "KVGTemp"), 0u);
}

TEST_F(SpamRuleDocsTest, SyncWithoutServerNameUsesTheIdInUse) {
    AddRuleDocs(kServer, {{"A", "0"}});
    CVH_UT_SpamRuleDocs docs(MakeRules({"A", "B"}));
    // With the server argument omitted the documents of kServer are rebuilt, so rule A keeps its
    // disabled state from there.
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb), NOERROR);
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"A=0", "B=1"}));
}

TEST(SpamRuleDocsFormula, ServerNameIsQuotedForTheFormulaLanguage) {
    // Inside a formula string a quote becomes \" and a backslash becomes \\. The name ending in a
    // backslash is the delicate one: left single, it would escape the closing quote and the string
    // would run on. With bDisabledOnly the RU_Enabled = "0" condition is added inside the same
    // parentheses.
    struct Case {
        const char* pszServer;
        BOOL bDisabledOnly;
        const char* pszFormula;
    } cases[] = {
        {"CN=Srv1/O=Org1", FALSE, R"(SELECT (Form = "Rule" & RU_AppliesToServer = "CN=Srv1/O=Org1"))"},
        {"CN=Srv1/O=Org1", TRUE,
         R"(SELECT (Form = "Rule" & RU_AppliesToServer = "CN=Srv1/O=Org1" & RU_Enabled = "0"))"},
        {R"(A" & Form = "Rule)", FALSE,
         R"(SELECT (Form = "Rule" & RU_AppliesToServer = "A\" & Form = \"Rule"))"},
        {R"(back\slash)", FALSE, R"(SELECT (Form = "Rule" & RU_AppliesToServer = "back\\slash"))"},
        {R"(end\)", FALSE, R"(SELECT (Form = "Rule" & RU_AppliesToServer = "end\\"))"},
    };
    for (const Case& c : cases) {
        CVH_UT_String strFormula =
            CVH_UT_SpamRuleDocs::BuildFormula("Rule", CVH_UT_String(c.pszServer), c.bDisabledOnly);
        EXPECT_EQ(nsftest::Native(strFormula), c.pszFormula) << c.pszServer;
    }
}

// Names that an unquoted formula would turn into a selection of other documents, or into no formula.
class SpamRuleDocsQuoting : public SpamRuleDocsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpamRuleDocsQuoting, OnlyTheNamedServersDocumentsAreSwept) {
    const std::string strServer = GetParam();
    // Unquoted, the first parameter would read as RU_AppliesToServer = "A" & Form = "Rule" and
    // select these documents of server A. The "back\slash" document is the near match for the
    // parameter that has one more backslash at its end.
    AddRuleDocs("A", {{"X", "0"}});
    AddRuleDocs("back\\slash", {{"X", "0"}});
    AddRuleDocs(strServer, {{"X", "0"}, {"Y", "1"}});

    CVH_UT_SpamRuleDocs docs(MakeRules({"X", "Z"}));
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(strServer.c_str())), NOERROR);
    // X keeps its 0, Y is dropped and Z is new: the odd name selected its own documents for both
    // the disabled list and the sweep.
    EXPECT_EQ(Summary(m_hDb, strServer), (std::vector<std::string>{"X=0", "Z=1"}));
    EXPECT_EQ(Summary(m_hDb, "A"), (std::vector<std::string>{"X=0"}));
    EXPECT_EQ(Summary(m_hDb, "back\\slash"), (std::vector<std::string>{"X=0"}));
}

// The last name is a backslash followed by a quote. Escaping the quote alone would give \\", which
// reads as one backslash and then the end of the string, so the backslash has to be doubled too.
INSTANTIATE_TEST_SUITE_P(Names, SpamRuleDocsQuoting,
                         ::testing::Values(R"(A" & Form = "Rule)", R"(Srv "Quoted")", R"(back\slash\)",
                                           R"(x\")"));

// Which of the two calls runs, and the rule whose save the hook refuses.
struct RefusalCase {
    bool bSync;
    const char* pszRefused;
};
// GoogleTest finds this by argument lookup and uses it to show the parameter in messages instead
// of its raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* pOut) {
    *pOut << (c.bSync ? "sync" : "update") << " refusing " << c.pszRefused;
}
class SpamRuleDocsRefusal : public SpamRuleDocsTest, public ::testing::WithParamInterface<RefusalCase> {};

// The replacement must be all or nothing. Refusing FIRST, MIDDLE or LAST stops it with a different
// number of new documents already saved, and in each case these have to vanish while the old ones
// stay.
TEST_P(SpamRuleDocsRefusal, FailedReplacementLeavesTheOldDocumentsAndIsReported) {
    const RefusalCase& c = GetParam();
    AddRuleDocs(kServer, {{"FIRST", "0"}, {"OLD", "1"}});
    // Set after AddRuleDocs, because the hook sees those saves as well and would refuse the old
    // FIRST document.
    Refusal::strRefusedRule = c.pszRefused;
    CVH_UT_SpamRuleDocs docs(MakeRules({"FIRST", "MIDDLE", "LAST"}));
    STATUS status = c.bSync ? docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer))
                            : docs.UpdateRuleDocs(m_hDb, CVH_UT_String(kServer));
    // The hook's own status has to reach the caller unchanged.
    EXPECT_EQ(status, ERR_ITEM_VALUE);
    // Lets saves through again, which the repeated call at the end of the test needs.
    Refusal::strRefusedRule.clear();
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"FIRST=0", "OLD=1"}));
    EXPECT_EQ(CountForm(m_hDb, "KVGTemp"), 0u);

    // Once the saves go through, the same call succeeds.
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
    // FIRST is still 0 after the retry, so the failed run did not lose the disabled state. OLD,
    // which has no rule, is gone now.
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"FIRST=0", "LAST=1", "MIDDLE=1"}));
}

INSTANTIATE_TEST_SUITE_P(Steps, SpamRuleDocsRefusal,
                         ::testing::Values(RefusalCase{true, "FIRST"}, RefusalCase{true, "MIDDLE"},
                                           RefusalCase{true, "LAST"}, RefusalCase{false, "MIDDLE"}));

TEST_F(SpamRuleDocsTest, FailedDisabledRuleSearchChangesNothingAndIsReported) {
    AddRuleDocs(kServer, {{"A", "0"}, {"B", "1"}});
    // Set once the old documents exist, so that the refusal hits the reading of the disabled
    // rules.
    Refusal::bRefuseOpens = true;
    CVH_UT_SpamRuleDocs docs(MakeRules({"A", "B", "C"}));
    // Going on with an empty disabled list would write A as enabled. The call therefore has to
    // stop with the open's status before it replaces anything.
    EXPECT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), ERR_NOTE_NOT_OPEN);
    // Summary and CountForm open notes themselves and would fail while opens are refused.
    Refusal::bRefuseOpens = false;
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"A=0", "B=1"}));
    EXPECT_EQ(CountForm(m_hDb, "KVGTemp"), 0u);
}

TEST_F(SpamRuleDocsTest, RunningTwiceLeavesEachRuleOnce) {
    CVH_UT_SpamRuleDocs docs(MakeRules({"A", "B", "C"}));
    // The second pass meets the documents of the first and has to replace them, not add to them,
    // for two servers in turn.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(docs.UpdateRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
        ASSERT_EQ(docs.UpdateRuleDocs(m_hDb, CVH_UT_String(kOtherServer)), NOERROR);
    }
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"A=1", "B=1", "C=1"}));
    EXPECT_EQ(Summary(m_hDb, kOtherServer), (std::vector<std::string>{"A=1", "B=1", "C=1"}));
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
    // Two servers with three rules each make 6. This count takes in all forms, so leftover
    // temporary documents would raise it.
    EXPECT_EQ(ReadAllDocs(m_hDb).size(), 6u);
}

TEST_F(SpamRuleDocsTest, DisabledRulesOfAnInterruptedRunsTemporaryDocumentsStayDisabled) {
    // The state after a run that stopped before it finished: A's disabled state survives in a
    // temporary document alone, and no "Rule" document for A exists.
    AddNote(
        m_hDb,
        {{"Form", "KVGTemp"}, {VH_RU_ENABLED, "0"}, {VH_RU_RULENAME, "A"}, {VH_RU_APPLIESTOSERVER, kServer}});
    AddRuleDocs(kServer, {{"B", "1"}});
    CVH_UT_SpamRuleDocs docs(MakeRules({"A", "B"}));
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
    // A=0 shows that the disabled list is gathered from temporary documents as well as from "Rule"
    // ones. Read from "Rule" alone, A would come back enabled.
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"A=0", "B=1"}));
    EXPECT_EQ(CountForm(m_hDb, "KVGTemp"), 0u);
}

TEST_F(SpamRuleDocsTest, LeftoversOfAnInterruptedRunAreNotPromotedBesideTheNewDocuments) {
    // An old temporary document for a rule the engine no longer has. If it were still there when
    // the new temporary documents become "Rule" documents, STALE would be turned into one along
    // with them.
    AddNote(m_hDb, {{"Form", "KVGTemp"},
                    {VH_RU_ENABLED, "1"},
                    {VH_RU_RULENAME, "STALE"},
                    {VH_RU_APPLIESTOSERVER, kServer}});
    CVH_UT_SpamRuleDocs docs(MakeRules({"A"}));
    ASSERT_EQ(docs.UpdateRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"A=1"}));
    EXPECT_EQ(CountForm(m_hDb, "KVGTemp"), 0u);
}

TEST(SpamRuleDocsList, NamesCompareWithoutRegardToCase) {
    std::vector<CVH_UT_String> list{CVH_UT_String("Bayes_99"), CVH_UT_String("html_only")};
    EXPECT_TRUE(CVH_UT_SpamRuleDocs::IsRuleInList(CVH_UT_String("BAYES_99"), list));
    EXPECT_TRUE(CVH_UT_SpamRuleDocs::IsRuleInList(CVH_UT_String("HTML_Only"), list));
    // The whole name has to match: "BAYES_9" is a mere prefix of a listed name. An empty list, in
    // the next check, contains nothing.
    EXPECT_FALSE(CVH_UT_SpamRuleDocs::IsRuleInList(CVH_UT_String("BAYES_9"), list));
    EXPECT_FALSE(CVH_UT_SpamRuleDocs::IsRuleInList(CVH_UT_String("X"), {}));
}

// The rules as the engine hands them out: a scripted engine answers with a six-line rules text.
TEST_F(SpamRuleDocsTest, RulesFromTheEnginesRulesTextFollowIntoTheDocuments) {
    namespace fs = std::filesystem;
    const fs::path engineDir = fs::path(DataDir()) / "zbxengine";
    fs::create_directories(engineDir);
    fs::copy_file(fs::path(TALVEX_TEST_BIN_DIR) / "fakespam" / "full" / "libspamassassin.so",
                  engineDir / "libspamassassin.so");
    // Six lines make one rule: name, description, where it applies, score, rule text, version. The
    // second and third rules have scores that are no number, and the last one lacks its sixth
    // line. The stream is a temporary, so the file is written and closed at the end of this
    // statement, before the engine is loaded.
    std::ofstream(engineDir / "behaviour.txt") << "rules_line BAYES_99\n"
                                                  "rules_line Bayesian spam probability is 99 to 100%\n"
                                                  "rules_line body\n"
                                                  "rules_line 3.5\n"
                                                  "rules_line eval:check_bayes()\n"
                                                  "rules_line 1002\n"
                                                  "rules_line ODD_SCORE\n"
                                                  "rules_line A score that is no number\n"
                                                  "rules_line header\n"
                                                  "rules_line many\n"
                                                  "rules_line Subject =~ /odd/\n"
                                                  "rules_line 1002\n"
                                                  "rules_line NO_SCORE\n"
                                                  "rules_line An empty score line\n"
                                                  "rules_line body\n"
                                                  "rules_line -\n"
                                                  "rules_line /none/\n"
                                                  "rules_line 1002\n"
                                                  "rules_line INCOMPLETE\n"
                                                  "rules_line only five lines\n"
                                                  "rules_line body\n"
                                                  "rules_line 1.0\n"
                                                  "rules_line /five/\n";
    // A disabled rule in other letter case and a rule the engine does not list, to show that
    // parsed names are matched just like those built by hand.
    AddRuleDocs(kServer, {{"Bayes_99", "0"}, {"DROPPED", "1"}});

    CVH_UT_ScanSpam binding(nullptr);
    // The order matters: the engine is loaded from the directory, then its rules text is fetched,
    // and ReadRules takes the rules from the binding.
    ASSERT_EQ(binding.Initialise(CVH_UT_String(engineDir.string().c_str()), TRUE), NOERROR);
    ASSERT_EQ(binding.LoadRulesText(), NOERROR);
    CVH_UT_SpamRuleDocs docs(CVH_UT_SpamRuleDocs::ReadRules(binding));
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb, CVH_UT_String(kServer)), NOERROR);

    // INCOMPLETE is left out because its group has five lines, while a bad score does not cost a
    // rule its document.
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"BAYES_99=0", "NO_SCORE=1", "ODD_SCORE=1"}));
    for (const RuleDoc& doc : ReadAllDocs(m_hDb)) {
        SCOPED_TRACE(doc.strName);
        EXPECT_EQ(doc.strVersion, "1002");
        // "many" and "-" both end up as 0.0; the well-formed 3.5 is kept.
        EXPECT_DOUBLE_EQ(doc.dScore, doc.strName == "BAYES_99" ? 3.5 : 0.0);
    }
}

// The anti-spam configuration database of the fixtures, found as the product settings name it.
class SpamRuleDocsFixture : public nsftest::NsfTest {
  protected:
    // The environment variables come first because the path of the configuration database is
    // worked out from them, and the fixture file has to be written before the open.
    void SetUp() override {
        NsfTest::SetUp();
        OSSetEnvironmentVariable("TALVEX_DBDIRECTORY", "talvex");
        OSSetEnvironmentVariable("TALVEX_ZBX_CONFIGDB", "zbxconfig.nsf");
        std::string strError;
        ASSERT_EQ(nsffixture::WriteFixtureFile(
                      std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/antispamconfig.json", &strError),
                  NOERROR)
            << strError;
        CVH_UT_String strPath;
        ASSERT_TRUE(GetProductDbPath(VH_PRODUCT_ANTISPAM, VH_DB_CONFIG, &strPath, TRUE));
        ASSERT_EQ(NSFDbOpen(strPath.GetNative(), &m_hDb), NOERROR) << strPath.GetNative();
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp has failed, in which case the database may
        // never have been opened.
        if (m_hDb != NULLHANDLE)
            NSFDbClose(m_hDb);
        NsfTest::TearDown();
    }
    DBHANDLE m_hDb = NULLHANDLE;
};

TEST_F(SpamRuleDocsFixture, LoadsWithTheServerDocumentHomeRulesAndBothProfileForms) {
    auto all = ReadAllDocs(m_hDb);
    std::map<std::string, int> forms;
    for (const RuleDoc& doc : all)
        ++forms[doc.strForm];
    // Eight documents in all. Three of the four rules belong to kServer and the fourth to
    // kOtherServer.
    EXPECT_EQ(forms, (std::map<std::string, int>{
                         {"(ActionProfile)", 2}, {"Home", 1}, {"Rule", 4}, {"ServerDoc", 1}}));
    EXPECT_EQ(Summary(m_hDb, kServer),
              (std::vector<std::string>{"BAYES_99=0", "HTML_ONLY=1", "SUBJ_ALL_CAPS=1"}));
}

TEST_F(SpamRuleDocsFixture, SyncOnTheFixtureKeepsItsDisabledRuleAndTheOtherDocuments) {
    // "bayes_99" is spelled unlike the fixture's "BAYES_99" and still inherits its 0.
    // SUBJ_ALL_CAPS is missing from the list and has to go.
    CVH_UT_SpamRuleDocs docs(MakeRules({"bayes_99", "HTML_ONLY", "NEW_RULE"}));
    ASSERT_EQ(docs.SyncRuleDocs(m_hDb), NOERROR);
    EXPECT_EQ(Summary(m_hDb, kServer), (std::vector<std::string>{"HTML_ONLY=1", "NEW_RULE=1", "bayes_99=0"}));
    EXPECT_EQ(Summary(m_hDb, kOtherServer), (std::vector<std::string>{"HTML_ONLY=0"}));
    // The total stays at 8 because one rule is dropped and one added: three rules for this server,
    // one for the other, and the four documents of other forms untouched.
    EXPECT_EQ(ReadAllDocs(m_hDb).size(), 8u);
}

} // namespace
