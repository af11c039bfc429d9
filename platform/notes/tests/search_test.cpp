// Selection formulas: strict compilation, and searches by form, by several items, and since a time.
#include "store_fixture.h"

#include <cstring>
#include <fstream>

namespace {

using storetest::Fields;
using storetest::StoreTest;

// The error here is the detail code from the compiler's error output. The returned status is the
// same ERR_FORMULA_COMPILATION for each rejected formula.
struct CompileCase {
    std::string formula;
    STATUS error; // NOERROR: compiles
};

// GoogleTest finds this function by argument-dependent lookup and shows the formula in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const CompileCase& c, std::ostream* os) {
    *os << c.formula;
}

class FormulaCompileTest : public ::testing::TestWithParam<CompileCase> {
  protected:
    testsupport::TempInstance instance_; // compiled formulas are runtime memory blocks
};

TEST_P(FormulaCompileTest, AcceptsOnlyTheSupportedSelections) {
    const CompileCase& c = GetParam();
    FORMULAHANDLE formula = NULLHANDLE;
    // Both outputs start at values that fail the checks below, so a rejection that forgets to set
    // the error or the offset is noticed.
    STATUS error = 0xFFFF;
    WORD offset = 0xFFFF;
    STATUS status = NSFFormulaCompile(nullptr, 0, c.formula.data(), static_cast<WORD>(c.formula.size()),
                                      &formula, nullptr, &error, nullptr, nullptr, &offset, nullptr);
    if (c.error == NOERROR) {
        EXPECT_EQ(status, NOERROR);
        EXPECT_NE(formula, NULLHANDLE);
        // A compiled formula is a memory block that the caller owns and must free.
        OSMemFree(formula);
    } else {
        EXPECT_EQ(status, ERR_FORMULA_COMPILATION);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(formula, NULLHANDLE);
        // The offset may equal the size, since a fault such as a missing parenthesis is only found
        // at the end of the text.
        EXPECT_LE(offset, c.formula.size());
    }
}

// The cases separate three error codes. ERR_FORMULA_STRING is for a text that is not closed or has
// an unknown escape such as \b, ERR_FORMULA_UNSUPPORTED for forms such as !=, @Contains or a
// number as value, and ERR_FORMULA_SYNTAX for the other faults. @UpperCase counts only as the left
// side of a comparison and takes an item name, not a quoted text. The delimiter R"f( is needed
// where the formula itself contains a parenthesis followed by a quote.
INSTANTIATE_TEST_SUITE_P(
    Quoting, FormulaCompileTest,
    ::testing::Values(
        CompileCase{R"(SELECT (Form = "ActionProfile"))", NOERROR},
        CompileCase{R"(SELECT (Form = "Rule" & RU_AppliesToServer = "CN=Srv1/O=Org1" & RU_Enabled = "0"))",
                    NOERROR},
        CompileCase{"SELECT @All", NOERROR}, CompileCase{"select @all", NOERROR},
        CompileCase{R"(SELECT Form="A")", NOERROR},
        CompileCase{R"(SELECT ((Form = "A") & (B = "b")))", NOERROR},
        CompileCase{R"(SELECT (Form = "say \"hi\"" & P = "C:\\dir"))", NOERROR},
        CompileCase{R"(SELECT (Form = ""))", NOERROR},
        // A quote that ends the text early leaves the rest as a fault, never a shorter selection.
        CompileCase{R"(SELECT (Form = "a"b"))", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT (Form = "a" & S = "x" & T = "y"" ))", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT (Form = "a\b"))", ERR_FORMULA_STRING},
        CompileCase{R"(SELECT (Form = "open))", ERR_FORMULA_STRING},
        CompileCase{R"(SELECT (Form = "a")", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT (Form = "a")))", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT Form = "a" &)", ERR_FORMULA_SYNTAX},
        CompileCase{R"((Form = "a"))", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECTForm = "a")", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT Form = a)", ERR_FORMULA_SYNTAX}, CompileCase{"", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT (Form = "a" | Form = "b"))", NOERROR},
        CompileCase{R"(SELECT Form = "a" | (B = "b" & C = "c") | @All)", NOERROR},
        CompileCase{R"(SELECT (Form = "a" |))", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT | Form = "a")", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT (Form = "a" || Form = "b"))", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT (Form = "a" |& Form = "b"))", ERR_FORMULA_SYNTAX},
        CompileCase{R"f(SELECT (Form = "a") | (Form = "b")f", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT !(Form = "a"))", NOERROR}, CompileCase{R"(SELECT @IsAvailable(Form))", NOERROR},
        CompileCase{R"(SELECT (RoutingState = "DEAD" | !@IsAvailable(KVG101567)))", NOERROR},
        CompileCase{R"(SELECT !!@IsAvailable ( Form ))", NOERROR},
        CompileCase{R"f(SELECT @IsAvailable(Form)"a")f", ERR_FORMULA_SYNTAX},
        CompileCase{R"f(SELECT @IsAvailable("Form"))f", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT @IsAvailable(Form)", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT !)", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT (Form="Rule" & @UpperCase(RU_AppliesToServer)="CN=SRV1"))", NOERROR},
        CompileCase{R"(SELECT @UpperCase(ServerName))", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT @UpperCase("S")="A")", ERR_FORMULA_SYNTAX},
        CompileCase{R"(SELECT Form != "a")", ERR_FORMULA_UNSUPPORTED},
        CompileCase{R"(SELECT @Contains(Form; "a"))", ERR_FORMULA_UNSUPPORTED},
        CompileCase{R"(SELECT Count = 1)", ERR_FORMULA_UNSUPPORTED}));

class SearchTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        db_ = CreateDb("search.nsf");
    }
    // Compiles, searches and returns the note IDs in the order the search reports them. The tests
    // compare whole vectors, so they also rely on notes being found in the order they were added.
    // The text must compile; since and until are passed straight to the search.
    std::vector<NOTEID> Search(const std::string& text, const TIMEDATE* since = nullptr,
                               WORD classes = NOTE_CLASS_DOCUMENT, TIMEDATE* until = nullptr) {
        FORMULAHANDLE formula = NULLHANDLE;
        STATUS error = 0;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula,
                                    nullptr, &error, nullptr, nullptr, nullptr, nullptr),
                  NOERROR)
            << text << " error " << error;
        std::vector<NOTEID> found;
        // The lambda captures nothing, so that it converts to the plain function pointer the
        // search takes; the result vector travels through the void pointer instead.
        auto collect = [](void* p, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
            EXPECT_TRUE(match->SERetFlags & SE_FMATCH);
            static_cast<std::vector<NOTEID>*>(p)->push_back(match->ID.NoteID);
            return NOERROR;
        };
        EXPECT_EQ(NSFSearch(db_, formula, nullptr, 0, classes, since, collect, &found, until), NOERROR);
        // The search does not take over the formula, so it is freed here once the search has
        // returned.
        OSMemFree(formula);
        return found;
    }
    DBHANDLE db_ = NULLHANDLE;
};

