// The import through the library's entry point: the round trip from an exported instance into a
// fresh design, a second import, all servers, the bad files that change nothing, and the references
// of the on-access and on-demand documents to the content rules.
#include "settings_fixture.h"

#include "settingsxfer/Source/CIniFile.h"
#include "settingsxfer/Source/CVH_EI_ExportImport.h"

#include "notesrt/extmgr.h"
#include "notesrt/nif.h"
#include "notesrt/notesrt.h"
#include "notesrt/nsferr.h"
#include "notesrt/nstatus.h"

#include <algorithm>
#include <map>
#include <set>
#include <regex>
#include <vector>

namespace {

using namespace settingstest;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

constexpr const char* kFresh = "b/vhx53_config.nsf";
// Both rules are looked up by UNID after an import, so imported content rules are expected to keep
// the UNID they had in the exported instance.
constexpr const char* kRuleX = "5E77E0020000000100000000000000C1";
constexpr const char* kRuleZ = "5E77E0020000000100000000000000C2";

// One document as the store holds it.
struct Document {
    NOTEID id = 0;
    std::string unid;
    TIMEDATE modified{};
    // The type word is split off from the value, so two items are equal only when both the type
    // and the remaining bytes agree.
    std::map<std::string, std::pair<WORD, std::string>> items; // name: type, value bytes
    // A missing item and an item of another type, such as a text list, both read as "".
    // Comparisons by Text therefore treat absent on both sides as equal.
    std::string Text(const std::string& item) const {
        auto it = items.find(item);
        return it == items.end() || it->second.first != TYPE_TEXT ? "" : it->second.second;
    }
};

// Reads a whole database back through the runtime, independently of the library under test. The
// result follows the scan order of the ID table, which is ascending by note id, and some tests
// rely on that order.
std::vector<Document> Documents(const char* path) {
    std::vector<Document> docs;
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen(path, &db), NOERROR) << path;
    // A wildcard as the "since" time selects notes of any age, so the table covers every document
    // and not just recent ones.
    TIMEDATE wildcard;
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    DHANDLE table = NULLHANDLE;
    if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &table) != NOERROR) {
        NSFDbClose(db);
        return docs; // none
    }
    NOTEID id = 0;
    for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) {
        // The table also lists notes deleted since the given time, marked with this bit. They
        // cannot be opened as documents.
        if (id & RRV_DELETED) {
            continue;
        }
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) {
            // The failure is recorded but the scan goes on, so a single unreadable note does not
            // hide the rest.
            ADD_FAILURE() << "note " << id;
            continue;
        }
        Document doc;
        doc.id = id;
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        // The UNID is the File and Note part of the originator id. The sequence number and its
        // time are left out, as they change with each save.
        CVH_EI_ExportImport::UnidToText(UNID{oid.File, oid.Note}, &doc.unid);
        NSFNoteGetInfo(note, _NOTE_MODIFIED, &doc.modified);
        // The callback has to convert to a plain C function pointer, so the lambda captures
        // nothing and reaches doc through the context argument.
        NSFItemScan(
            note,
            [](WORD, WORD, char* name, WORD nameLength, void* value, DWORD length, void* context) -> STATUS {
                // The value starts with its type word and length includes that word. For the text
                // "Srv1" length is 6, and 4 bytes are kept.
                WORD type;
                memcpy(&type, value, sizeof type);
                std::string bytes(static_cast<char*>(value) + 2, length - 2);
                static_cast<Document*>(context)->items[std::string(name, nameLength)] = {type, bytes};
                return NOERROR;
            },
            &doc);
        NSFNoteClose(note);
        docs.push_back(std::move(doc));
    }
    // The caller owns the table that NSFDbGetModifiedNoteTable hands out, so it is freed here.
    IDDestroyTable(table);
    NSFDbClose(db);
    return docs;
}

// Keeps the order of the input, so the result is still in note id order.
std::vector<Document> OfForm(const std::vector<Document>& docs, const std::string& form) {
    std::vector<Document> out;
    for (const Document& d : docs) {
        if (d.Text("Form") == form) {
            out.push_back(d);
        }
    }
    return out;
}

