// The rich-text walk: a removed attachment takes its file hotspot with it (nested hotspots do not end
// the removal), later items are rewritten too, the rewrite stays within one item's largest value, a
// signed note is never rewritten, and buttons and action records are checked for banned code.
#include "cd_record_bytes.h"
#include <cstring>
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "session_fixture.h"

namespace {

using cdtest::Even;
using cdtest::PutDword;
using cdtest::PutWord;
using cdtest::TextRecord;

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

std::string HotspotBegin(WORD signature, WORD type, DWORD flags, const std::string& data) {
    std::string r;
    PutWord(&r, signature);
    PutWord(&r, static_cast<WORD>(12 + data.size()));
    PutWord(&r, type);
    PutDword(&r, flags);
    PutWord(&r, static_cast<WORD>(data.size()));
    return Even(r + data);
}
std::string FileHotspot(const std::string& name) {
    return HotspotBegin(SIG_CD_HOTSPOTBEGIN, 4, 0, name + '\0' + name + '\0');
}
std::string HotspotEnd() {
    std::string r;
    PutWord(&r, 0x0200 | (SIG_CD_HOTSPOTEND & 0xFF)); // a byte header: the length in the high byte
    return r;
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
// An action record (0xFFBE): kind, an odd title padded to even, then the code.
std::string Action(WORD kind, const std::string& title, const std::string& code) {
    std::string fixed;
    PutWord(&fixed, SIG_CD_ACTION);
    PutWord(&fixed, 0);
    PutWord(&fixed, 0);
    PutWord(&fixed, kind);
    fixed.append(6, '\0');
    PutWord(&fixed, static_cast<WORD>(title.size()));
    PutWord(&fixed, static_cast<WORD>(code.size()));
    fixed.append(4, '\0');
    std::string r = fixed + Even(title) + code;
    WORD length = static_cast<WORD>(r.size());
    std::memcpy(&r[2], &length, sizeof length);
    return Even(r);
}

class CompositeTest : public ScanSessionTest {
  protected:
    // A note with the attachments and these rich-text items.
    NOTEID MakeRichNote(const std::vector<std::string>& files,
                        const std::vector<std::pair<std::string, std::string>>& items) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        for (const std::string& name : files) {
            std::string source = instance_->dataDir() + "/" + name;
            std::ofstream(source) << "bytes of " << name;
            EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), name.c_str(), 0), NOERROR);
        }
        for (const auto& [name, value] : items)
            EXPECT_EQ(NSFItemAppend(note, 0, name.c_str(), static_cast<WORD>(name.size()), TYPE_COMPOSITE,
                                    value.data(), value.size()),
                      NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // Walks the note's rich text with every object found and not repaired; the loaded note, which the
    // session owns.
    CVH_UT_Note* Walk(NOTEID id, Config& config, BOOL signedNote = FALSE) {
        script_.steps = {Found("Bad.A"), Ev(AVM_NOT_REPAIRED)};
        auto& s = Start(config, &script_, id);
        auto note = std::make_unique<CVH_UT_Note>();
        EXPECT_EQ(note->Open(db_, id, 0), NOERROR);
        EXPECT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        CVH_UT_Note* loaded = note.release();
        s.SetNote(loaded);
        s.SetScanAttachments(1);
        s.SetSigned(signedNote);
        CVH_NS_ScanData object(VH_OBJ_RICHTEXT);
        EXPECT_EQ(s.ScanComposite(object), NOERROR);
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
    Script script_;
};

TEST_F(CompositeTest, ARemovedAttachmentTakesItsHotspotWithItAndLaterItemsAreRewritten) {
    std::string body = TextRecord("before") + FileHotspot("bad.com") + TextRecord("inside") +
                       FileHotspot("nested.com") + HotspotEnd() + TextRecord("still inside") + HotspotEnd() +
                       TextRecord("after");
    std::string second = TextRecord("untouched");
    NOTEID id = MakeRichNote({"bad.com", "nested.com"}, {{"Body", body}, {"Second", second}});
    Config config{{"AttachScanAction", "C"}, {"ScanAllAttachments", "A"}};
    CVH_UT_Note* note = Walk(id, config);
    EXPECT_EQ(Value(note, "Body"), TextRecord("before") + TextRecord("after"));
    EXPECT_EQ(Value(note, "Second"), second) << "rewritten after a change in an earlier item";
    EXPECT_TRUE(note->m_bChanged);
    EXPECT_EQ(note->m_numAttachments, 2); // the arrays keep their items; the note lost both
    EXPECT_FALSE(NSFItemIsPresent(note->GetNoteHandle(), "$FILE", 5));
}

TEST_F(CompositeTest, ASignedNoteOrARewriteThatWouldNotFitIsLeftUnchanged) {
    std::string body = FileHotspot("bad.com") + HotspotEnd();
    std::string big;
    while (big.size() < 0xFF7E)
        big += TextRecord(std::string(1000, 'x'));
    struct Case {
        const char* what;
        std::string value;
        BOOL signedNote;
        const char* canBreak;
    } cases[] = {
        {"a signed note", body + TextRecord("kept"), TRUE, "0"},
        {"an oversized item", body + big, FALSE, "1"},
    };
    for (const Case& c : cases) {
        NOTEID id = MakeRichNote({"bad.com"}, {{"Body", c.value}});
        Config config{
            {"AttachScanAction", "C"}, {"ScanAllAttachments", "A"}, {"CanBreakSignatureFlag", c.canBreak}};
        CVH_UT_Note* note = Walk(id, config, c.signedNote);
        EXPECT_EQ(Value(note, "Body"), c.value) << c.what;
        EXPECT_FALSE(NSFItemIsPresent(note->GetNoteHandle(), "$FILE", 5))
            << c.what << ": the attachment is gone";
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

TEST_F(CompositeTest, RecordsThatStateMoreThanTheyHoldEndTheWalkOrAreCut) {
    std::string body = TextRecord("a") + Action(1, "odd", Compiled("@Kill")) +
                       HotspotBegin(SIG_CD_HOTSPOTBEGIN, 3, 0, Compiled("x;@Kill"));
    std::string lying;
    PutWord(&lying, SIG_CD_TEXT);
    PutWord(&lying, 0x7000); // far past the value
    NOTEID id = MakeRichNote({}, {{"Body", body + lying}});
    Config config{};
    std::vector<CVH_UT_String> entries{CVH_UT_String("@kill")};
    CVH_UT_String* values[] = {&entries[0]};
    config.config.AppendItem(new CVH_CM_Item(CVH_UT_String("BanFormulaList"), CM_ITEM_TEXT, values, 1));
    script_.steps = {};
    auto& s = Start(config, &script_, id);
    auto note = std::make_unique<CVH_UT_Note>();
    ASSERT_EQ(note->Open(db_, id, 0), NOERROR);
    ASSERT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
    CVH_UT_Note* loaded = note.release();
    s.SetNote(loaded);
    s.SetCodeChecks(1, 0);
    CVH_NS_ScanData object(VH_OBJ_RICHTEXT);
    EXPECT_EQ(s.ScanComposite(object), NOERROR);
    EXPECT_EQ(DWORD{s.Stats().dwFormulaHits}, 2u) << "the action record and the button";
    EXPECT_EQ(Value(loaded, "Body"), body + lying) << "nothing removed, nothing rewritten";
}

} // namespace