TEST_F(SearchTest, SelectsByFormAndByEveryConditionOfAConjunction) {
    NOTEID profile = AddNote(db_, {{"Form", "ActionProfile"}});
    NOTEID rule1 =
        AddNote(db_, {{"Form", "Rule"}, {"RU_AppliesToServer", "CN=Srv1/O=Org1"}, {"RU_Enabled", "0"}});
    // Differs from rule1 in the case of two item names, which must not matter, and in RU_Enabled,
    // which the three-part condition must tell apart.
    NOTEID rule2 =
        AddNote(db_, {{"form", "Rule"}, {"ru_appliestoserver", "CN=Srv1/O=Org1"}, {"RU_Enabled", "1"}});
    // The value "rule" differs from "Rule" only in case, which is enough to keep this note out of
    // the searches for "Rule". It also has no RU_Enabled item.
    NOTEID other = AddNote(db_, {{"Form", "rule"}, {"RU_AppliesToServer", "CN=Srv1/O=Org1"}});
    // Has the right Form value but the wrong note class, so it turns up only in the NOTE_CLASS_ALL
    // search, as the fifth note.
    AddNote(db_, {{"Form", "Rule"}}, NOTE_CLASS_FORM);

    EXPECT_EQ(Search(R"(SELECT (Form = "ActionProfile"))"), std::vector<NOTEID>{profile});
    EXPECT_EQ(Search(R"(SELECT (Form = "Rule" & RU_AppliesToServer = "CN=Srv1/O=Org1"))"),
              (std::vector<NOTEID>{rule1, rule2}))
        << "item names in any case; values exactly; documents only";
    EXPECT_EQ(Search(R"(SELECT (Form = "Rule" & RU_AppliesToServer = "CN=Srv1/O=Org1" & RU_Enabled = "0"))"),
              std::vector<NOTEID>{rule1});
    EXPECT_EQ(Search(R"(SELECT (Form = "rule" & RU_Enabled = ""))"), std::vector<NOTEID>{other})
        << "a missing item is the empty text";
    EXPECT_EQ(Search("SELECT @All"), (std::vector<NOTEID>{profile, rule1, rule2, other}));
    EXPECT_EQ(Search("SELECT @All", nullptr, NOTE_CLASS_ALL).size(), 5u);
}

TEST_F(SearchTest, UpperCaseComparesTheItemInCapitals) {
    NOTEID mixed = AddNote(db_, {{"Form", "ServerDoc"}, {"ServerName", "CN=Srv1/O=Org1"}});
    NOTEID upper = AddNote(db_, {{"Form", "ServerDoc"}, {"ServerName", "CN=SRV1/O=ORG1"}});
    AddNote(db_, {{"Form", "ServerDoc"}, {"ServerName", "CN=Srv2/O=Org1"}});

    // Both spellings of the server name become CN=SRV1/O=ORG1 and match; Srv2 does not.
    EXPECT_EQ(Search(R"(SELECT (Form="ServerDoc" & @UpperCase(ServerName)="CN=SRV1/O=ORG1"))"),
              (std::vector<NOTEID>{mixed, upper}));
    // The item side is in capitals, so a quoted text with small letters cannot equal it, not even
    // for the note that holds exactly this value.
    EXPECT_TRUE(Search(R"(SELECT (@UpperCase(ServerName)="CN=Srv1/O=Org1"))").empty())
        << "the text compared is not raised";
}

TEST_F(SearchTest, AlternativesSelectWhatAnyOfThemSelects) {
    NOTEID oa = AddNote(db_, {{"Form", "OASConfig"}, {"Srv", "a"}});
    NOTEID od = AddNote(db_, {{"Form", "ODSConfig"}, {"Srv", "b"}});
    NOTEID au = AddNote(db_, {{"Form", "(AUConfig)"}, {"Srv", "a"}});
    AddNote(db_, {{"Form", "EmailAlertConfig"}, {"Srv", "a"}});

    EXPECT_EQ(Search(R"f(SELECT (Form = "OASConfig" | Form = "ODSConfig" | Form = "(AUConfig)"))f"),
              (std::vector<NOTEID>{oa, od, au}));
    // "&" and "|" bind equally, from left to right.
    EXPECT_EQ(Search(R"(SELECT Form = "ODSConfig" | Form = "OASConfig" & Srv = "a")"),
              std::vector<NOTEID>{oa});
    // The parentheses change the result. Without them the formula reads as (ODSConfig or
    // OASConfig) and Srv = "a", and od drops out because its Srv is "b". With them the first
    // alternative alone is enough for od.
    EXPECT_EQ(Search(R"(SELECT Form = "ODSConfig" | (Form = "OASConfig" & Srv = "a"))"),
              (std::vector<NOTEID>{oa, od}));
    // Read from the left, the conjunction selects au and the alternative then adds od. The result
    // lists od first because it follows the notes, not the order of the conditions.
    EXPECT_EQ(Search(R"f(SELECT Srv = "a" & Form = "(AUConfig)" | Form = "ODSConfig")f"),
              (std::vector<NOTEID>{od, au}));
    EXPECT_EQ(Search(R"(SELECT (Form = "none" | Srv = "zz"))"), std::vector<NOTEID>{});
}

