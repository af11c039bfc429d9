// The content filter of a note: the uuencode header reader, the content message adapter, the rule
// documents in any and all mode, and whole notes through ScanObject (quarantine, log-only, long names).
#include <cstdlib>
#include <fstream>
#include <cstring>
#include "docscan/CVH_NS_ContentNames.h"
#include "docscan/CVH_NS_ContentRules.h"
#include "notesrt/compound.h"
#include "session_fixture.h"

namespace {

using scantest::Config;
using scantest::ScanSessionTest;

// ---- The uuencode header line -----------------------------------------------------------------------

struct UuCase {
    // Read up to its terminating null, which the test does not count in the length it passes.
    const char* body;
    const char* name; // null: no name
};

class UuencodeHeaderTest : public ::testing::TestWithParam<UuCase> {};

// The name starts with a marker value, so a refused header must also leave the caller's string as
// it was.
TEST_P(UuencodeHeaderTest, ReadsOnlyAWellFormedFirstHeader) {
    const UuCase& c = GetParam();
    std::string name = "untouched";
    BOOL found = VHParseUuencodeName(c.body, static_cast<DWORD>(std::strlen(c.body)), &name);
    EXPECT_EQ(found, c.name != nullptr) << c.body;
    EXPECT_EQ(name, c.name != nullptr ? c.name : "untouched") << c.body;
}

// Accepted are text lines before the header, several spaces between its parts and a space at the
// end of the name, which is kept. Refused are a mode of other than three digits, a tab as
// separator, an empty name and a line without an end. An earlier "begin" that opens no header ends
// the search, so the good line after "we begin now." is not reached. Complete encoded words are
// decoded and the text behind them kept; the incomplete "a=?b" stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, UuencodeHeaderTest,
    ::testing::Values(UuCase{"begin 644 data.zip\r\nM9F]O\r\nend\r\n", "data.zip"},
                      UuCase{"text first\nbegin   644   two words.txt \n", "two words.txt "},
                      UuCase{"begin 0644 data.zip\r\n", nullptr}, UuCase{"begin 64a data.zip\r\n", nullptr},
                      UuCase{"begin 644data.zip\r\n", nullptr}, UuCase{"begin\t644 data.zip\r\n", nullptr},
                      UuCase{"begin 644 data.zip", nullptr}, UuCase{"begin 644\r\n", nullptr},
                      UuCase{"begin 644 \r\n", nullptr}, UuCase{"begin", nullptr}, UuCase{"", nullptr},
                      UuCase{"we begin now.\nbegin 644 data.zip\n", nullptr},
                      UuCase{"begin 644 =?utf-8?Q?r=C3=A9sum=C3=A9?=.doc\n", "r\xc3\xa9sum\xc3\xa9.doc"},
                      UuCase{"begin 644 =?utf-8?B?cmVwb3J0?=.exe\n", "report.exe"},
                      UuCase{"begin 644 a=?b\n", "a=?b"}));

// ---- Notes for the adapter and the rules --------------------------------------------------------------

std::string Raw16(WORD w) {
    // Raw16 and Raw32 copy a number's bytes in the machine's own order, as the record structures
    // lie in memory. Joining such strings puts the fields side by side without padding.
    return std::string(reinterpret_cast<const char*>(&w), 2);
}
std::string Raw32(DWORD d) {
    return std::string(reinterpret_cast<const char*>(&d), 4);
}

// A rich-text record with a word header: signature, length, then the rest (padded to an even length).
std::string Record(WORD signature, const std::string& rest) {
    // The length counts the four header bytes and the rest, but not the padding. A rest of 5 bytes
    // gives length 9 and a record of 10 bytes, so the next record starts at an even offset.
    std::string record = Raw16(signature) + Raw16(static_cast<WORD>(4 + rest.size())) + rest;
    if (record.size() % 2 != 0)
        record += '\0';
    return record;
}
std::string TextRecord(const std::string& text) {
    // Six zero bytes stand between the header and the text. For "end" the length is 4 + 6 + 3 =
    // 13, and one padding byte makes the record 14 bytes long.
    return Record(SIG_CD_TEXT, Raw32(0) + Raw16(0) + text);
}
std::string HotspotRecord(WORD type, const std::string& data) {
    // The data has a length field of its own, so embedded nulls survive and a reader can tell the
    // data from the padding byte.
    return Record(SIG_CD_HOTSPOTBEGIN, Raw16(type) + Raw32(0) + Raw16(static_cast<WORD>(data.size())) + data);
}

