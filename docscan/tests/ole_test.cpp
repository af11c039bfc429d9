// The OLE walk: an infected object leaves the note and its records leave the rich text (from the OLE
// begin record to its end) with the alert line; a repaired one comes back with its class, display
// format and flags.
#include "cd_record_bytes.h"
#include <cstring>
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "session_fixture.h"

namespace {

using cdtest::Even;
using cdtest::PutWord;
using cdtest::TextRecord;

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

// The length word counts the fixed part, 2 + 2 + 8 + 2 + 4 = 18 bytes, and the name as it is
// before Even is applied. For EXT4711 that is 18 + 7 = 25.
std::string OleBegin(const std::string& name) {
    std::string r;
    PutWord(&r, SIG_CD_OLEBEGIN);
    PutWord(&r, static_cast<WORD>(18 + name.size()));
    r.append(8, '\0');
    PutWord(&r, static_cast<WORD>(name.size()));
    r.append(4, '\0');
    return Even(r + name);
}
// The record has no data of its own: its length of 4 covers just the signature and the length
// word.
std::string OleEnd() {
    std::string r;
    PutWord(&r, SIG_CD_OLEEND);
    PutWord(&r, 4);
    return r;
}

const BYTE kClass[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

class OleTest : public ScanSessionTest {
  protected:
    // The object is attached under the name EXT4711, which the tests also put into the begin
    // record of the body. The two must stay equal, as the name is what ties the records in the
    // text to the object.
    NOTEID OleNote(const std::string& body) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), body.size()), NOERROR);
        std::string source = instance_->dataDir() + "/sheet.bin";
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before the attach call reads the file.
        std::ofstream(source) << "headVIRUStail";
        EXPECT_EQ(
            NSFNoteAttachOLE2Object(note, source.c_str(), "EXT4711", "A sheet", "Body", kClass, 2, 0x10),
            NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        // A new note gets its id when it is first saved, so the id is asked for after the update
        // and before the handle is closed.
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // The OLE walk, then the rich-text walk, as the pipeline runs them; the loaded note.
    CVH_UT_Note* Walk(NOTEID id, Config& config, Script* script) {
        auto& s = Start(config, script, id, 1);
        auto note = std::make_unique<CVH_UT_Note>();
        EXPECT_EQ(note->Open(db_, id, 0), NOERROR);
        EXPECT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        // After release the unique_ptr no longer deletes the note. The tests go on reading it
        // through the returned pointer and do not delete it.
        CVH_UT_Note* loaded = note.release();
        s.SetNote(loaded);
        s.SetScanAttachments(1);
        CVH_NS_ScanData ole(VH_OBJ_OLE), rich(VH_OBJ_RICHTEXT);
        EXPECT_EQ(s.ScanOle(ole), NOERROR);
        EXPECT_EQ(s.ScanComposite(rich), NOERROR);
        return loaded;
    }
    static std::string Value(CVH_UT_Note* note, const char* item) {
        BLOCKID value{};
        DWORD length = 0;
        if (NSFItemInfo(note->GetNoteHandle(), item, 0, nullptr, nullptr, &value, &length) != NOERROR)
            return "<none>";
        std::string bytes(OSLockBlock(char, value) + sizeof(WORD), length - sizeof(WORD));
        OSUnlockBlock(value);
        return bytes;
    }
};

TEST_F(OleTest, AnInfectedObjectLeavesTheNoteAndItsText) {
    std::string body =
        TextRecord("before") + OleBegin("EXT4711") + TextRecord("icon") + OleEnd() + TextRecord("after");
    NOTEID id = OleNote(body);
    Config config{{"AttachScanAction", "C"}};
    Script script;
    script.steps = {ReadAll(), Found("Ole.Bad"), Ev(AVM_NOT_REPAIRED)};
    CVH_UT_Note* note = Walk(id, config, &script);
    EXPECT_EQ(script.read, "headVIRUStail");
    EXPECT_FALSE(NSFItemIsPresent(note->GetNoteHandle(), "$FILE", 5));
    EXPECT_FALSE(NSFItemIsPresent(note->GetNoteHandle(), "$OLEOBJINFO", 11));
    // The begin record, the icon text between and the end record all go, while the text on both
    // sides stays byte for byte.
    EXPECT_EQ(Value(note, "Body"), TextRecord("before") + TextRecord("after"));
    std::string line = Text(0x3377);
    // Each round replaces the first "%s" still left, so the parts must stand in the order of the
    // placeholders: description, item, virus name.
    for (const char* part : {"A sheet", "Body", "Ole.Bad"})
        line.replace(line.find("%s"), 2, part);
    EXPECT_EQ(std::string(access_->AlertText().GetNative()), line);
    EXPECT_EQ(DWORD{access_->Stats().dwOLEObjects}, 1u);
    EXPECT_EQ(DWORD{access_->Stats().dwOLEScanned}, 1u);
}

TEST_F(OleTest, ARepairedObjectComesBackWithItsClassDisplayFormatAndFlags) {
    std::string body = TextRecord("before") + OleBegin("EXT4711") + OleEnd();
    NOTEID id = OleNote(body);
    Config config{{"AttachScanAction", "C"}};
    Script script;
    // The object starts as the 13 bytes "headVIRUStail". Writing "tail" at offset 4 gives
    // "headtailStail", and cutting at 8 leaves "headtail".
    script.steps = {Found("V1"), WriteAt(4, "tail"), Cut(8), Repaired("V1")};
    CVH_UT_Note* note = Walk(id, config, &script);
    EXPECT_EQ(Value(note, "Body"), body) << "the text keeps the object";
    BLOCKID value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note->GetNoteHandle(), "$OLEOBJINFO", 0, nullptr, nullptr, &value, &length),
              NOERROR);
    CDOLEOBJ_INFO info{};
    // The structure follows the type WORD inside the locked block. Copying it out avoids reading
    // it through a possibly misaligned pointer and keeps it usable after the unlock.
    std::memcpy(&info, OSLockBlock(char, value) + sizeof(WORD), sizeof info);
    OSUnlockBlock(value);
    EXPECT_EQ(std::memcmp(info.OleObjClass, kClass, 16), 0);
    // The expected 2 and 0x10 are the display format and flags that OleNote passed when it
    // attached the object.
    EXPECT_EQ(WORD{info.DisplayFormat}, 2);
    EXPECT_EQ(DWORD{info.Flags}, 0x10u);
    std::string target = instance_->dataDir() + "/cleaned.bin";
    // Extracting by the old name shows that the repaired object came back as EXT4711, the name the
    // unchanged text still refers to.
    ASSERT_EQ(NSFNoteExtractOLE2Object(note->GetNoteHandle(), "EXT4711", target.c_str(), nullptr, 1, 0),
              NOERROR);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "headtail");
}

} // namespace