TEST_F(SearchTest, NegationAndAvailabilitySelectHeldOrUnstampedMail) {
    NOTEID held = AddNote(db_, {{"RoutingState", "DEAD"}, {"KVG101567", "stamp"}});
    NOTEID unstamped = AddNote(db_, {{"Form", "Memo"}});
    NOTEID both = AddNote(db_, {{"RoutingState", "DEAD"}});
    // Carries the item under a name in small letters and with an empty value; both must still
    // count as available.
    NOTEID stamped = AddNote(db_, {{"Form", "Memo"}, {"kvg101567", ""}});
    // The note that meets both alternatives is reported once.
    EXPECT_EQ(Search(R"(SELECT (RoutingState = "DEAD" | !@IsAvailable(KVG101567)))"),
              (std::vector<NOTEID>{held, unstamped, both}));
    EXPECT_EQ(Search("SELECT @IsAvailable(KVG101567)"), (std::vector<NOTEID>{held, stamped}))
        << "an empty value is still an item";
    // The second ! negates the whole comparison Form = "Memo", though it has no parentheses. The
    // two DEAD notes fail the first half and the two memos fail the second, so nothing is left.
    EXPECT_EQ(Search(R"(SELECT !(RoutingState = "DEAD") & !Form = "Memo")"), std::vector<NOTEID>{});
    // The two memos have no RoutingState. A missing item compares as empty text, which is not
    // "DEAD", so the negation selects them.
    EXPECT_EQ(Search(R"(SELECT !(RoutingState = "DEAD"))"), (std::vector<NOTEID>{unstamped, stamped}));
}

TEST_F(SearchTest, QuotedTextMatchesTheUnescapedValue) {
    NOTEID quoted = AddNote(db_, {{"Form", "say \"hi\""}});
    // This value is what a parser would search for if it ended the text at the first escaped
    // quote, so it must stay out of the result.
    AddNote(db_, {{"Form", "say "}});
    NOTEID path = AddNote(db_, {{"Form", "C:\\dir"}});
    EXPECT_EQ(Search(R"(SELECT Form = "say \"hi\"")"), std::vector<NOTEID>{quoted});
    EXPECT_EQ(Search(R"(SELECT Form = "C:\\dir")"), std::vector<NOTEID>{path});
}

TEST_F(SearchTest, TextListMatchesAnyEntryAndOtherTypesNever) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    // MAXWORD says that the text is null-terminated. The second call adds to the same item, giving
    // the list "a", "b".
    NSFItemAppendTextList(note, "Tags", "a", MAXWORD, TRUE);
    NSFItemAppendTextList(note, "Tags", "b", MAXWORD, TRUE);
    const double n = 1;
    NSFItemSetNumber(note, "Num", &n);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    // The ID is read after the update has stored the note and before the close ends the use of the
    // handle.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    // Matching the second entry shows that the comparison does not stop at the first one.
    EXPECT_EQ(Search(R"(SELECT Tags = "b")"), std::vector<NOTEID>{id});
    // The number 1 is not converted to the text "1" for the comparison.
    EXPECT_TRUE(Search(R"(SELECT Num = "1")").empty());
}

