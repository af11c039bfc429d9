// NSFNoteComputeWithForm: items take the data types of the form's fields; a value that does not
// convert is a field error, passed over only when asked, and the item stays as it was.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "notesrt/nif.h"
#include "notesrt/nsfdata.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "testsupport/temp_instance.h"

namespace {

// Appends the two bytes of w as they lie in memory, so the records take the byte order of the
// machine running the test.
void Put(std::string& out, WORD w) {
    out.append(reinterpret_cast<const char*>(&w), 2);
}

struct Field {
    std::string name;
    WORD type;
    std::string defaultFormula; // padded to an even length in the record
};

// A form of the title whose $Body holds a field record per field; type 0: none given.
NOTEID MakeForm(DBHANDLE db, const std::vector<Field>& fields, const std::string& title = "Typed") {
    NOTEHANDLE form = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &form), NOERROR);
    WORD formClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
    NSFItemSetText(form, VIEW_TITLE_ITEM, title.c_str(), static_cast<WORD>(title.size()));
    std::string body;
    for (const auto& [name, type, given] : fields) {
        // The default-value formula compiled, as forms keep it.
        std::string formula;
        if (!given.empty()) {
            FORMULAHANDLE compiled = NULLHANDLE;
            WORD length = 0;
            EXPECT_EQ(NSFFormulaStoreText(given.data(), static_cast<WORD>(given.size()), &compiled, &length),
                      NOERROR);
            // The compiled formula is binary and may hold zero bytes, so it is copied by its
            // length, and before the handle is unlocked and freed.
            formula.assign(OSLock(char, compiled), length);
            OSUnlock(compiled);
            OSMemFree(compiled);
        }
        // The variable part of a record is the formula, then the name, then the type word.
        std::string data = formula + name;
        // The pad depends on the name's length alone: "Count" has 5 bytes and gets one zero, which
        // keeps the type word at an even offset behind a formula of even length.
        if (name.size() % 2 != 0)
            data += '\0';
        // A field without a type has no type word at all, so its record is two bytes shorter
        // rather than holding a zero.
        if (type != 0)
            Put(data, type);
        // Padded name and type word add an even number of bytes, so this applies only after a
        // formula of odd length; the next record then still starts at an even offset.
        if (data.size() % 2 != 0)
            data += '\0';
        // Seven words make the 14 header bytes that the record length includes. "Count" without a
        // formula has 6 bytes of padded name and 2 of type, giving a length of 22. The last word
        // is the name's length without its pad, here 5.
        for (WORD w : {WORD(0xFF8A), static_cast<WORD>(14 + data.size()), WORD(0),
                       static_cast<WORD>(formula.size()), WORD(0), WORD(0), static_cast<WORD>(name.size())})
            Put(body, w);
        body += data;
    }
    EXPECT_EQ(
        NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size())),
        NOERROR);
    // A new note gets its ID when it is first saved, so the update has to come before the ID is
    // read.
    EXPECT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(form, _NOTE_ID, &id);
    NSFNoteClose(form);
    return id;
}

WORD TypeOf(NOTEHANDLE note, const char* name) {
    // Starts at 0, which none of the tests expect, so a lookup that writes nothing cannot pass for
    // a match.
    WORD type = 0;
    BLOCKID item{}, value{};
    DWORD length = 0;
    NSFItemInfo(note, name, static_cast<WORD>(std::strlen(name)), &item, &type, &value, &length);
    return type;
}

class ComputeWithFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("typed.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("typed.nsf", &db_), NOERROR);
        MakeForm(db_, {{"Count", TYPE_NUMBER, ""},
                       {"Label", TYPE_TEXT, ""},
                       {"Names", TYPE_TEXT_LIST, ""},
                       {"Loose", 0, ""}});
        ASSERT_EQ(NSFNoteCreate(db_, &note_), NOERROR);
        // Names the title MakeForm uses by default; the tests that pass no form handle rely on
        // this item to lead to the form.
        NSFItemSetText(note_, "Form", "Typed", 5);
    }
    void TearDown() override {
        // The note belongs to the open database, so it is closed first.
        NSFNoteClose(note_);
        NSFDbClose(db_);
    }
    // Declared as a member so that it exists before SetUp creates the database and outlives the
    // closing in TearDown.
    testsupport::TempInstance instance_;
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(ComputeWithFormTest, ItemsTakeTheirFieldsTypes) {
    // The length of 6 takes in the blank on each side, so the conversion to 42.5 has to pass over
    // them.
    NSFItemSetText(note_, "Count", " 42.5 ", 6);
    double seven = 7;
    NSFItemSetNumber(note_, "Label", &seven);
    NSFItemSetText(note_, "Names", "one", 3);
    NSFItemSetText(note_, "Loose", "9", 1);
    ASSERT_EQ(NSFNoteComputeWithForm(note_, NULLHANDLE, 0, nullptr, nullptr), NOERROR);
    double count = 0;
    EXPECT_EQ(TypeOf(note_, "Count"), TYPE_NUMBER);
    EXPECT_TRUE(NSFItemGetNumber(note_, "Count", &count));
    EXPECT_EQ(count, 42.5);
    char text[32] = {};
    EXPECT_EQ(TypeOf(note_, "Label"), TYPE_TEXT);
    // The buffer is zeroed and its last byte held back, so the text ends in a zero whatever the
    // call writes.
    NSFItemGetText(note_, "Label", text, sizeof text - 1);
    EXPECT_STREQ(text, "7");
    EXPECT_EQ(TypeOf(note_, "Names"), TYPE_TEXT) << "a text already is a list of one";
    EXPECT_EQ(TypeOf(note_, "Loose"), TYPE_TEXT) << "a field without a type changes nothing";
}

