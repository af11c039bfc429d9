// Which document a section is written into: each known form with and without its match key, the
// mail box flag, letter case, the first of two in view order and a section found by its UNID.
#include "settings_fixture.h"

#include "notesrt/notesrt.h"

#include <vector>

namespace {

using namespace settingstest;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

// Must stay equal to the "unid" of the last document in kExisting, or the NoMatchKeyByUnid case
// would find nothing to write into.
constexpr const char* kSectionUnid = "0000000A0000000B0000000C0000000D";

// B's documents before the import, each marked by its "Id".
const char* const kExisting = R"json(
 {"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "SRV1"}, {"name": "Id", "text": "settings1"}]},
 {"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "Srv1"}, {"name": "Id", "text": "settings2"}]},
 {"items": [{"name": "Form", "text": "VHXConfig"}, {"name": "SS_ServerName", "text": "Srv2"}, {"name": "Id", "text": "settingsOther"}]},
 {"items": [{"name": "Form", "text": "(AUConfig)"
}, {"name": "AU_ServerName", "text": "Srv1"}, {"name": "AU_DATEngineUpdSwitch", "text": "1"}, {"name": "Id", "text": "update"}]
},
 {"items": [{"name": "Form", "text": "EMailAlertConfig"}, {"name": "EA_ServerName", "text": "Srv1"}, {"name": "EA_Key", "text": "virus"}, {"name": "Id", "text": "alert"}]},
 {"items": [{"name": "Form", "text": "OASConfig"}, {"name": "OA_DefaultDocFlag", "text": "2"}, {"name": "OA_DatabaseNames", "textlist": ["Srv1"]}, {"name": "Id", "text": "mailbox"}]},
 {"items": [{"name": "Form", "text": "OASConfig"}, {"name": "OA_DefaultDocFlag", "text": "1"}, {"name": "ConfigName", "text": "Mail"}, {"name": "Id", "text": "onaccess"}]},
 {"items": [{"name": "Form", "text": "ODSConfig"}, {"name": "ConfigName", "text": "Weekly"}, {"name": "Id", "text": "ondemand"}]},
 {"items": [{"name": "Form", "text": "ContentRules"}, {"name": "CR_Description", "text": "Block exe"}, {"name": "Id", "text": "rule"}]},
 {"items": [{"name": "Form", "text": "ServerDoc"}, {"name": "ServerName", "text": "Srv1"}, {"name": "Id", "text": "spamserver"}]},
 {"items": [{"name": "Form", "text": "Rule"}, {"name": "RU_AppliesToServer", "text": "srv1"}, {"name": "Id", "text": "spamrule"}]},
 {"unid": "0000000A0000000B0000000C0000000D", "items": [{"name": "Form", "text": "ScanProfile"}, {"name": "Id", "text": "byunid"}]})json";

// One section to import and the document it must end up in. The keys go into the file as they
// stand, so each needs its own CR LF to keep the next one on a separate line.
struct MatchCase {
    const char* name;
    const char* form;
    const char* keys; // the section's keys, CR LF after each
    const char* into; // the Id of the document written, "new" for one created
};

// SettingsInstance already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class Matching : public SettingsInstance, public ::testing::WithParamInterface<MatchCase> {};

// Puts kExisting into a fresh database, imports a file with one section and then looks through the
// documents for the one that carries the item Marker. The Id found beside it tells which document
// was chosen.
TEST_P(Matching, SectionIsWrittenIntoItsDocument) {
    const MatchCase& c = GetParam();
    Library lib;
    ASSERT_TRUE(lib.Loaded());
    std::string design = ReadWholeFile(kFixtureDir + "/settingsdesign.json");
    // The searched text is 10 characters long, so the insertion point lies right behind the
    // opening bracket. The documents go ahead of the fixture's own notes, and the comma joins them
    // to the first of these.
    size_t at = design.find("\"notes\": [");
    ASSERT_NE(at, std::string::npos);
    design.insert(at + 10, std::string(kExisting) + ",");
    WriteFixture(design, "b.nsf");
    // A section of a form without a match key takes its UNID; the others a UNID no note holds.
    std::string unid =
        std::string(c.form) == "ScanProfile" ? kSectionUnid : "0000000A0000000B0000000C000000FF";
    // For example "ContentRules_0000000A0000000B0000000C000000FF". The same text stands in Section
    // Key and as the section header, and the two must agree.
    std::string section = std::string(c.form) + "_" + unid;
    std::string file = DataPath("match.ini");
    // Marker=written is added to every section, which makes the document written recognisable
    // whether it was updated or created.
    ASSERT_TRUE(WriteWholeFile(
        file, "[General]\r\nProduct Name=P\r\nFile Version=0004\r\nSection Key=" + section + "\r\n\r\n[" +
                  section + "]\r\nForm=" + c.form + "\r\n" + c.keys + "Marker=written\r\n"));
    // When the import fails, its own log is read and added to the failure message.
    ASSERT_EQ(
        lib.Import("b.nsf", nullptr, file.c_str(), 0, "Srv1", 1, DataPath("match.log").c_str(), 0, 1, 1), 0)
        << ReadWholeFile(DataPath("match.log"));
    // The result is read through the Notes API and not through the library under test.
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("b.nsf", &db), NOERROR);
    TIMEDATE wildcard;
    // A wildcard as the "since" time asks for all documents, not only those changed after some
    // moment.
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, wildcard, nullptr, &table), NOERROR);
    std::vector<std::string> written;
    NOTEID id = 0;
    // The first call passes TRUE to start the scan; the later ones pass FALSE and go on from the
    // id last returned.
    for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
        // Declared inside the loop and zeroed, so the text of one note cannot remain for the next.
        char marker[32] = {}, name[32] = {};
        NSFItemGetText(note, "Marker", marker, sizeof marker);
        NSFItemGetText(note, "Id", name, sizeof name);
        if (std::string(marker) == "written") {
            // The import file sets no Id item, so an existing document shows the Id it had before,
            // and one without an Id was created by the import.
            written.push_back(name[0] != 0 ? name : "new");
        }
        NSFNoteClose(note);
    }
    // The table was allocated by the call that filled it and belongs to the caller, who has to
    // free it.
    IDDestroyTable(table);
    NSFDbClose(db);
    // Comparing the whole list also catches a section written into two documents or into none.
    EXPECT_EQ(written, std::vector<std::string>{c.into});
}