TEST_F(SearchTest, SinceKeepsLaterChangesAndCallbackStatusStopsTheSearch) {
    NOTEID a = AddNote(db_, {{"Form", "X"}});
    NOTEID b = AddNote(db_, {{"Form", "X"}});
    // Receives the time up to which the first search looked. Passing it as the next search's since
    // makes the two searches follow on from each other.
    TIMEDATE until{};
    EXPECT_EQ(Search(R"(SELECT Form = "X")", nullptr, NOTE_CLASS_DOCUMENT, &until),
              (std::vector<NOTEID>{a, b}));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, b, 0, &note), NOERROR);
    // Changes an item the formula does not look at: what counts for since is that the note was
    // modified, not which item was.
    NSFItemSetText(note, "Other", "changed", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    // Both notes still match the formula, but only b was stored again after the first search.
    EXPECT_EQ(Search(R"(SELECT Form = "X")", &until), std::vector<NOTEID>{b});

    int calls = 0;
    auto stop = [](void* p, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
        ++*static_cast<int*>(p);
        // A status other than NOERROR ends the search, and the search must return this value
        // unchanged.
        return 0x3348;
    };
    // A null formula handle selects without a condition, so both documents qualify, and a count of
    // 1 shows that the second was not visited.
    EXPECT_EQ(NSFSearch(db_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, stop, &calls, nullptr),
              0x3348);
    EXPECT_EQ(calls, 1);
}

TEST_F(SearchTest, CallbackMayDeleteWhatTheSearchFound) {
    for (int i = 0; i < 5; ++i) {
        AddNote(db_, {{"Form", "KVGTemp"}});
    }
    // Deletes the note the search is just reporting. The search must keep its place while the
    // database changes under it, or some of the five notes would be skipped and remain.
    auto remove = [](void* p, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
        return NSFNoteDelete(*static_cast<DBHANDLE*>(p), match->ID.NoteID, 0);
    };
    FORMULAHANDLE formula = NULLHANDLE;
    const std::string text = R"(SELECT Form = "KVGTemp")";
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    // The database handle is passed by address as the callback's parameter, because the lambda
    // cannot capture it.
    EXPECT_EQ(NSFSearch(db_, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, remove, &db_, nullptr),
              NOERROR);
    OSMemFree(formula);
    EXPECT_TRUE(Search("SELECT @All").empty());
}

TEST_F(SearchTest, BadHandlesAreRefused) {
    auto none = [](void*, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS { return NOERROR; };
    MEMHANDLE junk = NULLHANDLE;
    // A valid memory block that holds no compiled formula: the search has to check the content,
    // not just whether the handle exists.
    ASSERT_EQ(OSMemAlloc(0, 16, &junk), NOERROR);
    EXPECT_EQ(NSFSearch(db_, junk, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, none, nullptr, nullptr),
              ERR_FORMULA_HANDLE);
    OSMemFree(junk);
    // The null formula is acceptable by itself, so the error can only come from the database
    // handle.
    EXPECT_EQ(NSFSearch(0x42, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, none, nullptr, nullptr),
              ERR_BAD_HANDLE);
}

} // namespace