// A text list item's entries.
std::vector<std::string> Entries(const std::pair<WORD, std::string>& item) {
    std::vector<std::string> out;
    // Any other type gives no entries, so a reference item written with the wrong type shows up as
    // an empty list.
    if (item.first != TYPE_TEXT_LIST) {
        return out;
    }
    WORD count;
    memcpy(&count, item.second.data(), 2);
    // The layout is a count word, one length word per entry, then the texts with nothing between
    // them. For "ab" and "c" the texts start at 2 + 2 * 2 = 6, so "ab" lies at 6 and "c" at 8.
    size_t at = 2 + 2 * count;
    for (WORD i = 0; i < count; ++i) {
        WORD length;
        memcpy(&length, item.second.data() + 2 + 2 * i, 2);
        out.push_back(item.second.substr(at, length));
        at += length;
    }
    return out;
}

// Every test starts from instance A, already exported for Srv1 into settings.ini. A test then
// creates instance B with FreshDesign, imports through Run and inspects B with Documents, so
// FreshDesign has to come before Run.
class Import : public SettingsInstance {
  protected:
    // Does not call the base SetUp: it makes its own temporary instance and fills it from
    // settingsimport.json.
    void SetUp() override {
        instance_ = std::make_unique<testsupport::TempInstance>();
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(kFixtureDir + "/settingsimport.json", &error), NOERROR)
            << error;
        // Kept as text so that FreshDesign can splice notes into it and a test can edit the design
        // before it is written.
        design_ = ReadWholeFile(kFixtureDir + "/settingsdesign.json");
        ASSERT_FALSE(design_.empty());
        ASSERT_TRUE(lib_.Loaded());
        file_ = DataPath("settings.ini");
        ASSERT_EQ(lib_.Export(kDatabase, nullptr, file_.c_str(), "Vorholt for Lotus Domino", "5.3.0", "Srv1",
                              1, DataPath("export.log").c_str(), 0, 1, 1),
                  0);
    }
    // The defaults import for the single server Srv1. All-servers runs pass a null target with
    // allServers set to 1.
    int Run(const std::string& file, const char* database = kFresh, const char* target = "Srv1",
            int allServers = 0, int allDocuments = 1) {
        return lib_.Import(database, nullptr, file.c_str(), allServers, target, allDocuments,
                           DataPath("import.log").c_str(), 0, 1, 1);
    }
    // The design of a fresh instance, with further notes in JSON when given.
    void FreshDesign(const std::string& path, const std::string& moreNotes = "") {
        std::string json = design_;
        if (!moreNotes.empty()) {
            size_t at = json.find("\"notes\": [");
            // A failed ASSERT leaves only this helper, not the test that called it.
            ASSERT_NE(at, std::string::npos);
            // The search text is 10 characters long, so at + 10 is just behind the opening
            // bracket. The added comma relies on the design having at least one note of its own
            // after that point.
            json.insert(at + 10, moreNotes + ",");
        }
        WriteFixture(json, path);
    }
    std::string design_;
    std::string file_;
    Library lib_;
};