std::string MimePart(DWORD flags, const std::string& headers, const std::string& body) {
    // Lays out the structure, the headers and the body in one piece. ByteCount covers headers and
    // body together and HeadersLength marks where the body begins. Both are words, so the two
    // texts together must stay below 65536 bytes. With MIME_PART_BODY_IN_DBOBJECT the tests pass a
    // file name as the body.
    MIME_PART part{};
    part.Version = 2;
    part.Flags = flags | MIME_PART_HAS_HEADERS;
    part.PartType = 2;
    part.HeadersLength = static_cast<WORD>(headers.size());
    part.ByteCount = static_cast<WORD>(headers.size() + body.size());
    return std::string(reinterpret_cast<const char*>(&part), sizeof part) + headers + body;
}

// The empty line at the end closes the headers, so the body starts directly behind it.
const std::string kAttachmentHeaders = "Content-Type: application/x\r\n\r\n";

// A rule document of text items; a list item holds every value given.
using RuleItems = std::vector<std::pair<std::string, std::vector<std::string>>>;
// Holds its configuration by value, and RuleSet stores the address of that member. A RuleDoc must
// therefore stay in place and outlive each rule set built from it.
struct RuleDoc {
    explicit RuleDoc(const RuleItems& items) {
        for (const auto& [name, values] : items) {
            std::vector<CVH_UT_String> texts;
            for (const auto& v : values)
                texts.emplace_back(v.c_str());
            // The pointers are gathered in a second loop, after the last text has been added,
            // because a growing vector moves its elements and would leave earlier pointers
            // dangling.
            std::vector<CVH_UT_String*> pointers;
            for (auto& t : texts)
                pointers.push_back(&t);
            config.AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()), CM_ITEM_TEXT, pointers.data(),
                                              static_cast<WORD>(pointers.size())));
        }
    }
    CVH_CM_Config config;
};

// The content-rule set of the documents, as the session reads it.
std::vector<BYTE> RuleSet(std::vector<RuleDoc*> docs) {
    // The block is a word with the count, followed directly by one configuration pointer per
    // document. With 8-byte pointers, three documents lie at offsets 2, 10 and 18.
    std::vector<BYTE> set(VHContentRuleSetSize(static_cast<WORD>(docs.size())));
    WORD count = static_cast<WORD>(docs.size());
    std::memcpy(set.data(), &count, sizeof count);
    for (size_t i = 0; i < docs.size(); ++i) {
        CVH_CM_Config* config = &docs[i]->config;
        // Copied bytewise because the pointers start behind a two-byte count and so are not
        // aligned for a plain assignment. What is copied is the address, not the configuration.
        std::memcpy(set.data() + sizeof(WORD) + i * sizeof config, &config, sizeof config);
    }
    return set;
}