namespace {

// Returns the text and hands the status back separately, because an empty result can mean either a
// failure or a formula whose text is empty.
std::string Decompiled(const std::string& compiled, STATUS* status) {
    MEMHANDLE text = NULLHANDLE;
    WORD length = 0;
    *status = NSFFormulaDecompile(compiled.data(), static_cast<WORD>(compiled.size()), FALSE, &text, &length);
    // On failure there is no text block to lock or free, so the function leaves before touching
    // the handle.
    if (*status != NOERROR) {
        return {};
    }
    // The length comes from the call, not from a terminator, so the copy is made with an explicit
    // count. It must be made before the block is unlocked and freed.
    std::string out(OSLock(char, text), length);
    OSUnlock(text);
    OSMemFree(text);
    return out;
}

// Copies the compiled formula out and frees it, so the handle must not be used afterwards. The
// copy lets the test cut and damage the bytes freely.
std::string Bytes(FORMULAHANDLE formula, WORD length) {
    std::string out(OSLock(char, formula), length);
    OSUnlock(formula);
    OSMemFree(formula);
    return out;
}

class FormulaTextTest : public ::testing::Test {
  protected:
    testsupport::TempInstance instance_;
};

TEST_F(FormulaTextTest, CompiledFormulasGiveTheirTextBackLineForLine) {
    const std::string selection = "SELECT Form = \"Memo\"";
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, selection.data(), static_cast<WORD>(selection.size()), &formula,
                                &length, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    STATUS status = 0;
    EXPECT_EQ(Decompiled(Bytes(formula, length), &status), selection);
    EXPECT_EQ(status, NOERROR);

    // Any text is stored, also what a selection cannot be.
    const std::string code = "REM \"a comment\";\r\n@Command([FileSave]);\n\n@Prompt([Ok]; \"x\"; \"y\")";
    ASSERT_EQ(NSFFormulaStoreText(code.data(), static_cast<WORD>(code.size()), &formula, &length), NOERROR);
    std::string compiled = Bytes(formula, length);
    EXPECT_EQ(Decompiled(compiled, &status), code);
    // An empty text is valid input and must come back as empty with NOERROR, not as a failure.
    ASSERT_EQ(NSFFormulaStoreText("", 0, &formula, &length), NOERROR);
    EXPECT_EQ(Decompiled(Bytes(formula, length), &status), "");
    EXPECT_EQ(status, NOERROR);

    // The first two cases are cut from the valid formula stored above: one keeps 7 bytes, the
    // other loses just its last byte, so that the stored text is one byte short. The third is long
    // enough but has the wrong content.
    struct Case {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"shorter than its header", compiled.substr(0, 7)},
        {"text cut short", compiled.substr(0, compiled.size() - 1)},
        {"no compiled formula", std::string(20, 'x')},
    };
    for (const Case& c : damaged) {
        // Only the status matters here, so the returned text is ignored.
        Decompiled(c.bytes, &status);
        EXPECT_EQ(status, ERR_FORMULA_COMPILATION) << c.what;
    }
}

// Searches a directory instead of a database: the directory is opened like a database, and the
// search then reports files, each with a summary table in place of a note's items.
class DirectorySearchTest : public storetest::StoreTest {
  protected:
    struct Found {
        std::string title;
        std::string path;
    };
    // The file types go in the parameter that holds note classes in a database search. An empty
    // text leaves the formula null, which selects files by type alone.
    std::vector<Found> SearchDirectory(const std::string& dir, WORD fileTypes, const std::string& text = "") {
        DBHANDLE hDir = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(dir.c_str(), &hDir), NOERROR);
        FORMULAHANDLE formula = NULLHANDLE;
        if (!text.empty()) {
            EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &formula,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                      NOERROR);
        }
        std::vector<Found> found;
        auto collect = [](void* p, SEARCH_MATCH* match, ITEM_TABLE* summary) -> STATUS {
            // SEARCH_SUMMARY asks for the table; without it the callback could not read title and
            // path.
            EXPECT_NE(summary, nullptr);
            EXPECT_EQ(match->SummaryLength, summary->Length);
            char title[64] = {}, path[64] = {};
            // Asks for "$title" although the databases store "$TITLE", so the lookup has to ignore
            // case. The value must be present even for a file without a title, where it is empty.
            EXPECT_TRUE(NSFGetSummaryValue(summary, "$title", title, sizeof title));
            EXPECT_TRUE(NSFGetSummaryValue(summary, "$Path", path, sizeof path));
            static_cast<std::vector<Found>*>(p)->push_back(Found{title, path});
            return NOERROR;
        };
        EXPECT_EQ(
            NSFSearch(hDir, formula, nullptr, SEARCH_SUMMARY, fileTypes, nullptr, collect, &found, nullptr),
            NOERROR);
        // The handle is null when no formula was given, and then there is nothing to free.
        if (formula != NULLHANDLE)
            OSMemFree(formula);
        NSFDbClose(hDir);
        return found;
    }
    // A database's title is the $TITLE item of its icon note, so a database made without this call
    // has an empty title.
    void Title(DBHANDLE db, const std::string& title) { AddNote(db, {{"$TITLE", title}}, NOTE_CLASS_ICON); }
};

