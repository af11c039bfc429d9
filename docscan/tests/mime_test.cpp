// The MIME walks: HTML parts go to the engine as the text they show, and every body part (HTML parts
// too) and every RFC 822 text with a uuencoded block as a small mail the engine decodes, each leaf of
// a nested multipart on its own, whatever the encoding, the names and the case of the tokens.  A part
// with a finding leaves the note with its alert line unless the session only logs; what could not be
// decoded and showed nothing is not scanned, never clean.
#include "notesrt/ods.h"
#include "session_fixture.h"
#include "testsupport/lmbcs_text.h"
#include "testsupport/mail_sample.h"

namespace {

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

struct Part {
    std::string headers;
    std::string body;
    DWORD flags = 0;
};

const std::string kNul(1, '\0');

// What the engine is handed for a leaf: the mail header block, the leaf's headers (ending in their
// blank line), its body as stored, a NUL.
std::string Mail(const std::string& headers, const std::string& body) {
    return "Subject: \nMIME-Version: \n" + headers + body + kNul;
}

enum class Walks { Html, Embedded, Both };

class MimeTest : public ScanSessionTest {
  protected:
    // A note of the MIME parts, after RFC 822 texts of the headers (name, text) as the router keeps them.
    NOTEID MimeNote(const std::vector<Part>& parts,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
        for (const auto& [name, text] : headers) {
            RFC822ITEMDESC desc{};
            desc.Version = RFC822ITEMDESC_VERSION;
            desc.Flags = RFC822_ITEM_STORAGE_STRICT;
            desc.NameLength = static_cast<WORD>(name.size());
            desc.DelimiterLength = 2;
            desc.BodyLength = static_cast<WORD>(text.size());
            std::string value(reinterpret_cast<const char*>(&desc), sizeof desc);
            value += name + ": " + text;
            EXPECT_EQ(NSFItemAppend(note, 0, name.c_str(), static_cast<WORD>(name.size()), TYPE_RFC822_TEXT,
                                    value.data(), value.size()),
                      NOERROR);
        }
        for (const Part& p : parts)
            EXPECT_EQ(
                testsupport::AppendMimePart(note, testsupport::MimePartValue(p.headers, p.body, p.flags)),
                NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // Runs the walks over the note; the number of MIME parts left.  The object is the walk's.
    int Walk(NOTEID id, Config& config, Script* script, Walks walks, CVH_NS_ScanData& object) {
        auto& s = Start(config, script, id, 4);
        auto note = std::make_unique<CVH_UT_Note>();
        EXPECT_EQ(note->Open(db_, id, 0), NOERROR);
        EXPECT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        CVH_UT_Note* loaded = note.release();
        s.SetNote(loaded);
        if (walks != Walks::Embedded) {
            EXPECT_EQ(s.ScanMimeHtml(object), NOERROR);
        }
        if (walks != Walks::Html) {
            EXPECT_EQ(s.ScanMimeEmbedded(object), NOERROR);
        }
        int left = 0;
        BLOCKID item{};
        for (STATUS st = NSFItemInfo(loaded->GetNoteHandle(), "Body", 4, &item, nullptr, nullptr, nullptr);
             st == NOERROR;
             st = NSFItemInfoNext(loaded->GetNoteHandle(), item, "Body", 4, &item, nullptr, nullptr, nullptr))
            ++left;
        return left;
    }
    std::string Alert() {
        return access_->AlertText().GetNative() != nullptr ? access_->AlertText().GetNative() : "";
    }
    std::string AlertLine(WORD wMessage, const std::string& name) {
        std::string line = Text(wMessage);
        return line.replace(line.find("%s"), 2, name);
    }
    void EndSession() {
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
};

// One leaf part of every transfer encoding, in any case, with a name of every form or none: handed
// once, byte for byte as a mail, and removed for its finding.
TEST_F(MimeTest, EveryLeafGoesToTheEngineAsAMailWhateverItsEncodingAndName) {
    const char* encodings[] = {"base64",           "BASE64", "Base64", "quoted-printable", "QUOTED-PRINTABLE",
                               "Quoted-Printable", "7bit",   "8BIT",   "binary",           nullptr};
    const char* names[] = {"",
                           "; name=\"a.exe\"",
                           "; NAME=a.exe",
                           "\r\nContent-Disposition: attachment; FILENAME=a.exe",
                           "; name*0=a; name*1=.exe",
                           "\r\nContent-Disposition: attachment; filename*=utf-8''a%2Eexe"};
    for (const char* encoding : encodings) {
        for (const char* name : names) {
            const std::string headers =
                "Content-Type: application/octet-stream" + std::string(name) + "\r\n" +
                (encoding ? "Content-Transfer-Encoding: " + std::string(encoding) + "\r\n" : std::string()) +
                "\r\n";
            const std::string body = "X5O=3D " + std::string(encoding ? encoding : "none") + "\r\n";
            SCOPED_TRACE(headers);
            Config config{{"AttachScanAction", "C"}};
            Script script;
            script.steps = {ReadAll(), Found("Bad.Virus")};
            CVH_NS_ScanData object;
            EXPECT_EQ(Walk(MimeNote({{headers, body}}), config, &script, Walks::Embedded, object), 0);
            EXPECT_EQ(script.reads, std::vector<std::string>{Mail(headers, body)});
            EXPECT_EQ(Alert(), AlertLine(0x33BE, "Bad.Virus"));
            EXPECT_EQ(+access_->Stats().dwFilesScanned, 1u);
            EndSession();
        }
    }
}

// A finding in a leaf names the file as its headers give it, encoded words read through their
// charset; a leaf without a name is named by no file.
TEST_F(MimeTest, AFindingNamesTheFileAsTheLeafsHeadersGiveIt) {
    const std::string octets = "Content-Type: application/octet-stream";
    const struct {
        std::string headers;
        std::string name;
    } cases[] = {
        {octets + "; name=\"=?KOI8-R?B?896j1C5jb20=?=\"\r\n", "\u0421\u0447\u0451\u0442.com"},
        {octets + "; name=\"other.bin\"\r\nContent-Disposition: attachment;\r\n filename=\"=?ISO-2022-JP?B?"
                  "GyRCQEE1YT1xGyhCLmNvbQ==?=\"\r\n",
         "\u8acb\u6c42\u66f8.com"},
        {octets + "; name=report.com\r\nContent-Disposition: attachment; filename=\"\"\r\n", "report.com"},
        {octets + "; name*=utf-8''%D0%BE.com\r\n", "\u043e.com"},
        {octets + "\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        Config config{{"AttachScanAction", "C"}};
        Script script;
        script.steps = {ReadAll(), Found("Bad.Virus")};
        CVH_NS_ScanData object;
        const NOTEID id = MimeNote({{c.headers + "\r\n", "VIRUS\r\n"}});
        EXPECT_EQ(Walk(id, config, &script, Walks::Embedded, object), 0);
        access_->Finish(1);
        char szId[16];
        std::snprintf(szId, sizeof szId, "%X", id);
        std::vector<std::string> details;
        for (auto& doc : LogDocuments())
            if (doc["LogNoteID"] == std::vector<std::string>{szId})
                details = testsupport::NativeTexts(doc["LogExceptionDetails"]);
        const std::string label = Text(0x3386) + ":\t";
        const auto named = std::find_if(details.begin(), details.end(),
                                        [&](const std::string& line) { return line.rfind(label, 0) == 0; });
        EXPECT_EQ(named == details.end() ? std::string() : named->substr(label.size()), c.name)
            << ::testing::PrintToString(details);
        EndSession();
    }
}

// The shapes of MIME parts: what the engine is handed (in order), how many parts are left and whether
// the last object ended not scanned.  The engine finds something only where the bytes hold "VIRUS".
TEST_F(MimeTest, EachShapeHandsItsLeavesAndActsOnWhatTheEngineFinds) {
    const std::string plain = "Content-Type: text/plain\r\n\r\n";
    const std::string octets =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string inner = "From: a@example.com\r\nSubject: inner\r\nContent-Type: multipart/mixed; "
                              "boundary=\"m\"\r\n\r\n--m\r\n" +
                              octets + "VIRUS\r\n--m--\r\n";
    const std::string uu = "see below\r\nbegin 644 a.com\r\n#5DE255,\r\n`\r\nend\r\n";
    struct Case {
        const char* what;
        std::vector<Part> parts;
        const char* action;
        std::vector<std::string> reads;
        int left;
        bool notScanned;
    } cases[] = {
        {"plain text without a file",
         {{plain, "hello, begun\r\n"}},
         "C",
         {Mail(plain, "hello, begun\r\n")},
         1,
         false},
        {"a uuencoded block in a text", {{plain, uu + "VIRUS"}}, "C", {Mail(plain, uu + "VIRUS")}, 0, false},
        {"an unnamed attached message goes whole with its headers",
         {{"Content-Type: message/rfc822\r\n\r\n", inner}},
         "C",
         {Mail("Content-Type: message/rfc822\r\n\r\n", inner)},
         0,
         false},
        {"a nested multipart: each leaf on its own, the token in capitals",
         {{"Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n",
           "preamble\r\n--in\r\n" + plain +
               "hello\r\n--in\r\nContent-Type: application/octet-stream\r\n"
               "Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n\r\n=56IRUS\r\n--in--\r\nepilogue\r\n"}},
         "C",
         {Mail(plain, "hello"), Mail("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
                                     "QUOTED-PRINTABLE\r\n\r\n",
                                     "=56IRUS")},
         1,
         false},
        {"two deep, a boundary in capitals as continuations, an attached message inside",
         {{"Content-Type: Multipart/Mixed; BOUNDARY*0=\"o\"; BOUNDARY*1=\"ut\"\r\n\r\n",
           "--out\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\n" + plain +
               "text\r\n--alt\r\nContent-Type: "
               "text/html\r\n\r\n<p>html</p>\r\n--alt--\r\n--out\r\nContent-Type: "
               "message/rfc822\r\n\r\n" +
               inner + "--out--\r\n"}},
         "C",
         {Mail(plain, "text"), Mail("Content-Type: text/html\r\n\r\n", "<p>html</p>"),
          Mail("Content-Type: message/rfc822\r\n\r\n", inner.substr(0, inner.size() - 2))},
         0,
         false},
        {"a finding in a leaf removes the part: the leaves after it are not read",
         {{"Content-Type: multipart/mixed; boundary=b\r\n\r\n",
           "--b\r\n\r\none\r\n--b\r\n\r\nVIRUS\r\n--b\r\n\r\nthree\r\n--b--"}},
         "C",
         {Mail(plain, "one"), Mail(plain, "VIRUS")},
         0,
         false},
        {"stored with its delimiter line and without the blank line",
         {{"\r\n--outer\r\nContent-Type: text/plain\r\n", "x"}},
         "C",
         {Mail(plain, "x")},
         1,
         false},
        {"a part without headers is plain text", {{"", "hello"}}, "C", {Mail(plain, "hello")}, 1, false},
        {"an HTML part, as sent",
         {{"Content-Type: text/html\r\n\r\n", "<b>VIRUS</b>"}},
         "C",
         {Mail("Content-Type: text/html\r\n\r\n", "<b>VIRUS</b>")},
         0,
         false},
        {"an unknown encoding that shows nothing is not scanned",
         {{"Content-Transfer-Encoding: x-secret\r\n\r\n", "qwerty"}},
         "C",
         {Mail("Content-Transfer-Encoding: x-secret\r\n\r\n", "qwerty")},
         1,
         true},
        {"an unknown encoding whose bytes show a finding",
         {{"Content-Transfer-Encoding: X-Secret\r\n\r\n", "VIRUS"}},
         "C",
         {Mail("Content-Transfer-Encoding: X-Secret\r\n\r\n", "VIRUS")},
         0,
         false},
        {"an encoded multipart goes whole and unread",
         {{"Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: base64\r\n\r\n", "LS1i"}},
         "C",
         {Mail("Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: base64\r\n\r\n",
               "LS1i")},
         1,
         true},
        {"a multipart whose delimiter never comes goes whole and unread",
         {{"Content-Type: multipart/mixed; boundary=b\r\n\r\n", "--c\r\n\r\nx\r\n"}},
         "C",
         {Mail("Content-Type: multipart/mixed; boundary=b\r\n\r\n", "--c\r\n\r\nx\r\n")},
         1,
         true},
        {"the body in an attachment is the attachment walk's", {{octets, "a.exe", 0x4}}, "C", {}, 1, false},
        {"log-only keeps the part", {{plain, uu + "VIRUS"}}, "L", {Mail(plain, uu + "VIRUS")}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config{{"AttachScanAction", c.action}};
        Script script;
        script.steps = {ReadAll(), FoundIn("VIRUS", "Bad.Virus")};
        CVH_NS_ScanData object;
        EXPECT_EQ(Walk(MimeNote(c.parts), config, &script, Walks::Embedded, object), c.left);
        EXPECT_EQ(script.reads, c.reads);
        EXPECT_EQ(object.m_dwScanStatus == VH_STATUS_NOT_SCANNED, c.notScanned);
        const bool removed = c.left < static_cast<int>(c.parts.size());
        EXPECT_EQ(Alert(), removed ? AlertLine(0x33BE, "Bad.Virus") : "");
        EndSession();
    }
}

// The headers of an internet mail are RFC 822 texts: one with a uuencoded block ("begin" in any case)
// goes as plain text, the others not at all; the body part goes as it is.
TEST_F(MimeTest, AnRfc822TextGoesOnlyWithAUuencodedBlock) {
    const std::string plain = "Content-Type: text/plain\r\n\r\n";
    Config config{{"AttachScanAction", "C"}};
    Script script;
    script.steps = {ReadAll()};
    CVH_NS_ScanData object;
    NOTEID id = MimeNote({{plain, "hello\r\n"}},
                         {{"Subject", "BEGIN 644 a.com"}, {"Comments", "nothing"}, {"Keywords", "a Begin"}});
    EXPECT_EQ(Walk(id, config, &script, Walks::Embedded, object), 1);
    EXPECT_EQ(script.reads, (std::vector<std::string>{Mail(plain, "BEGIN 644 a.com"), Mail(plain, "a Begin"),
                                                      Mail(plain, "hello\r\n")}));
}

TEST_F(MimeTest, AnInfectedHtmlPartIsDeletedUnlessTheSessionOnlyLogs) {
    for (const char* action : {"C", "L"}) {
        NOTEID id = MimeNote({{"Content-Type: text/plain\r\n", "plain text\r\n"},
                              {"Content-Type: text/html\r\n", "<html><body>X5O</body></html>\r\n"}});
        Config config{{"AttachScanAction", action}};
        Script script;
        script.steps = {ReadAll(), Found("Html.Bad")};
        CVH_NS_ScanData object;
        int left = Walk(id, config, &script, Walks::Html, object);
        EXPECT_EQ(script.read, "<html><body>X5O</body></html>  ") << action << ": the part's text";
        EXPECT_EQ(left, action[0] == 'L' ? 2 : 1) << action;
        EXPECT_EQ(Alert(), action[0] == 'L' ? "" : AlertLine(0x33BD, "Html.Bad")) << action;
        EndSession();
    }
}

// A part whose finding the HTML walk made is not handed again: one finding, even when only logged.
// A part the HTML walk found clean is handed as sent too.
TEST_F(MimeTest, TheWalkOfFilesPassesByWhatTheHtmlWalkFound) {
    const std::string html = "Content-Type: text/html\r\n\r\n";
    for (const char* action : {"C", "L"}) {
        SCOPED_TRACE(action);
        NOTEID id = MimeNote({{html, "<p>VIRUS</p>"}, {html, "<p>fine</p>"}});
        Config config{{"AttachScanAction", action}};
        Script script;
        script.steps = {ReadAll(), FoundIn("VIRUS", "Html.Bad")};
        CVH_NS_ScanData object;
        Walk(id, config, &script, Walks::Both, object);
        EXPECT_EQ(script.reads,
                  (std::vector<std::string>{"<p>VIRUS</p>", "<p>fine</p>", Mail(html, "<p>fine</p>")}));
        EXPECT_EQ(+access_->Stats().dwDetections, 1u);
        EndSession();
    }
}

} // namespace