// Builds notes in the test database and reads them back through the content adapter. Note saves
// one and returns its id, Loaded opens it with its items, and Message wraps the loaded note. The
// note belongs to notes_ and the adapter to message_, so the adapter has to go first.
class ContentTest : public ScanSessionTest {
  protected:
    void SetUp() override {
        // The base set-up comes first because the steps below need what it provides, such as the
        // running instance the databases are created in.
        ScanSessionTest::SetUp();
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/vhxquar.json",
                                               &error),
                  NOERROR)
            << error;
        // A quarantine copy carries the configuration document's items: the document must exist.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_CONFIGDB"),
                                            CVH_UT_String("vhxconf.nsf"));
        ASSERT_EQ(NSFDbCreate("talvex/vhxconf.nsf", 1, FALSE), NOERROR);
        DBHANDLE configDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxconf.nsf", &configDb), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(configDb, &note), NOERROR);
        NSFItemSetText(note, "OD_WhatToScan", "B", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        // Read after the update, since a new note gets its id when it is first saved. Scan later
        // puts this id into the configuration.
        NSFNoteGetInfo(note, _NOTE_ID, &configId_);
        NSFNoteClose(note);
        NSFDbClose(configDb);
    }
    NOTEID configId_ = 0;
    void TearDown() override {
        // The adapter was made from a raw pointer to a note in notes_, so it is destroyed before
        // the base class tears down what it points to.
        message_.reset();
        ScanSessionTest::TearDown();
    }
    struct Raw {
        const char* name;
        WORD type;
        // The value without its leading type word, because the type is passed to NSFItemAppend
        // separately.
        std::string value;
    };
    // A saved note of these text items, raw items and attachments (by name, each a few bytes); its id.
    NOTEID Note(std::vector<std::pair<std::string, std::string>> texts, std::vector<Raw> raws = {},
                std::vector<std::string> files = {}) {
        // Items are added in a fixed order: texts, then files, then raw items in the order given.
        // Several raw items may share a name, which is how a body of more than one part is made.
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        for (const auto& [name, value] : texts)
            NSFItemSetText(note, name.c_str(), value.c_str(), MAXWORD);
        const std::string source = instance_->dataDir() + "/attached.bin";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the attach calls read the file. The same few bytes serve for each attachment;
        // just the names differ.
        std::ofstream(source, std::ios::binary | std::ios::trunc) << "attached bytes";
        for (const std::string& file : files)
            EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), file.c_str(), 0), NOERROR);
        for (const auto& raw : raws)
            EXPECT_EQ(NSFItemAppend(note, 0, raw.name, static_cast<WORD>(std::strlen(raw.name)), raw.type,
                                    raw.value.data(), raw.value.size()),
                      NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    CVH_UT_Note* Loaded(NOTEID id) {
        auto note = std::make_unique<CVH_UT_Note>();
        EXPECT_EQ(note->Open(db_, id, 0), NOERROR);
        EXPECT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        // The vector owns the note through a pointer, so the address returned stays valid when
        // further notes are added. Tests also rely on the newest note being the last one.
        notes_.push_back(std::move(note));
        return notes_.back().get();
    }
    CVH_NS_ContentMsg& Message(NOTEID id) {
        // Replaces the adapter of the previous call, so a reference returned earlier must not be
        // used after this.
        message_ = std::make_unique<CVH_NS_ContentMsg>(Loaded(id));
        return *message_;
    }
    static std::vector<std::string> Names(CVH_NS_ContentMsg& m) {
        std::vector<std::string> names;
        for (int i = 0; i < m.GetAttachmentCount(); ++i)
            names.emplace_back(m.GetAttachmentName(i));
        return names;
    }
    std::unique_ptr<CVH_NS_ContentMsg> message_;
};

TEST_F(ContentTest, TheSubjectIsSubjectOrSUBJECTAndTakesAppendedText) {
    struct {
        const char* item;
        const char* appended; // what AppendToSubject("work") gives
    } cases[] = {
        {"Subject", "Hello work"}, {"SUBJECT", "Hello work"}, {"subject", "work"}, {"Other", "work"}};
    for (const auto& c : cases) {
        CVH_NS_ContentMsg& m = Message(Note({{c.item, "Hello"}}));
        // The expected result also tells whether there was a subject before: plain "work", without
        // a leading space, means that nothing stood in front of it. The spelling "subject"
        // therefore counts as no subject, just like "Other".
        if (std::strcmp(c.appended, "work") == 0)
            EXPECT_EQ(m.GetSubject(), nullptr) << c.item;
        else
            EXPECT_STREQ(m.GetSubject(), "Hello") << c.item;
        m.AppendToSubject(CVH_UT_String("work"));
        EXPECT_STREQ(m.GetSubject(), c.appended) << c.item;
    }
}

TEST_F(ContentTest, NamesComeFromFileHotspotsAttachmentPartsAndUuencodeHeaders) {
    // The length is given with each hotspot string because the data contains nulls: "ATT1234",
    // "report.doc" and a null behind each make 7 + 1 + 10 + 1 = 19 bytes.
    std::string richText = Raw16(TYPE_COMPOSITE) + TextRecord("See the report") +
                           HotspotRecord(VH_HOTSPOT_FILE, std::string("ATT1234\0report.doc\0", 19)) +
                           HotspotRecord(7, std::string("x\0other.doc\0", 12)) + TextRecord("end");
    std::string text = "Content-Type: text/plain\r\n\r\n";
    std::string html = "Content-Type: text/html\r\n\r\n";
    // The composite value loses its two type bytes through substr(2). Of the parts, the object one
    // gives its trimmed name and the first plain-text one its uuencode header.
    NOTEID id =
        Note({{"Subject", "Files"}},
             {{"Body", TYPE_COMPOSITE, richText.substr(2)},
              {"Body", TYPE_MIME_PART, MimePart(MIME_PART_BODY_IN_DBOBJECT, text, "  kept.pdf  ")},
              {"Body", TYPE_MIME_PART, MimePart(0, text, "hi\r\nbegin 644 data.zip\r\nM9F\r\nend\r\n")},
              {"Body", TYPE_MIME_PART, MimePart(0, html, "begin 644 page.zip\r\n")},
              {"Body", TYPE_MIME_PART, MimePart(0, text, "begin 644 last.zip")}});
    CVH_NS_ContentMsg& m = Message(id);
    // Three names remain out of six candidates. The hotspot of type 7, the header inside the HTML
    // part and the header without a line end give none.
    EXPECT_EQ(Names(m), (std::vector<std::string>{"report.doc", "kept.pdf", "data.zip"}));
    EXPECT_EQ(m.GetAttachmentStream(0), nullptr);
}