TEST_F(DirectorySearchTest, EachDatabaseFileIsFoundWithItsTitleAndItsPath) {
    Title(CreateDb("mail.box"), "Mail Router Mailbox");
    Title(CreateDb("mail2.box"), "Mail Router Mailbox");
    // Has no icon note, so its line below starts with an empty title.
    CreateDb("mailx.box");
    CreateDb("sub/inner.nsf");
    AddNote(CreateDb("names.nsf"), {{"Form", "Person"}});
    // Lies in the same directory but must not be reported, as FILE_DBANY covers databases only.
    std::ofstream(DataDir() + "/notes.txt") << "not a database";

    std::vector<std::string> lines;
    for (const Found& f : SearchDirectory(DataDir(), FILE_DBANY))
        lines.push_back(f.title + "|" + f.path);
    // The expected order is by file name. The database in "sub" is missing here because the search
    // does not enter directories unless told to.
    EXPECT_EQ(lines, (std::vector<std::string>{"Mail Router Mailbox|mail.box",
                                               "Mail Router Mailbox|mail2.box", "|mailx.box", "|names.nsf"}));
    // FILE_RECURSE adds sub/inner.nsf to the four files above.
    EXPECT_EQ(SearchDirectory(DataDir(), FILE_DBANY | FILE_RECURSE).size(), 5u);
    // The formula is applied to the file's summary values, here the title, and not to the notes
    // inside the database.
    const auto titled = SearchDirectory(DataDir(), FILE_DBANY, R"(SELECT $TITLE = "Mail Router Mailbox")");
    ASSERT_EQ(titled.size(), 2u);
    EXPECT_EQ(titled[1].path, "mail2.box");
}

TEST(SummaryValue, ReadsTextByNameCutToTheBufferAndRefusesWhatItDoesNotHold) {
    // Built as the directory search builds it: {$TITLE "abcdef"}, {N, a number}.
    std::string buffer(4, '\0');
    const std::string title = "$TITLE", number = "N";
    const WORD text = TYPE_TEXT, numberType = 0x0300;
    // The value length includes the two type bytes in front of the value, giving 8 for "abcdef"
    // and 10 for the number.
    ITEM items[2] = {{WORD(title.size()), WORD(2 + 6)}, {WORD(number.size()), WORD(2 + 8)}};
    buffer.append(reinterpret_cast<const char*>(items), sizeof items);
    // Names and values follow the ITEM array without gaps, in the same order as its entries, since
    // the reader can find them only by adding up the lengths.
    buffer += title + std::string(reinterpret_cast<const char*>(&text), 2) + "abcdef";
    buffer += number + std::string(reinterpret_cast<const char*>(&numberType), 2) + std::string(8, '\1');
    ITEM_TABLE table{WORD(buffer.size()), 2};
    // The header goes into the four bytes reserved at the start, once the total length is known.
    // Copying avoids relying on the string's alignment.
    std::memcpy(buffer.data(), &table, sizeof table);

    // Room for three characters and the terminator, so "abcdef" comes back as "abc" and the call
    // still succeeds.
    char value[4] = {};
    EXPECT_TRUE(NSFGetSummaryValue(buffer.data(), "$title", value, sizeof value));
    EXPECT_STREQ(value, "abc");
    EXPECT_FALSE(NSFGetSummaryValue(buffer.data(), "N", value, sizeof value)) << "not a text";
    EXPECT_FALSE(NSFGetSummaryValue(buffer.data(), "$Path", value, sizeof value));
    table.Length = 20; // the items run past the table's end
    std::memcpy(buffer.data(), &table, sizeof table);
    // The name that was found before is now refused. The header and two entries take 12 bytes, and
    // $TITLE with its value takes 14 more, so the item ends at 26, beyond the stated length of 20.
    EXPECT_FALSE(NSFGetSummaryValue(buffer.data(), "$TITLE", value, sizeof value));
}

} // namespace
