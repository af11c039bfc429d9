// The MIME walks: HTML parts and parts that carry files go to the engine as memory objects, byte for
// byte (a prefix only for base64); a part with a finding leaves the note with its alert line unless the
// session only logs; parts kept in attachments and plain texts without a file are not scanned.
#include "notesrt/ods.h"
#include "session_fixture.h"

namespace {

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

struct Part {
    std::string headers;
    std::string body;
    DWORD flags = 0;
};

class MimeTest : public ScanSessionTest {
  protected:
    NOTEID MimeNote(const std::vector<Part>& parts) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
        for (const Part& p : parts) {
            MIME_PART part{};
            part.Version = 2;
            part.Flags = p.flags;
            part.PartType = 2;
            part.HeadersLength = static_cast<WORD>(p.headers.size());
            part.ByteCount = static_cast<WORD>(p.headers.size() + p.body.size());
            std::string value(reinterpret_cast<const char*>(&part), sizeof part);
            value += p.headers + p.body;
            EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), value.size()), NOERROR);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // Runs both walks over the note; the number of MIME parts left.
    int Walk(NOTEID id, Config& config, Script* script, bool html) {
        auto& s = Start(config, script, id, 4);
        auto note = std::make_unique<CVH_UT_Note>();
        EXPECT_EQ(note->Open(db_, id, 0), NOERROR);
        EXPECT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        CVH_UT_Note* loaded = note.release();
        s.SetNote(loaded);
        CVH_NS_ScanData object;
        EXPECT_EQ(html ? s.ScanMimeHtml(object) : s.ScanMimeEmbedded(object), NOERROR);
        int left = 0;
        BLOCKID item{};
        for (STATUS st = NSFItemInfo(loaded->GetNoteHandle(), "Body", 4, &item, nullptr, nullptr, nullptr);
             st == NOERROR;
             st = NSFItemInfoNext(loaded->GetNoteHandle(), item, "Body", 4, &item, nullptr, nullptr, nullptr))
            ++left;
        return left;
    }
};

TEST_F(MimeTest, PartsWithFilesAreScannedByteForByteAndRemovedWithTheirLine) {
    const std::string b64 =
        "Content-Type: application/octet-stream; name=\"a.exe\"\r\nContent-Transfer-Encoding: base64\r\n";
    const std::string qp =
        "Content-Type: text/plain; name=\"a.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n";
    const std::string plain = "Content-Type: text/plain\r\n";
    const std::string uu = "begin 644 a.com\n#5D5S\n`\nend\n";
    struct Case {
        const char* what;
        Part part;
        const char* action;
        std::string read; // empty: not scanned
        int left;
    } cases[] = {
        {"base64 with a name: the prefix",
         {b64, "WDVP\r\n"},
         "C",
         "Subject: \nMIME-Version: \n" + b64 + "WDVP\r\n" + std::string(1, '\0'),
         0},
        {"quoted-printable with a name: no prefix", {qp, "X5O=3D\r\n"}, "C", "", 0},
        {"a uuencoded block", {plain, uu}, "C", "", 0},
        {"log-only keeps the part", {plain, uu}, "L", "", 1},
        {"plain text without a file", {plain, "hello, begun\r\n"}, "C", "", 1},
        {"the body in an attachment", {b64, "a.exe", 0x4}, "C", "", 1},
    };
    for (const Case& c : cases) {
        NOTEID id = MimeNote({c.part});
        Config config{{"AttachScanAction", c.action}};
        Script script;
        script.steps = {ReadAll(), Found("Bad.Virus")};
        int left = Walk(id, config, &script, false);
        EXPECT_EQ(left, c.left) << c.what;
        bool scanned = !script.read.empty();
        EXPECT_EQ(scanned, c.left == 0 || c.action[0] == 'L') << c.what;
        if (!c.read.empty()) {
            EXPECT_EQ(script.read, c.read) << c.what;
        }
        std::string alert =
            access_->AlertText().GetNative() != nullptr ? access_->AlertText().GetNative() : "";
        std::string line = Text(0x33BE);
        line.replace(line.find("%s"), 2, "Bad.Virus");
        EXPECT_EQ(alert, c.left == 0 ? line : "") << c.what;
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

TEST_F(MimeTest, AnInfectedHtmlPartIsDeletedUnlessTheSessionOnlyLogs) {
    for (const char* action : {"C", "L"}) {
        NOTEID id = MimeNote({{"Content-Type: text/plain\r\n", "plain text\r\n"},
                              {"Content-Type: text/html\r\n", "<html><body>X5O</body></html>\r\n"}});
        Config config{{"AttachScanAction", action}};
        Script script;
        script.steps = {ReadAll(), Found("Html.Bad")};
        int left = Walk(id, config, &script, true);
        EXPECT_EQ(script.read, "<html><body>X5O</body></html>  ") << action << ": the part's text";
        EXPECT_EQ(left, action[0] == 'L' ? 2 : 1) << action;
        std::string alert =
            access_->AlertText().GetNative() != nullptr ? access_->AlertText().GetNative() : "";
        std::string line = Text(0x33BD);
        line.replace(line.find("%s"), 2, "Html.Bad");
        EXPECT_EQ(alert, action[0] == 'L' ? "" : line) << action;
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

} // namespace