// A file that neither a hotspot nor a MIME part shows (attached by a program, or left out of the body)
// is named by its file item, so that a name rule sees it; one that either shows is not named twice.
TEST_F(ContentTest, FilesTheBodyDoesNotShowAreNamedByTheirFileItemsOnce) {
    std::string richText = Raw16(TYPE_COMPOSITE) + TextRecord("See the report") +
                           HotspotRecord(VH_HOTSPOT_FILE, std::string("ATT1234\0report.doc\0", 19));
    std::string text = "Content-Type: application/pdf\r\n\r\n";
    // Two of the four files are already shown by the body: "ATT1234" is the first string of the
    // hotspot, and "Kept.PDF" equals the part's name apart from case. The other two follow the
    // body's names in the order they were attached.
    NOTEID id = Note({{"Subject", "Files"}},
                     {{"Body", TYPE_COMPOSITE, richText.substr(2)},
                      {"Body", TYPE_MIME_PART, MimePart(MIME_PART_BODY_IN_DBOBJECT, text, "kept.pdf")}},
                     {"ATT1234", "Kept.PDF", "setup.exe", "notes.txt"});
    CVH_NS_ContentMsg& m = Message(id);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"report.doc", "kept.pdf", "setup.exe", "notes.txt"}));
}

TEST_F(ContentTest, BodiesAreHeldInLowerCase) {
    CVH_NS_ContentMsg& m = Message(Note({{"Subject", "Mixed CASE"}}));
    // An index at or past the count gives null, both before the first body is added and after the
    // last one. Only bodies are lowered; the subject keeps its case.
    EXPECT_EQ(m.GetBody(0), nullptr);
    EXPECT_EQ(m.AddBody(CVH_UT_String("Free OFFER")), 1);
    EXPECT_EQ(m.GetBodyCount(), 1);
    EXPECT_STREQ(m.GetBody(0), "free offer");
    EXPECT_EQ(m.GetBody(1), nullptr);
    EXPECT_STREQ(m.GetSubject(), "Mixed CASE");
}

TEST_F(ContentTest, TheGatheredTextFollowsFieldNamesAndRecords) {
    // No type word is put in front here, so the records go into the item as they are. The empty
    // hotspot at the end must not add an empty body.
    std::string richText = TextRecord("First Run") + TextRecord("second run") +
                           HotspotRecord(VH_HOTSPOT_TEXT, "Popup Text") + HotspotRecord(VH_HOTSPOT_TEXT, "");
    NOTEID id =
        Note({{"Subject", "S"}, {"Subject2", "never"}, {"Categories", "sales"}, {"Notes", "a|b"}},
             {{"Body", TYPE_COMPOSITE, richText},
              {"Body", TYPE_MIME_PART, MimePart(0, "Content-Type: text/html\r\n\r\n", "<b>Html</b>")},
              {"Other", TYPE_MIME_PART, MimePart(0, "Content-Type: text/plain\r\n\r\n", "not a body")}});
    Config config{{"WhatToScan", "B"}};
    CVH_NS_ScanSessionTestAccess& access = Start(config, nullptr, id);
    CVH_NS_ContentMsg& m = Message(id);
    // Message has just put its note at the end of notes_, so back() is the same note the adapter
    // reads. The session gets it for the gathering and is given null again afterwards, so it does
    // not keep the pointer.
    access.SetNote(notes_.back().get());
    access.Gather(m);
    std::vector<std::string> bodies;
    for (int i = 0; i < m.GetBodyCount(); ++i)
        bodies.emplace_back(m.GetBody(i));
    access.SetNote(nullptr);
    // The Body records come first, each as a body of its own, and the Notes text last with its bar
    // turned into a comma. HTML tags are kept. Subject2 and the MIME part named Other add nothing.
    EXPECT_EQ(bodies,
              (std::vector<std::string>{"first run", "second run", "popup text", "<b>html</b>", "a,b"}));
    // Categories does not become a body but is appended to the subject, with a space between the
    // two.
    EXPECT_STREQ(m.GetSubject(), "S sales");
}

// ---- Rule documents ---------------------------------------------------------------------------------

struct RuleCase {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::string>>> rule;
    std::string subject;
    std::string body;
    // Attachment names; the test turns each one into a MIME part of the note.
    std::vector<std::string> names;
    bool finding;
};

