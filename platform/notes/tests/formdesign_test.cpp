// Form design notes as the settings import reads them: $TITLE as a name and its aliases, several
// $Body items of field records, and a new note that takes a given UNID before its first save.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "notesrt/compound.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "notesrt/ods.h"
#include "testsupport/temp_instance.h"

namespace {

// Design notes are built item by item, saved, and looked up again through the database.
// FieldRecord encodes one field as a composite record; the first test spreads three of them over
// two $Body items and walks items and records to get the names back in order. The second test
// saves two separate notes under one UNID and opens the result by that UNID. Both use the database
// that the fixture creates and opens for each test.
std::string FieldRecord(const std::string& name, WORD type) {
    std::string data = name;
    // The name is padded to an even length so that the type word after it starts at an even
    // offset: "SS_ServerName" has 13 characters and takes 14 bytes, "SS_Count" has 8 and needs no
    // padding.
    if (data.size() % 2 != 0)
        data += '\0';
    data.append(reinterpret_cast<const char*>(&type), sizeof type);
    CDFIELD field{};
    // The record length covers the fixed part, the padded name and the type word, because a walk
    // over the records uses it to find the next one.
    field.Header = {SIG_CD_FIELD, static_cast<WORD>(sizeof field + data.size())};
    // The length without the padding byte, so a reader does not take that byte into the name.
    field.NameLength = static_cast<WORD>(name.size());
    std::string out(sizeof field, '\0');
    // ODSWriteMemory takes the address of a pointer and moves the pointer on, so it gets a copy.
    void* p = out.data();
    EXPECT_EQ(ODSWriteMemory(&p, _CDFIELD, &field, 1), NOERROR);
    return out + data;
}

class FormDesignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("design.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("design.nsf", &db_), NOERROR);
    }
    // Runs before the members are destroyed, so the database is closed while its instance still
    // exists.
    void TearDown() override { NSFDbClose(db_); }
    testsupport::TempInstance instance_;
    DBHANDLE db_ = NULLHANDLE;
};

TEST_F(FormDesignTest, TitleListNamesTheFormByNameAndEveryAliasAndBodiesReadInOrder) {
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &form), NOERROR);
    WORD formClass = NOTE_CLASS_FORM;
    // The class has to be set before the save, as the lookup below asks for notes of class form.
    NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
    ASSERT_EQ(NSFItemCreateTextList(form, "$TITLE", "Server Settings", MAXWORD), NOERROR);
    // The create call starts the list with the name; the two appends add the aliases, which makes
    // three entries.
    ASSERT_EQ(NSFItemAppendTextList(form, "$TITLE", "VHXConfig", MAXWORD, TRUE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(form, "$TITLE", "Settings", MAXWORD, TRUE), NOERROR);
    // One record goes into the first item and two into the second, so the result depends on the
    // order of the items and on the order of records within an item.
    const std::string first = FieldRecord("SS_ServerName", TYPE_TEXT);
    const std::string second = FieldRecord("SS_Count", TYPE_NUMBER) + FieldRecord("SS_When", TYPE_TIME_RANGE);
    ASSERT_EQ(NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, first.data(), DWORD(first.size())), NOERROR);
    ASSERT_EQ(NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, second.data(), DWORD(second.size())),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NOTEID formId = 0;
    // Read after the save, which is what gives a new note its id.
    NSFNoteGetInfo(form, _NOTE_ID, &formId);
    NSFNoteClose(form);

    // Two of the names differ from the stored ones in case, so the lookup has to ignore it.
    for (const char* name : {"Server Settings", "vhxconfig", "SETTINGS"}) {
        NOTEID found = 0;
        ASSERT_EQ(NIFFindDesignNote(db_, name, NOTE_CLASS_FORM, &found), NOERROR) << name;
        EXPECT_EQ(found, formId) << name;
    }
    ASSERT_EQ(NSFNoteOpen(db_, formId, 0, &form), NOERROR);
    EXPECT_EQ(NSFItemGetTextListEntries(form, "$TITLE"), 3);
    std::vector<std::string> fields;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    // The item just found is passed as the previous one and overwritten with the next, so one
    // BLOCKID carries the whole walk.
    for (STATUS s = NSFItemInfo(form, "$Body", 5, &item, &type, &value, &length); s == NOERROR;
         s = NSFItemInfoNext(form, item, "$Body", 5, &item, &type, &value, &length)) {
        EXPECT_EQ(type, TYPE_COMPOSITE);
        // The callback captures nothing, so the vector for the names reaches it through the
        // context pointer.
        ASSERT_EQ(EnumCompositeBuffer(
                      value, length,
                      [](char* record, WORD signature, DWORD, void* context) -> STATUS {
                          EXPECT_EQ(signature, SIG_CD_FIELD);
                          CDFIELD field;
                          void* p = record;
                          // Reading the fixed part moves p behind it, to the first character of
                          // the name. The name has no terminator, so NameLength says where it
                          // ends.
                          ODSReadMemory(&p, _CDFIELD, &field, 1);
                          static_cast<std::vector<std::string>*>(context)->emplace_back(static_cast<char*>(p),
                                                                                        field.NameLength);
                          return NOERROR;
                      },
                      &fields),
                  NOERROR);
    }
    NSFNoteClose(form);
    EXPECT_EQ(fields, (std::vector<std::string>{"SS_ServerName", "SS_Count", "SS_When"}));
}

TEST_F(FormDesignTest, NewNoteTakesAGivenUnidAndASecondSaveUnderItReplacesTheFirst) {
    const UNID unid = {{{0x11111111, 0x22222222}}, {{0x33333333, 0x44444444}}};
    NOTEID ids[2] = {};
    for (int round = 0; round < 2; ++round) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        ORIGINATORID oid{};
        // The whole OID is read first and just File and Note are replaced, so the remaining fields
        // stay as the new note got them.
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        oid.File = unid.File;
        oid.Note = unid.Note;
        NSFNoteSetInfo(note, _NOTE_OID, &oid);
        const std::string text = round == 0 ? "first" : "second";
        NSFItemSetText(note, "Body", text.c_str(), MAXWORD);
        // In the second round the database already holds a note under this UNID that was saved
        // through another handle; the forced update has to go through all the same.
        ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
        NSFNoteGetInfo(note, _NOTE_ID, &ids[round]);
        NSFNoteClose(note);
    }
    EXPECT_EQ(ids[0], ids[1]) << "the UNID names one note";
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(db_, &unid, 0, &note), NOERROR);
    char body[16] = {};
    NSFItemGetText(note, "Body", body, sizeof body);
    EXPECT_STREQ(body, "second");
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // File and Note together make up the UNID; the rest of the OID may change with a save and is
    // not compared.
    EXPECT_EQ(std::memcmp(&oid.File, &unid.File, sizeof unid.File), 0);
    EXPECT_EQ(std::memcmp(&oid.Note, &unid.Note, sizeof unid.Note), 0);
    NSFNoteClose(note);
}

} // namespace