// The settings case has two candidates, "SRV1" and "Srv1"; both match when case is ignored, and
// the first one is taken. Only the exact flag "2" leads to the mail box document, and it goes
// before the name: MailboxFlag2 also carries ConfigName=Mail. With "02" or " 2" the section is
// matched by ConfigName instead. UpdateWithoutItsSwitch shows that a missing switch does not match
// a document that has one, and SpamRuleAnyCase that a rule finds its document though the section
// names no server.
INSTANTIATE_TEST_SUITE_P(
    Forms, Matching,
    ::testing::Values(
        MatchCase{"SettingsFirstInViewOrderAnyCase", "VHXConfig", "SS_ServerName=%SERVERNAME%\r\n",
                  "settings1"},
        MatchCase{"UpdateWithItsSwitch", "(AUConfig)",
                  "AU_ServerName=%SERVERNAME%\r\nAU_DATEngineUpdSwitch=1\r\n", "update"},
        MatchCase{"UpdateWithAnotherSwitch", "(AUConfig)", "AU_DATEngineUpdSwitch=0\r\n", "new"},
        MatchCase{"UpdateWithoutItsSwitch", "(AUConfig)", "AU_Type=D\r\n", "new"},
        MatchCase{"AlertKeyAnyCase", "EMailAlertConfig", "EA_Key=VIRUS\r\n", "alert"},
        MatchCase{"AlertOtherKey", "EMailAlertConfig", "EA_Key=Spam\r\n", "new"},
        MatchCase{"MailboxFlag2", "OASConfig", "OA_DefaultDocFlag=2\r\nConfigName=Mail\r\n", "mailbox"},
        MatchCase{"MailboxFlag02IsOrdinary", "OASConfig", "OA_DefaultDocFlag=02\r\nConfigName=mail\r\n",
                  "onaccess"},
        MatchCase{"MailboxFlagBlank2IsOrdinary", "OASConfig", "OA_DefaultDocFlag= 2\r\nConfigName=MAIL\r\n",
                  "onaccess"},
        MatchCase{"OnAccessWithoutName", "OASConfig", "OA_DefaultDocFlag=1\r\n", "new"},
        MatchCase{"OnDemandByName", "ODSConfig", "ConfigName=weekly\r\n", "ondemand"},
        MatchCase{"OnDemandOtherName", "ODSConfig", "ConfigName=Daily\r\n", "new"},
        MatchCase{"RuleByDescription", "ContentRules", "CR_Description=BLOCK EXE\r\n", "rule"},
        MatchCase{"SpamServer", "ServerDoc", "ServerName=%SERVERNAME%\r\n", "spamserver"},
        MatchCase{"SpamRuleAnyCase", "Rule", "RU_Name=x\r\n", "spamrule"},
        MatchCase{"NoMatchKeyByUnid", "ScanProfile", "SP_Name=Deep\r\n", "byunid"},
        MatchCase{"UnknownFormIsNew", "Probe", "P=1\r\n", "new"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