// A function, because the table is needed twice: its size sets the range of the parameters, and
// each test takes one row from it by index.
std::vector<RuleCase> RuleCases() {
    using V = std::vector<std::string>;
    // The settings common to all the rows. Description is the text expected as the virus name when
    // a rule finds something.
    auto flags = [](bool body, bool subject, bool attach, bool all) {
        return std::vector<std::pair<std::string, V>>{{"FilterBodyFlag", {body ? "1" : "0"}},
                                                      {"FilterSubjectFlag", {subject ? "1" : "0"}},
                                                      {"FilterAttachmentFlag", {attach ? "1" : "0"}},
                                                      {"AllAnyWord", {all ? "1" : "0"}},
                                                      {"Description", {"Rule X"}}};
    };
    auto with = [&](bool b, bool s, bool a, bool all, std::vector<std::pair<std::string, V>> more) {
        auto items = flags(b, s, a, all);
        items.insert(items.end(), more.begin(), more.end());
        return items;
    };
    // In all mode each phrase must occur in both the body and the subject when both flags are set,
    // blank phrases do not count, and a rule of nothing but blank phrases finds nothing. Name
    // patterns ignore case: "*.exe" finds "A.EXE" but not "a.exe.txt". "exe*" finds "setup.exe1",
    // where text stands before it, but not the bare "exe", which has nothing left for the star. A
    // pattern without wildcards may stand inside the name, as "setup" in "my setup.doc".
    return {
        {"any mode, the phrase in a body",
         with(true, true, false, false, {{"Phrase1", {"nothing", " offer "}}}),
         "hello",
         "the offer",
         {},
         true},
        {"any mode, no phrase anywhere",
         with(true, true, false, false, {{"Phrase1", {"absent"}}}),
         "hello",
         "the offer",
         {},
         false},
        {"all mode, both in body and subject",
         with(true, true, false, true, {{"Phrase1", {"alpha", "beta"}}}),
         "alpha beta",
         "beta alpha",
         {},
         true},
        {"all mode, one missing in the subject",
         with(true, true, false, true, {{"Phrase1", {"alpha", "beta"}}}),
         "alpha",
         "beta alpha",
         {},
         false},
        {"all mode, a blank phrase passed over",
         with(true, false, false, true, {{"Phrase1", {"alpha", "  "}}}),
         "",
         "alpha",
         {},
         true},
        {"all mode, only blank phrases",
         with(true, false, false, true, {{"Phrase1", {"", " "}}}),
         "",
         "alpha",
         {},
         false},
        {"all mode, only the attachment",
         with(false, false, true, true, {{"AttachmentName", {"*.exe"}}}),
         "",
         "",
         {"a.txt", "A.EXE"},
         true},
        {"all mode, phrase and attachment",
         with(true, false, true, true, {{"Phrase1", {"alpha"}}, {"AttachmentName", {"*.exe"}}}),
         "",
         "alpha",
         {"a.exe.txt"},
         false},
        {"no Phrase1 item leaves the attachment search",
         with(true, true, true, false, {{"AttachmentName", {"*.exe"}}}),
         "",
         "",
         {"a.exe"},
         true},
        {"exe* against setup.exe1",
         with(false, false, true, false, {{"AttachmentName", {"exe*"}}}),
         "",
         "",
         {"setup.exe1"},
         true},
        {"exe* against exe",
         with(false, false, true, false, {{"AttachmentName", {"exe*"}}}),
         "",
         "",
         {"exe"},
         false},
        {"*.exe against a name without a dot",
         with(false, false, true, false, {{"AttachmentName", {"*.exe"}}}),
         "",
         "",
         {"exe"},
         false},
        {"a pattern without wildcards is a phrase",
         with(false, false, true, false, {{"AttachmentName", {"setup"}}}),
         "",
         "",
         {"my setup.doc"},
         true},
        {"a blank pattern",
         with(false, false, true, false, {{"AttachmentName", {"  "}}}),
         "",
         "",
         {"a.exe"},
         false},
    };
}