TEST_F(Import, RoundTripGivesEveryDocumentItsCounterpartWithTheSameItems) {
    FreshDesign(kFresh);
    ASSERT_EQ(Run(file_), 0) << ReadWholeFile(DataPath("import.log"));
    std::vector<Document> a = Documents(kDatabase), b = Documents(kFresh);
    // What the export keeps of A with target Srv1: every document but Srv2's server settings.
    std::vector<std::string> forms;
    for (const Document& d : b) {
        forms.push_back(d.Text("Form"));
    }
    // Sorted because only the set of forms matters here. The expected list is in byte order, where
    // "(" comes before the letters.
    std::sort(forms.begin(), forms.end());
    EXPECT_EQ(forms,
              (std::vector<std::string>{"(AUConfig)", "ContentRules", "ContentRules", "EMailAlertConfig",
                                        "OASConfig", "OASConfig", "ODSConfig", "Rule", "Rule", "Rule",
                                        "ScanProfile", "ServerDoc", "VHXConfig"}));
    // Item by item: same name, type and value, but for what the rules leave out by design.
    const std::set<std::string> leftOut = {"OA_BanContentList", "OD_BanContentList", "SS_Picture"};
    for (const Document& source : a) {
        std::string form = source.Text("Form");
        if (form == "VHXConfig" && source.Text("SS_ServerName") == "Srv2") {
            continue;
        }
        const Document* target = nullptr;
        for (const Document& d : b) {
            // A counterpart is found by form plus four key items. A key that a form does not use
            // reads as "" on both sides and does not disturb the match, while documents sharing a
            // form are told apart by the key they do have.
            bool same = d.Text("Form") == form;
            for (const char* key : {"ConfigName", "CR_Description", "OA_DefaultDocFlag", "RU_Name"}) {
                same = same && d.Text(key) == source.Text(key);
            }
            // The loop does not stop at a match, so the last matching document is the one
            // compared.
            target = same ? &d : target;
        }
        ASSERT_NE(target, nullptr) << form << " " << source.unid;
        for (const auto& [name, value] : source.items) {
            // rfind with position 0 tests for a leading "$". Such items, and those in leftOut, are
            // not compared by value.
            if (leftOut.count(name) != 0 || name.rfind("$", 0) == 0) {
                // Only SS_Picture is required to be absent from B. The two content lists do exist
                // there and are checked against the rules further down.
                EXPECT_EQ(name == "SS_Picture" ? target->items.count(name) : 0u, 0u) << name;
                continue;
            }
            auto found = target->items.find(name);
            ASSERT_NE(found, target->items.end()) << form << " " << name;
            // The UNID lists only have to exist at this point, since their entries are checked
            // against B's own rule documents below.
            if (name != "OA_BanContentListUNID" && name != "OD_BanContentListUNID") {
                EXPECT_EQ(found->second.first, value.first) << form << " " << name;
                EXPECT_EQ(found->second.second, value.second) << form << " " << name;
            }
        }
    }
    // The references name B's rule documents, both lists.
    std::map<std::string, NOTEID> rules;
    for (const Document& rule : OfForm(b, "ContentRules")) {
        rules[rule.unid] = rule.id;
    }
    for (const Document& d : b) {
        for (const char* prefix : {"OA_", "OD_"}) {
            auto unids = d.items.find(std::string(prefix) + "BanContentListUNID");
            if (unids == d.items.end()) {
                continue;
            }
            std::vector<std::string> ids;
            for (const std::string& unid : Entries(unids->second)) {
                // Besides checking the reference, this keeps rules[unid] below from silently
                // adding an entry with note id 0.
                ASSERT_EQ(rules.count(unid), 1u) << unid;
                char hex[16];
                // A reference is the note id in lower case hex without prefix or padding, so note
                // 0x90A is written as "90a".
                snprintf(hex, sizeof hex, "%x", rules[unid]);
                ids.push_back(hex);
            }
            // Without this, two empty lists would compare as equal and pass.
            EXPECT_FALSE(ids.empty());
            // The note id list must run parallel to the UNID list, entry by entry, so the order
            // counts as well.
            EXPECT_EQ(Entries(d.items.at(std::string(prefix) + "BanContentList")), ids) << d.Text("Form");
        }
    }
    // A second import changes no item and adds no document.
    ASSERT_EQ(Run(file_), 0);
    std::vector<Document> again = Documents(kFresh);
    ASSERT_EQ(again.size(), b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(again[i].id, b[i].id);
        // Ids and item bytes are compared, but not the modified time, so saving a document again
        // with the same content is allowed.
        EXPECT_EQ(again[i].items, b[i].items) << b[i].Text("Form");
    }
}

// One damaged settings file: from is a regular expression, and to is its replacement, which may
// refer to captured text such as $1.
struct BadFile {
    const char* name;
    const char* from; // replaced in the exported file ("" for no file at all)
    const char* to;
    STATUS status;
    bool hasText; // the runtime's text, else -2
};

