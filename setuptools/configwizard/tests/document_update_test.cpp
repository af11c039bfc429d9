// Format variables, the typed item writers and documents made from templates.
#include "cw_notes_fixture.h"
#include "tools/docsetc/docset_source.h"
#include "testsupport/nsf_search.h"
#include "update/CDocumentSearch.h"
#include "update/CDocumentUpdate.h"

#include <fstream>

namespace {

// Runs CDocumentUpdate at two levels. The plain tests use an object without a database and cover
// only its variable store and the expansion of percent references. The fixture tests add a Notes
// database and a document table: LoadTable encodes source text into a file and loads it, the
// update object gets a pointer to that table, and Create or Update turns a numbered template into
// items of a note. Format variables link the two levels, because template texts may hold
// references. Create returns only a status, so the new note is found again by searching for an
// item value.
TEST(FormatValueTest, ReferencesAndTheirEdges) {
    CDocumentUpdate update;
    update.AddFormatVar("SERVERNAME", "Alpha");
    update.AddFormatVar("EMPTY", "");
    update.AddFormatVar("SELF", "<%SELF%>");
    // The inserted text is scanned again: "%CHAIN%" becomes "%SERVERNAME%!" and then "Alpha!".
    update.AddFormatVar("CHAIN", "%SERVERNAME%!");
    EXPECT_EQ(update.AddFormatVar("", "x"), -1);
    // An unknown reference is no error. Its percent signs become carets, except one that is the
    // first or last character of the whole input, which stays. So "a %UNKNOWN% b" gives "a
    // ^UNKNOWN^ b", while "%UNKNOWN%" comes back unchanged.
    struct Case {
        const char* input;
        std::string output;
    } cases[] = {
        {"%SERVERNAME%", "Alpha"},
        {"x%SERVERNAME%y", "xAlphay"},
        {"%servername%", "Alpha"},
        {"%UNKNOWN%", "%UNKNOWN%"},
        {"a %UNKNOWN% b", "a ^UNKNOWN^ b"},
        {"%UNKNOWN% and %UNKNOWN2%", "%UNKNOWN^ and ^UNKNOWN2%"},
        {"100%", "100%"},
        {"%EMPTY%", ""},
        {"%CHAIN%", "Alpha!"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(update.FormatValue(c.input, out), c.output.size()) << c.input;
        EXPECT_EQ(out, c.output) << c.input;
    }
    // A self-reference stops after the bound, the rest left unexpanded.
    std::string out;
    update.FormatValue("%SELF%", out);
    std::string expected = "%SELF%";
    // Each replacement wraps the reference in one more pair of angle brackets; a bound of 2 would
    // give "<<%SELF%>>".
    for (int i = 0; i < CDocumentUpdate::kMaxReplacements; ++i)
        expected = "<" + expected + ">";
    EXPECT_EQ(out, expected.substr(1, expected.size() - 2).insert(0, "<").append(">"));
    EXPECT_NE(out.find("%SELF%"), std::string::npos);
}

TEST(FormatValueTest, GrowthPastTheLimitStops) {
    CDocumentUpdate update;
    update.AddFormatVar("BIG", std::string(40000, 'b').c_str());
    std::string out;
    // The first reference grows the text to 40005 characters, the second still unexpanded.
    // Replacing that one too would make 80000, so it is left as written and the call still
    // delivers the text so far.
    update.FormatValue("%BIG%%BIG%", out);
    EXPECT_EQ(out, std::string(40000, 'b') + "%BIG%");
}

TEST(FormatVarTest, UpdateAddsOnlyWhenAsked) {
    CDocumentUpdate update;
    EXPECT_FALSE(update.UpdateFormatVar("A", "1", false));
    EXPECT_TRUE(update.UpdateFormatVar("A", "1", true));
    // Names match without regard to case, so "a" changes the entry "A" and the count below stays
    // 1.
    EXPECT_TRUE(update.UpdateFormatVar("a", "2", false));
    std::string value;
    EXPECT_TRUE(update.GetVaribleValue("A", value));
    EXPECT_EQ(value, "2");
    EXPECT_EQ(update.FormatVarCount(), 1u);
    update.RemoveAllFormatVars();
    EXPECT_FALSE(update.GetVaribleValue("A", value));
}

class DocumentUpdateTest : public cwtest::NotesTest {
  protected:
    // A table from document-set source text, through the version 3 file.
    void LoadTable(const std::string& source) {
        std::string path = instance_.dataDir() + "/set.cfg";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the table loads it.
        std::ofstream(path, std::ios::binary) << docsetc::Encode(docsetc::ParseSource(source), 3);
        ASSERT_TRUE(table_.LoadDocumentSet(CVH_UT_String(path.c_str())));
    }
    CCWDocumentTable table_;
};

TEST_F(DocumentUpdateTest, WritersByType) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    CDocumentUpdate update(db_, &table_);
    // An empty entry between commas is kept, but a trailing comma adds none: "a,b,,c," gives four
    // entries.
    EXPECT_EQ(update.WriteTextListItem(note, "List", "a,b,,c,"), NOERROR);
    // Empty list text succeeds without creating an item, which the presence check below confirms.
    EXPECT_EQ(update.WriteTextListItem(note, "Empty", ""), NOERROR);
    EXPECT_EQ(update.WriteTextItem(note, "Text", "Grüße"), NOERROR);
    // Text that is not a number is stored as 0 and reported as success, unlike an unreadable time,
    // which fails and leaves no item.
    EXPECT_EQ(update.WriteNumberItem(note, "Abc", "abc"), NOERROR);
    EXPECT_EQ(update.WriteNumberItem(note, "Num", "12.5"), NOERROR);
    EXPECT_EQ(update.WriteTimeItem(note, "When", "02.01.2030 10:20:30"), NOERROR);
    EXPECT_NE(update.WriteTimeItem(note, "Bad", "not a time"), NOERROR);
    EXPECT_EQ(update.WriteTextItem(note, "", "ignored"), NOERROR);
    auto texts = testsupport::TextsOf(note, {"List"});
    EXPECT_EQ(texts["List"], (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_FALSE(NSFItemIsPresent(note, "Empty", 5));
    EXPECT_FALSE(NSFItemIsPresent(note, "Bad", 3));
    // Starts at -1 so that the 0.0 read below must come from the item.
    double n = -1;
    EXPECT_TRUE(NSFItemGetNumber(note, "Abc", &n));
    EXPECT_EQ(n, 0.0);
    EXPECT_TRUE(NSFItemGetNumber(note, "Num", &n));
    EXPECT_EQ(n, 12.5);
    TIMEDATE when;
    EXPECT_TRUE(NSFItemGetTime(note, "When", &when));
    // The note must be saved before its id is read, since ReadItemText opens it from the database
    // by that id.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    std::string text;
    ASSERT_TRUE(CDocumentSearch::ReadItemText(db_, id, "Text", text));
    EXPECT_EQ(text, "Grüße") << "stored in the Notes character set, read back in the native one";
}

TEST_F(DocumentUpdateTest, CreateAndUpdateFromTemplates) {
    // In template 5 a good text item comes before a time that cannot be read, so the first write
    // succeeds before the second fails. The checks at the end can then tell whether that partial
    // work reached the database.
    LoadTable("[100] OA\nForm text OASConfig\nConfigName text %CONFIGURATIONNAME%\nOdd 7 skipped\n"
              "OA_ActivitiesToScan list R,W\n[120] Mail\nOA_ScanEnabled number 1\nOA_Level text High\n"
              "[5] Broken\nOA_Kept text x\nOA_When time never\n");
    CDocumentUpdate update(db_, &table_);
    update.AddFormatVar("CONFIGURATIONNAME", "Configuration Wizard");
    ASSERT_EQ(update.Create(100), NOERROR);
    NOTEID created = 0;
    auto texts = testsupport::DocumentWith("cw.nsf", "ConfigName", "Configuration Wizard",
                                           {"Form", "OA_ActivitiesToScan", "Odd"}, &created);
    EXPECT_EQ(texts["Form"], (std::vector<std::string>{"OASConfig"}));
    EXPECT_EQ(texts["OA_ActivitiesToScan"], (std::vector<std::string>{"R", "W"}));
    EXPECT_TRUE(texts["Odd"].empty()) << "type 7 is skipped and the document still saved";

    NOTEID mail = Add({{"Form", "OASConfig"}, {"OA_DatabaseNames", "Srv1"}, {"OA_Level", "Low"}});
    ASSERT_EQ(update.Update(mail, 120), NOERROR);
    EXPECT_EQ(testsupport::NoteItemText("cw.nsf", mail, "OA_Level"), "High");
    EXPECT_EQ(testsupport::NoteItemText("cw.nsf", mail, "OA_DatabaseNames"), "Srv1") << "other items stay";

    // An unknown template number has its own status, 0x32FF. A zero note id and an object built
    // without a database both give 0x3300.
    EXPECT_EQ(update.Create(999), 0x32FF);
    EXPECT_EQ(update.Update(0, 120), 0x3300);
    EXPECT_EQ(CDocumentUpdate().Create(100), 0x3300);
    // A template whose writer fails leaves the document unsaved.
    EXPECT_NE(update.Create(5), NOERROR);
    EXPECT_EQ(testsupport::FirstSelected(db_, "SELECT OA_Kept = \"x\""), 0u);
    EXPECT_NE(update.Update(mail, 5), NOERROR);
    EXPECT_EQ(testsupport::NoteItemText("cw.nsf", mail, "OA_Kept"), "");
}

} // namespace