// ContentTest already brings the test base class, so just the parameter interface is added;
// TestWithParam would bring that base in a second time.
class RuleDocumentTest : public ContentTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RuleDocumentTest, FindsAsTheDocumentSays) {
    RuleCase c = RuleCases()[GetParam()];
    // The parameter is a bare index, so the row's description is attached to each failure message.
    SCOPED_TRACE(c.what);
    std::vector<Raw> raws;
    for (const auto& name : c.names)
        raws.push_back(
            {"Body", TYPE_MIME_PART, MimePart(MIME_PART_BODY_IN_DBOBJECT, kAttachmentHeaders, name)});
    Config config{{"WhatToScan", "B"}, {"BannedScanAction", "L"}};
    CVH_NS_ScanSessionTestAccess& access = Start(config, nullptr, Note({{"Subject", c.subject}}, raws));
    CVH_NS_ContentMsg& m = Message(Note({{"Subject", c.subject}}, raws));
    // A row without body text leaves the adapter with no body at all, not with an empty one.
    if (!c.body.empty())
        m.AddBody(CVH_UT_String(c.body.c_str()));
    RuleDoc doc(c.rule);
    CVH_NS_ScanData data(VH_OBJ_CONTENT);
    access.SetNote(notes_.back().get());
    access.RuleSettings(doc.config, m, data);
    access.SetNote(nullptr);
    // The plus sign hands the macro a promoted copy of the counter in place of a reference to the
    // field.
    EXPECT_EQ(+access.Stats().dwContentHits, c.finding ? 1u : 0u);
    if (c.finding) {
        EXPECT_EQ(data.m_dwExceptionKind, VH_EXC_CONTENT);
        EXPECT_EQ(data.m_dwScanStatus, VH_STATUS_REPORTED);
        EXPECT_EQ(std::string(data.m_strVirusName.GetNative()), "Rule X");
    }
}

// The upper bound is the table's size, so a new row is run without a change here.
INSTANTIATE_TEST_SUITE_P(Table, RuleDocumentTest, ::testing::Range<size_t>(0, RuleCases().size()));

TEST_F(ContentTest, TheLanguageModeChoosesWholeWordsOrAnywhere) {
    {
        // The inner block limits the changed LC_ALL to the loop; the call to InitLanguageMode
        // behind it then reads the mode again from the restored environment, so later tests do not
        // run in the last locale's mode.
        scantest::SavedLocaleEnvironment saved;
        for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8"}) {
            setenv("LC_ALL", locale, 1);
            // Must follow setenv, since the mode is taken from the locale environment at this
            // call.
            InitLanguageMode();
            Config config{{"WhatToScan", "B"}, {"BannedScanAction", "L"}};
            CVH_NS_ScanSessionTestAccess& access = Start(config, nullptr);
            CVH_NS_ContentMsg& m = Message(Note({{"Subject", "x"}}));
            m.AddBody(CVH_UT_String("concatenate"));
            RuleDoc doc(RuleItems{{"FilterBodyFlag", {"1"}}, {"Phrase1", {"cat"}}});
            CVH_NS_ScanData data(VH_OBJ_CONTENT);
            access.RuleSettings(doc.config, m, data);
            // "cat" stands inside "concatenate" but not as a word of its own, so there is no hit
            // in the mode that wants whole words and one hit in the others.
            EXPECT_EQ(+access.Stats().dwContentHits, GetLanguageMode() == VH_LANGUAGE_OTHER ? 0u : 1u)
                << locale;
            CVH_NS_ScanSession::DeleteScanSession(session_);
            session_ = nullptr;
        }
    }
    InitLanguageMode();
}

TEST_F(ContentTest, TheWildcardMatchLeavesTheLastNameExaminedAndCutsLongOnes) {
    std::string longName = std::string(600, 'n') + ".exe";
    CVH_NS_ContentMsg& m = Message(Note(
        {}, {{"Body", TYPE_MIME_PART, MimePart(MIME_PART_BODY_IN_DBOBJECT, kAttachmentHeaders, "first.doc")},
             {"Body", TYPE_MIME_PART, MimePart(MIME_PART_BODY_IN_DBOBJECT, kAttachmentHeaders, longName)}}));
    Config config{{"WhatToScan", "B"}};
    CVH_NS_ScanSessionTestAccess& access = Start(config, nullptr);
    // One byte more than the buffer size, filled with '#': the last byte must still be '#' after
    // the match, which shows that the long name was not written past the buffer.
    char name[CRULE_NAME_BUFFER + 1];
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(access.MatchWild(m, "*.exe", name), 1);
    // The match is made on all 604 characters, since the extension lies behind the cut, while the
    // buffer receives the shortened name.
    EXPECT_EQ(std::string(name), longName.substr(0, CRULE_NAME_MAX));
    EXPECT_EQ(name[CRULE_NAME_BUFFER], '#');
    EXPECT_EQ(access.MatchWild(m, "*.zip", name), 0);
    // A search without a match does not clear the buffer: it holds the name examined last, again
    // cut. Callers must go by the return value.
    EXPECT_EQ(std::string(name), longName.substr(0, CRULE_NAME_MAX));
}