class ImportBadFiles : public Import, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ImportBadFiles, ReturnTheirStatusAndChangeNothing) {
    const BadFile& c = GetParam();
    FreshDesign(kFresh);
    std::string bad = DataPath("bad.ini");
    // With an empty from, bad.ini is never written and the import is given a path where no file
    // exists.
    if (c.from[0] != 0) {
        std::string text = ReadWholeFile(file_);
        std::regex pattern(c.from);
        // Without a match the replacement would return the file unchanged, and the import would
        // succeed for a reason that has nothing to do with the case.
        ASSERT_TRUE(std::regex_search(text, pattern)) << c.from;
        ASSERT_TRUE(WriteWholeFile(
            bad, std::regex_replace(text, pattern, c.to, std::regex_constants::format_first_only)));
    }
    // Imported once, so that a part written before the failure would show in the times.
    ASSERT_EQ(Run(file_), 0);
    // Taken after the good import, so the documents already exist and a rewrite by the bad run
    // would move a modified time even if the items stayed the same.
    std::vector<Document> before = Documents(kFresh);
    ASSERT_FALSE(before.empty());
    // The cases whose fault lies in a single value matter most here: values have to be converted
    // before the first document is saved, or earlier sections would already be written.
    EXPECT_EQ(Run(bad), c.status);
    std::vector<Document> after = Documents(kFresh);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        // TIMEDATE is a plain C structure without a comparison operator, hence the comparison by
        // bytes.
        EXPECT_EQ(memcmp(&after[i].modified, &before[i].modified, sizeof(TIMEDATE)), 0);
    }
    char text[512];
    int length = lib_.ErrorStr(text, sizeof text);
    if (c.hasText) {
        char runtime[512] = {};
        OSLoadString(NULLHANDLE, c.status, runtime, sizeof runtime);
        // A negative length would turn into a huge size in the string constructor, so it is raised
        // to 0 and the comparison fails normally.
        EXPECT_EQ(std::string(text, std::max(length, 0)), runtime);
    } else {
        EXPECT_EQ(length, -2);
    }
}

