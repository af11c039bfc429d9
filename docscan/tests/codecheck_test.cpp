// The banned-code checks through the session: a design note's formula, LotusScript and action items
// through ScanObject, the findings with the lines around each hit, and a hit whose quarantine fails.
#include "cd_record_bytes.h"
#include <cstring>
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "notesrt/nif.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "session_fixture.h"

namespace {

using cdtest::PutDword;
using cdtest::PutWord;

using scantest::Config;
using scantest::ScanSessionTest;

void SetList(Config& config, const char* name, std::vector<std::string> entries) {
    std::vector<CVH_UT_String> values;
    for (const std::string& e : entries)
        values.emplace_back(e.c_str());
    std::vector<CVH_UT_String*> pointers;
    for (CVH_UT_String& v : values)
        pointers.push_back(&v);
    config.config.RemoveItem(CVH_UT_String(name));
    config.config.AppendItem(new CVH_CM_Item(CVH_UT_String(name), CM_ITEM_TEXT, pointers.data(),
                                             static_cast<WORD>(pointers.size())));
}

std::string Compiled(const std::string& text) {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0;
    EXPECT_EQ(NSFFormulaStoreText(text.data(), static_cast<WORD>(text.size()), &formula, &length), NOERROR);
    std::string bytes(OSLock(char, formula), length);
    OSUnlock(formula);
    OSMemFree(formula);
    return bytes;
}

// A formula action record (0xFF84) stating the formula length given, and a LotusScript one (0xFF85).
std::string FormulaAction(const std::string& formula, WORD stated) {
    std::string r;
    PutWord(&r, 0xFF84);
    PutWord(&r, static_cast<WORD>(10 + formula.size()));
    PutDword(&r, 0);
    PutWord(&r, stated);
    r += formula;
    if (r.size() % 2 != 0)
        r += '\0';
    return r;
}
std::string ScriptAction(const std::string& script) {
    std::string r;
    PutWord(&r, 0xFF85);
    PutWord(&r, static_cast<WORD>(12 + script.size()));
    PutDword(&r, 0);
    PutDword(&r, static_cast<DWORD>(script.size()));
    return r + script;
}

// The source lines ("n:\tline") of the findings of every log document.
std::vector<std::string>
SourceLines(const std::vector<std::map<std::string, std::vector<std::string>>>& docs) {
    std::vector<std::string> lines;
    for (const auto& doc : docs) {
        auto details = doc.find("LogExceptionDetails");
        if (details == doc.end())
            continue;
        for (const std::string& line : details->second) {
            size_t tab = line.find(":\t");
            if (tab != std::string::npos && line.rfind("\t\t", 0) == 0) {
                size_t digits = line.find_last_not_of("0123456789", tab - 1);
                lines.push_back(line.substr(digits + 1));
            }
        }
    }
    return lines;
}

class CodeCheckTest : public ScanSessionTest {};

TEST_F(CodeCheckTest, ADesignNotesFormulasScriptsAndActionsAreCheckedAndLogged) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    std::string formula =
        Compiled("a := 1;\nREM \"@Command\";\n@Command([FileSave]);\nb := 2;\nc := 3;\nd := 4");
    ASSERT_EQ(NSFItemAppend(note, 0, "$Formula", 8, TYPE_FORMULA, formula.data(), formula.size()), NOERROR);
    std::string script =
        "Option Public\n:2:2\nSub Click\n  Kill \"a\"\nEnd Sub\n:2:2\nSub BindEvents\n  Kill b\n"
        "End Sub";
    ASSERT_EQ(NSFItemAppend(note, 0, "$$FormScript", 12, TYPE_TEXT, script.data(), script.size()), NOERROR);
    ASSERT_EQ(NSFItemAppend(note, 0, "Plain", 5, TYPE_TEXT, script.data(), script.size()), NOERROR);
    // The first action's formula states more than its record holds: the code is cut to the record.
    std::string actions = FormulaAction(Compiled("@Command([Quit])"), 0xFFFF) +
                          ScriptAction(":2:2\nSub Go\n  Shell(\"x\")\nEnd Sub");
    ASSERT_EQ(NSFItemAppend(note, 0, "$ACTIONS", 8, TYPE_ACTION, actions.data(), actions.size()), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    Config config{};
    SetList(config, "WhatToScan", {"LS", "LF"});
    SetList(config, "BanFormulaList", {"@COMMAND", "@command"});
    SetList(config, "BanLSList", {"Kill", "shell"});
    scripted::Script engine;
    Start(config, &engine, id, 2);
    session_->ScanObject();
    std::vector<std::string> expected = {
        // The formula item: the hit on line 3 with two lines either side.
        "1:\ta := 1;", "2:\tREM \"@Command\";", "3:\t@Command([FileSave]);", "4:\tb := 2;", "5:\tc := 3;",
        // The script item: only the procedure without BindEvents.
        "1:\tSub Click", "2:\t  Kill \"a\"", "3:\tEnd Sub",
        // The actions: the cut formula, then the script.
        "1:\t@Command([Quit])", "1:\tSub Go", "2:\t  Shell(\"x\")", "3:\tEnd Sub"};
    EXPECT_EQ(SourceLines(LogDocuments()), expected);
}

// The design note of the fixture: a compiled formula and a form script, each hit with its lines.
TEST_F(CodeCheckTest, TheFixtureFormsFormulaAndScriptHitsAreLoggedWithTheLinesAround) {
    std::string error;
    ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/designcode.json",
                                           &error),
              NOERROR)
        << error;
    NSFDbClose(db_);
    db_ = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("design.nsf", &db_), NOERROR);
    NOTEID id = 0;
    ASSERT_EQ(NIFFindDesignNote(db_, "Order", NOTE_CLASS_FORM, &id), NOERROR);
    Config config{};
    SetList(config, "WhatToScan", {"LS", "LF"});
    SetList(config, "BanFormulaList", {"@COMMAND"});
    SetList(config, "BanLSList", {"Kill"});
    scripted::Script engine;
    Start(config, &engine, id, 2);
    session_->ScanObject();
    std::vector<std::string> expected = {// the formula: its hit on line 3 of 4
                                         "1:\ta := 1;", "2:\tREM \"@Command\";", "3:\t@Command([FileSave]);",
                                         "4:\tb := 2",
                                         // the form script's procedure
                                         "1:\tSub Click", "2:\t  Kill \"a\"", "3:\tEnd Sub"};
    EXPECT_EQ(SourceLines(LogDocuments()), expected);
}

TEST_F(CodeCheckTest, AHitWhoseQuarantineFailsIsStillLoggedAndMarksQuarantineUnavailable) {
    for (const char* action : {"Q", "L"}) {
        Config config{{"FormulaScanAction", action}};
        SetList(config, "BanFormulaList", {"@Kill"});
        scripted::Script engine;
        auto& s = Start(config, &engine, 0, 1);
        s.SetCodeChecks(1, 1);
        EXPECT_EQ(s.ScanFormula(Compiled("x := 1;\n@kill(1)")), 1) << action;
        EXPECT_EQ(s.ScanFormula(Compiled("x := \"@kill\"")), 0) << action;
        EXPECT_EQ(s.ScanFormula(std::string("damaged", 7)), 0) << "no formula: traced, no hit";
        EXPECT_EQ(s.QuarantineUnavailable(), action[0] == 'Q' ? 1u : 0u) << action;
        EXPECT_EQ(s.ScanScript("no marker"), 0);
        EXPECT_EQ(s.ScanScript(":2:2 without a line end"), 0);
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

} // namespace