// ---- Whole notes through ScanObject ------------------------------------------------------------------

class ContentScanTest : public ContentTest {
  protected:
    // Scans the note with the rule documents; the session stays for the test to read.
    void Scan(Config& config, std::vector<RuleDoc*> docs, NOTEID id) {
        rules_ = RuleSet(docs);
        // Set before the session starts, because a quarantine copy takes items from the
        // configuration document with this id.
        config.config.SetNoteID(configId_);
        Start(config, nullptr, id, 1);
        // No documents means a null pointer, not a block with the count 0. The session gets the
        // address of the block, not the vector.
        session_->SetAVConfig(config.config, docs.empty() ? nullptr : reinterpret_cast<WORD*>(rules_.data()),
                              nullptr);
        session_->ScanObject();
    }
    bool Exists(NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db_, id, 0, &note) != NOERROR)
            return false;
        NSFNoteClose(note);
        return true;
    }
    // Quarantine documents (not their copies): each one's exception kinds and names.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> QuarantineDocuments() {
        std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> docs;
        DBHANDLE quarantine = NULLHANDLE;
        // A database that cannot be opened counts as having no documents.
        if (NSFDbOpen("talvex/vhxquar.nsf", &quarantine) != NOERROR)
            return docs;
        std::vector<NOTEID> ids;
        // The search just collects the ids, and the notes are opened after it has ended. The
        // lambda captures nothing, as a plain function pointer is wanted, and reaches the vector
        // through the context argument.
        NSFSearch(
            quarantine, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        for (NOTEID id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteOpen(quarantine, id, 0, &note);
            // This item tells the quarantine documents from the note copies kept in the same
            // database.
            if (NSFItemIsPresent(note, "QN_TypeOfException", 0)) {
                auto list = [note](const char* item) {
                    std::vector<std::string> values;
                    for (WORD i = 0; i < NSFItemGetTextListEntries(note, item); ++i) {
                        char text[512] = {};
                        WORD length = NSFItemGetTextListEntry(note, item, i, text, sizeof text - 1);
                        values.emplace_back(text, length);
                    }
                    return values;
                };
                docs.emplace_back(list("QN_TypeOfException"), list("QN_VirusName"));
            }
            NSFNoteClose(note);
        }
        NSFDbClose(quarantine);
        return docs;
    }
    // A member, so that the block the session was pointed to lives on after Scan returns, while
    // the test still reads the session.
    std::vector<BYTE> rules_;
};

TEST_F(ContentScanTest, TwoMatchingDocumentsQuarantineAndDeleteTheNoteOnce) {
    std::string richText = TextRecord("Get your FREE offer now");
    NOTEID id = Note({{"Form", "Memo"}, {"Subject", "Hello"}}, {{"Body", TYPE_COMPOSITE, richText}});
    RuleDoc first(
        RuleItems{{"FilterBodyFlag", {"1"}}, {"Phrase1", {"free offer"}}, {"Description", {"Offers"}}});
    RuleDoc second(
        RuleItems{{"FilterSubjectFlag", {"1"}}, {"Phrase1", {"hello"}}, {"Description", {"Greetings"}}});
    // Stands between the two matching rules in the call below, so a rule without a finding must
    // not stop the ones after it.
    RuleDoc none(RuleItems{{"FilterBodyFlag", {"1"}}, {"Phrase1", {"absent"}}, {"Description", {"None"}}});
    Config config{{"WhatToScan", "B"}, {"AttachScanAction", "L"}};
    Scan(config, {&first, &none, &second}, id);
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(+access_->Stats().dwContentHits, 2u);
    auto quarantine = QuarantineDocuments();
    // Two hits still give one quarantine document: the shared kind is entered once, the names once
    // per rule and in the order of the rules.
    ASSERT_EQ(quarantine.size(), 1u);
    EXPECT_EQ(quarantine[0].first, std::vector<std::string>{"4"}); // one entry per kind
    ASSERT_EQ(quarantine[0].second.size(), 2u);
    // A result of 0 from rfind with start position 0 means that the text begins with this prefix;
    // what follows the bracket is left open.
    EXPECT_EQ(quarantine[0].second[0].rfind("Offers (", 0), 0u) << quarantine[0].second[0];
    EXPECT_EQ(quarantine[0].second[1].rfind("Greetings (", 0), 0u) << quarantine[0].second[1];
    auto logs = LogDocuments();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["LogExceptionType"], std::vector<std::string>{"4"});
    std::string details;
    for (const auto& line : logs[0]["LogExceptionDetails"])
        details += line + "\n";
    EXPECT_NE(details.find("Offers"), std::string::npos) << details;
    EXPECT_NE(details.find("Greetings"), std::string::npos) << details;
    EXPECT_FALSE(logs[0]["LogQuarantineID"].empty());
}