// SectionMissing turns "Section Key=A|B|" into "Section Key=A|Gone_...|B|", a listed section that
// the file does not have. The patterns stop at \r because lines end in \r\n. The name of each case
// becomes part of the test name and must stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportBadFiles,
    ::testing::Values(BadFile{"NoFile", "", "", 0x3309, false},
                      BadFile{"SectionMissing", "Section Key=([^|\r]*)\\|",
                              "Section Key=$1|Gone_00000000000000000000000000000000|", 0x3307, false},
                      BadFile{"Version0005", "File Version=0004", "File Version=0005", 0x330c, false},
                      BadFile{"NoProductName", "Product Name=[^\r]*\r\n", "", 0x330b, false},
                      BadFile{"TimeDoesNotConvert", "AU_StartTime=[^\r]*", "AU_StartTime=13/45/27 99:00:00",
                              ERR_TIME_CONV, true},
                      BadFile{"NumberDoesNotConvert", "SS_MaxNoODThreads=4", "SS_MaxNoODThreads=four", 0x330d,
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Import, ABadValueIsNamedWithItsSectionAndKey) {
    FreshDesign(kFresh);
    std::string text = ReadWholeFile(file_);
    std::string bad = DataPath("bad.ini");
    // Replaces every AU_StartTime, not just the first, so the section named in the log does not
    // depend on which one is read first.
    ASSERT_TRUE(WriteWholeFile(
        bad, std::regex_replace(text, std::regex("AU_StartTime=[^\r]*"), "AU_StartTime=soon")));
    EXPECT_EQ(Run(bad), ERR_TIME_CONV);
    std::string log = ReadWholeFile(DataPath("import.log"));
    // The section is named by form and source UNID, which lets a reader find the faulty document
    // in the file.
    EXPECT_NE(
        log.find("Value of key AU_StartTime in section (AUConfig)_5E77E0020000000100000000000000A3 does not "
                 "convert"),
        std::string::npos)
        << log;
}

TEST_F(Import, AllServersGivesEachServerItsOwnServerDocumentsInListOrder) {
    // The settings notes are added as Gamma, Alpha, Beta. The expected order Alpha, Beta, Gamma
    // can therefore not come from the order of the notes.
    FreshDesign(
        kFresh,
        R"({"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "Gamma"}]},
        {"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "Alpha"}]},
        {"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "Beta"}]})");
    // A null target is accepted here because allServers is 1. With allServers 0 the same null is
    // refused with 0x3300.
    ASSERT_EQ(Run(file_, kFresh, nullptr, 1), 0) << ReadWholeFile(DataPath("import.log"));
    std::vector<Document> b = Documents(kFresh);
    std::vector<Document> settings = OfForm(b, "VHXConfig");
    ASSERT_EQ(settings.size(), 3u) << "each server's own settings document is updated, none added";
    for (const Document& d : settings) {
        // The added notes lack this item, so finding it as a number shows that the file's settings
        // reached each server's document. A missing item makes at() throw and fails the test.
        EXPECT_EQ(d.items.at("SS_MaxNoODThreads").first, TYPE_NUMBER) << d.Text("SS_ServerName");
    }
    std::vector<Document> alerts = OfForm(b, "EMailAlertConfig");
    ASSERT_EQ(alerts.size(), 3u);
    std::vector<std::string> order;
    for (const Document& d : alerts) {
        order.push_back(d.Text("EA_ServerName")); // in note id order: the order they were made in
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(OfForm(b, "ScanProfile").size(), 1u) << "a document without a match key is made once";
    EXPECT_EQ(OfForm(b, "ContentRules").size(), 2u);
    EXPECT_EQ(OfForm(b, "ODSConfig").size(), 1u);
}

TEST_F(Import, ReferencesToRulesAlreadyThereSurviveAndImportedOnesAreMapped) {
    // B holds rule Z already; the file carries X only.
    FreshDesign(
        kFresh,
        std::string(R"({"unid": ")") + kRuleZ +
            R"(", "items": [{"name": "Form", "text": "ContentRules"}, {"name": "CR_Description", "text": "Block vbs"}]})");
    std::string text = ReadWholeFile(file_);
    std::string onlyX = DataPath("onlyx.ini");
    // Takes Z out of the list of section keys, so the import does not process that rule even
    // though other documents still refer to it.
    ASSERT_TRUE(WriteWholeFile(
        onlyX, std::regex_replace(text, std::regex("\\|ContentRules_" + std::string(kRuleZ)), "")));
    ASSERT_EQ(Run(onlyX), 0) << ReadWholeFile(DataPath("import.log"));
    std::vector<Document> b = Documents(kFresh);
    std::map<std::string, NOTEID> rules;
    for (const Document& rule : OfForm(b, "ContentRules")) {
        rules[rule.unid] = rule.id;
    }
    // X comes from the file and Z was there before. A third document would mean that Z had been
    // duplicated.
    ASSERT_EQ(rules.size(), 2u);
    for (const Document& d : OfForm(b, "OASConfig")) {
        if (d.Text("OA_DefaultDocFlag") != "1") {
            continue;
        }
        // Both references stay in the file's order, although only X was imported in this run.
        EXPECT_EQ(Entries(d.items.at("OA_BanContentListUNID")), (std::vector<std::string>{kRuleX, kRuleZ}));
        char x[16], z[16];
        // Note ids are local to a database, so the expected ids are taken from B. Those from A
        // would point at other notes.
        snprintf(x, sizeof x, "%x", rules[kRuleX]);
        snprintf(z, sizeof z, "%x", rules[kRuleZ]);
        EXPECT_EQ(Entries(d.items.at("OA_BanContentList")), (std::vector<std::string>{x, z}));
    }
}