TEST_F(ComputeWithFormTest, AValueThatDoesNotConvertIsAFieldErrorUnlessPassedOver) {
    NSFItemSetText(note_, "Count", "many", 4);
    double two = 2;
    NSFItemSetNumber(note_, "Names", &two);
    std::vector<std::string> errors;
    // Without captures the lambda converts to a plain function pointer; the list of errors reaches
    // it through the context argument.
    auto record = [](const char* field, WORD, STATUS error, void* context) -> WORD {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(field) + " " +
                                                                   std::to_string(error));
        return 0;
    };
    EXPECT_EQ(NSFNoteComputeWithForm(note_, NULLHANDLE, 0, record, &errors), ERR_CWF_FIELD_TYPE);
    EXPECT_EQ(errors, std::vector<std::string>{"Count " + std::to_string(ERR_CWF_FIELD_TYPE)});
    char text[32] = {};
    NSFItemGetText(note_, "Count", text, sizeof text - 1);
    EXPECT_STREQ(text, "many") << "the item stays as it was";
    // "Count" still holds "many" and fails again in the second run, so the list is emptied to
    // count that run's error alone.
    errors.clear();
    NOTEID formId = 0;
    // This run gets the form as an open handle instead of by the note's Form item, and the test
    // closes that handle itself.
    ASSERT_EQ(NIFFindDesignNote(db_, "Typed", NOTE_CLASS_FORM, &formId), NOERROR);
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, formId, 0, &form), NOERROR);
    EXPECT_EQ(NSFNoteComputeWithForm(note_, form, CWF_CONTINUE_ON_ERROR, record, &errors), NOERROR);
    NSFNoteClose(form);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(TypeOf(note_, "Names"), TYPE_TEXT_LIST) << "the fields after the error are still computed";
    EXPECT_EQ(NSFItemGetTextListEntries(note_, "Names"), 1);
}

// Items the note lacks get their fields' default values; a formula it cannot take is a field error of
// that field alone, and an item the note has keeps its value.
TEST_F(ComputeWithFormTest, MissingItemsGetTheirFieldsDefaults) {
    // Without the C++ escapes, Status is the text constant "0" and Limit the bare number 250. Key
    // reads an item of the note, "Srv1" + "D" giving "Srv1D". Later yields a time, which its text
    // field does not take. In Quoted the plus sign is inside the string, so it is not an operator.
    MakeForm(db_,
             {{"Status", TYPE_TEXT, "\"0\""},
              {"Limit", TYPE_NUMBER, "250"},
              {"Key", TYPE_TEXT, "CfServerList + \"D\""},
              {"Kept", TYPE_TEXT, "\"default\""},
              {"Later", TYPE_TEXT, "@Now"},
              {"Quoted", TYPE_TEXT_LIST, "\"a \\\"b\\\" + c\""}},
             "Defaults");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    NSFItemSetText(note, "Form", "Defaults", 8);
    NSFItemSetText(note, "CfServerList", "Srv1", 4);
    NSFItemSetText(note, "Kept", "mine", 4);
    std::vector<std::string> errors;
    auto record = [](const char* field, WORD, STATUS, void* context) -> WORD {
        static_cast<std::vector<std::string>*>(context)->push_back(field);
        // Returns 1 where the earlier test's callback returns 0; with CWF_CONTINUE_ON_ERROR the
        // later fields are expected to be computed in both cases.
        return 1;
    };
    EXPECT_EQ(NSFNoteComputeWithForm(note, NULLHANDLE, CWF_CONTINUE_ON_ERROR, record, &errors), NOERROR);
    EXPECT_EQ(errors, std::vector<std::string>{"Later"});
    auto text = [&](const char* name) {
        char value[64] = {};
        NSFItemGetText(note, name, value, sizeof value - 1);
        return std::string(value);
    };
    EXPECT_EQ(text("Status"), "0");
    double limit = 0;
    EXPECT_TRUE(NSFItemGetNumber(note, "Limit", &limit));
    EXPECT_EQ(limit, 250);
    EXPECT_EQ(text("Key"), "Srv1D");
    EXPECT_EQ(text("Kept"), "mine");
    EXPECT_FALSE(NSFItemIsPresent(note, "Later", 5));
    EXPECT_EQ(TypeOf(note, "Quoted"), TYPE_TEXT_LIST);
    EXPECT_EQ(text("Quoted"), "a \"b\" + c");
    NSFNoteClose(note);
}

TEST_F(ComputeWithFormTest, ANoteWithoutItsFormIsRefused) {
    NSFItemSetText(note_, "Form", "Missing", 7);
    // Any failure will do for a title no form has, while a null note must give exactly
    // ERR_INVALID_NOTE.
    EXPECT_NE(NSFNoteComputeWithForm(note_, NULLHANDLE, 0, nullptr, nullptr), NOERROR);
    EXPECT_EQ(NSFNoteComputeWithForm(NULLHANDLE, NULLHANDLE, 0, nullptr, nullptr), ERR_INVALID_NOTE);
}

} // namespace