TEST_F(ContentScanTest, ALogOnlyRuleLogsStatusSixAndLetsTheNotePass) {
    NOTEID id =
        Note({{"Form", "Memo"}, {"Subject", "Hello"}}, {{"Body", TYPE_COMPOSITE, TextRecord("free offer")}});
    RuleDoc rule(
        RuleItems{{"FilterBodyFlag", {"1"}}, {"Phrase1", {"free offer"}}, {"Description", {"Offers"}}});
    // With the action "L" the finding is counted and logged under the same kind, but the note
    // stays and no quarantine document is made.
    Config config{{"WhatToScan", "B"}, {"BannedScanAction", "L"}};
    Scan(config, {&rule}, id);
    EXPECT_TRUE(Exists(id));
    EXPECT_EQ(+access_->Stats().dwContentHits, 1u);
    EXPECT_TRUE(QuarantineDocuments().empty());
    auto logs = LogDocuments();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["LogExceptionType"], std::vector<std::string>{"4"});
    std::string details;
    for (const auto& line : logs[0]["LogExceptionDetails"])
        details += line + "\n";
    EXPECT_NE(details.find("Offers"), std::string::npos) << details;
}

TEST_F(ContentScanTest, ACategoriesFieldFeedsASubjectRuleOfADocument) {
    NOTEID id = Note({{"Form", "Memo"}, {"Subject", "Quarterly"}, {"Categories", "Sales"}});
    // The subject itself is "Quarterly", so the phrase can come only from Categories, which the
    // gathering appends to it: "Quarterly Sales". The phrase matches in spite of its case.
    RuleDoc rule(RuleItems{{"FilterSubjectFlag", {"1"}}, {"Phrase1", {"sales"}}, {"Description", {"Sales"}}});
    Config config{{"WhatToScan", "B"}, {"BannedScanAction", "L"}};
    Scan(config, {&rule}, id);
    EXPECT_EQ(+access_->Stats().dwContentHits, 1u);
}

TEST_F(ContentScanTest, WithoutRuleDocumentsTheContentScanEnds) {
    NOTEID id = Note({{"Form", "Memo"}, {"Subject", "free offer"}});
    Config config{{"WhatToScan", "B"}};
    // The empty list reaches the session as a null pointer. Afterwards the content flag must be
    // off, and the note stays although its subject holds a likely phrase.
    Scan(config, {}, id);
    EXPECT_EQ(+access_->Stats().dwContentHits, 0u);
    EXPECT_EQ(access_->ScanContentFlag(), 0u);
    EXPECT_TRUE(Exists(id));
}

TEST_F(ContentScanTest, AVeryLongAttachmentNameIsMatchedWholeAndLoggedCut) {
    // 600 characters, with ".exe" starting at offset 596. A match on the shortened name would miss
    // the extension, so the hit shows that the whole name was compared.
    std::string longName = std::string(596, 'x') + ".exe";
    NOTEID id =
        Note({{"Form", "Memo"}, {"Subject", "Files"}},
             {{"Body", TYPE_MIME_PART, MimePart(MIME_PART_BODY_IN_DBOBJECT, kAttachmentHeaders, longName)}});
    RuleDoc rule(RuleItems{
        {"FilterAttachmentFlag", {"1"}}, {"AttachmentName", {"*.exe"}}, {"Description", {"Programs"}}});
    Config config{{"WhatToScan", "B"}, {"BannedScanAction", "L"}};
    Scan(config, {&rule}, id);
    EXPECT_EQ(+access_->Stats().dwContentHits, 1u);
    auto logs = LogDocuments();
    ASSERT_EQ(logs.size(), 1u);
    std::string details;
    for (const auto& line : logs[0]["LogExceptionDetails"])
        details += line + "\n";
    EXPECT_NE(details.find(longName.substr(0, CRULE_NAME_MAX)), std::string::npos);
    // The pair of checks fixes the cut exactly: CRULE_NAME_MAX characters are in the log, one more
    // is not. As the entries are joined with line breaks, the first check also needs the shortened
    // name to stand unbroken in one entry.
    EXPECT_EQ(details.find(longName.substr(0, CRULE_NAME_MAX + 1)), std::string::npos);
}

} // namespace