TEST_F(Import, WithoutAMailboxViewEveryServerIsImportedAndTheFailureReturned) {
    // Excluding braces keeps the match within one flat JSON object, so neighbouring notes survive.
    // The object's trailing comma goes with it to keep the JSON valid.
    std::string design = std::regex_replace(design_, std::regex("\\{[^{}]*\"\\(Mailbox\\)\"[^{}]*\\},"), "");
    ASSERT_EQ(design.find("(Mailbox)"), std::string::npos);
    // FreshDesign writes from design_, so the edited text has to be in place before it is called.
    design_ = design;
    FreshDesign(
        kFresh,
        R"({"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "Alpha"}]},
        {"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "Beta"}]})");
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(kFresh, &db), NOERROR);
    NOTEID view = 0;
    // The expected status is taken from the runtime by doing the same lookup in the same database,
    // which avoids a fixed number in the test.
    const STATUS notFound = NIFFindDesignNote(db, "(Mailbox)", NOTE_CLASS_VIEW, &view);
    NSFDbClose(db);
    // Were the view still found, the next check would merely expect a successful import.
    ASSERT_NE(notFound, NOERROR);
    EXPECT_EQ(Run(file_, kFresh, nullptr, 1), notFound);
    std::vector<std::string> servers;
    for (const Document& d : OfForm(Documents(kFresh), "EMailAlertConfig")) {
        servers.push_back(d.Text("EA_ServerName"));
    }
    EXPECT_EQ(servers, (std::vector<std::string>{"Alpha", "Beta"})) << "the run after the failed one goes on";
}

// Refuses the third save of the run, as a full or read-only database would.
int g_saves = 0;
// An extension manager hook: any status but ERR_EM_CONTINUE from a before hook stops the save and
// becomes its result. Only the third save is refused, so a run that carried on would save later
// documents and be caught by the count.
STATUS RefuseThirdSave(EMRECORD* record) {
    if (record->EId == EM_NSFNOTEUPDATE && ++g_saves == 3) {
        return ERR_CONFLICT;
    }
    return ERR_EM_CONTINUE;
}

TEST_F(Import, ARefusedSaveEndsTheRunWithItsStatus) {
    FreshDesign(kFresh);
    RECURSION_ID recursion = 0;
    HEMREGISTRATION registration = NULLHANDLE;
    ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
    // Registered after FreshDesign so that the notes of the design are not counted as saves of the
    // run.
    ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, RefuseThirdSave, recursion, &registration),
              NOERROR);
    g_saves = 0;
    int status = Run(file_);
    // Removed before the checks so that no later save in this process meets the hook.
    EMDeregister(registration);
    EXPECT_EQ(status, ERR_CONFLICT);
    // Saves one and two succeed and the third is refused, which leaves two documents. There is no
    // rollback of what was saved before the failure.
    EXPECT_EQ(Documents(kFresh).size(), 2u) << "the documents saved before it stay, none after it";
    EXPECT_NE(ReadWholeFile(DataPath("import.log")).find("Run ended at section"), std::string::npos);
}

TEST_F(Import, NullArgumentsAndNoTargetAreRefused) {
    FreshDesign(kFresh);
    const std::string log = DataPath("import.log");
    // Each call leaves out one required argument and is otherwise complete, so the status can be
    // put down to that argument. The second argument is null in the successful runs too and is
    // therefore optional.
    EXPECT_EQ(lib_.Import(nullptr, nullptr, file_.c_str(), 0, "Srv1", 1, log.c_str(), 0, 1, 1), 0x3300);
    EXPECT_EQ(lib_.Import(kFresh, nullptr, nullptr, 0, "Srv1", 1, log.c_str(), 0, 1, 1), 0x3300);
    EXPECT_EQ(lib_.Import(kFresh, nullptr, file_.c_str(), 0, "Srv1", 1, nullptr, 0, 1, 1), 0x3300);
    EXPECT_EQ(lib_.Import(kFresh, nullptr, file_.c_str(), 0, nullptr, 1, log.c_str(), 0, 1, 1), 0x3300);
    EXPECT_EQ(Run(file_, kFresh, ""), 0x3300) << "no server documents without a server";
    // The refusals must come before any write.
    EXPECT_TRUE(Documents(kFresh).empty());
}

} // namespace
