// The logic of the recipient pages: summary grouping, the recipient dialog's checks, the printer
// check, the Program page's codes and the path conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include "alerting/alertconfig/src/program_check.h"
#include "alerting/alertconfig/src/recipient_checks.h"
#include "alerting/alertconfig/src/recipient_kinds.h"
#include "alerting/alertconfig/src/recipient_text.h"
#include "registry_fixture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"

namespace {

using alvtest::Narrow;

// Exercises the decisions behind the recipient pages without opening a dialog: lists are built
// from recipient texts, tables of inputs run through the check functions, and the message numbers,
// control numbers and rewritten texts are compared. Checks that need platform functions get them
// through the table filled here, and the printer checks read a registry that belongs to the test's
// own instance. Lists hold the newest recipient first, which decides the row order and the
// selection expected below.
alvcnfg::UtilityCalls Utility() {
    alvcnfg::UtilityCalls calls;
// KVUTILU_CALLS applies this to each name in its list. Field and function share one name, so a
// call added to that list is filled in here without further work.
#define ALVTEST_FILL(name) calls.name = name;
    KVUTILU_CALLS(ALVTEST_FILL)
#undef ALVTEST_FILL
    return calls;
}

TEST(PageLogicTest, SummaryGroupsWithAnUnknownKind) {
    alvcnfg::RecipientList list;
    list.Add(u" Type:\"Forward\" Recipient:\"\\\\A\" ");
    list.Add(u" Type:\"Pager\" Recipient:\"555\" ");
    list.Add(u" Type:\"Program\" ");
    list.Add(u" Type:\"Forward\" Recipient:\"\\\\B\" ");
    list.Add(u" Type:\"type\" Recipient:\"lower\" "); // kinds compare case-sensitively
    auto groups = alvcnfg::GroupForSummary(list);
    // Five recipients fall into three groups. "Pager" and the lower-case "type" are both unknown
    // and share group 0, the two Forward ones make group 1, and Program stands alone in group 6.
    // Kinds without a recipient get no group.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].group, 0);
    EXPECT_EQ(groups[0].label, 226u);
    EXPECT_TRUE(groups[0].expandable);
    ASSERT_EQ(groups[0].recipients.size(), 2u);
    // "555" is second although it was added before the lower-case one, because the newest comes
    // first.
    EXPECT_EQ(Narrow(alvcnfg::GetRecipientKey(*groups[0].recipients[1], u"Recipient")), "555");
    EXPECT_EQ(groups[1].group, 1);
    EXPECT_EQ(groups[1].label, 146u);
    EXPECT_EQ(groups[1].recipients.size(), 2u);
    EXPECT_EQ(groups[2].group, 6);
    EXPECT_EQ(groups[2].label, 107u);
    EXPECT_FALSE(groups[2].expandable);
    // An unknown kind has no template, which is reported as 0.
    EXPECT_EQ(alvcnfg::RecipientTemplate(u"Pager"), 0u);
    EXPECT_EQ(alvcnfg::RecipientTemplate(u"Logging"), 133u);
}

// Leaves subject and sender empty, for the kinds that use the address alone.
alvcnfg::RecipientFields Address(const char16_t* address) {
    return {address, u"", u""};
}

TEST(PageLogicTest, ListPageRowsAndTheSelectionAfterRemove) {
    alvcnfg::RecipientList list;
    list.Add(u" Type:\"Logging\" Recipient:\"L1\" ");
    list.Add(u" Type:\"Forward\" Recipient:\"\\\\F1\" ");
    list.Add(u" Type:\"Logging\" Recipient:\"L2\" ");
    auto rows = alvcnfg::RowsOfListPage(list, u"Logging", 109);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Narrow(rows[0].address), "L2");
    // For Logging the first column is 1034 and not the 109 passed in, whereas the Forward row
    // below carries the 146 it was given.
    EXPECT_EQ(rows[0].firstColumn, 1034u);
    EXPECT_EQ(rows[1].image, 7);
    auto forward = alvcnfg::RowsOfListPage(list, u"Forward", 146);
    ASSERT_EQ(forward.size(), 1u);
    EXPECT_EQ(forward[0].firstColumn, 146u);
    EXPECT_EQ(Narrow(forward[0].address), "\\\\F1");
    // The list runs L2, F1, L1, so removing F1 selects L2, the one before it, even though that is
    // of another kind. The first recipient has none before it and gives the end of the list.
    EXPECT_EQ(alvcnfg::SelectionAfterRemove(list, forward[0].recipient), rows[0].recipient);
    EXPECT_EQ(alvcnfg::SelectionAfterRemove(list, list.begin()), list.end());
    EXPECT_TRUE(alvcnfg::RowsOfListPage(list, u"logging", 109).empty());
}

TEST(PageLogicTest, RecipientDialogChecks) {
    testsupport::WinInstance win;
    // Makes "Laser" a known local printer. The same printer on PRN1 is registered nowhere, which
    // is what leads to question 246.
    alvtest::SetText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\HP", u"Name",
                     u"Laser");
    alvcnfg::RecipientList list;
    list.Add(u" Type:\"Network Message\" Recipient:\"\\\\ws1\" ");
    auto existing = list.begin();
    struct Case {
        const char16_t* type;
        alvcnfg::RecipientFields fields;
        // confirmed stands for question 246 having been answered with yes. It lifts only that
        // question: "\\PRN1\La ser" is still refused with 1057.
        bool newMode, confirmed;
        // 0 means accepted. A double quote gives 1061 whichever e-mail field holds it, and the
        // field number tells them apart: 1077 for the address, 1115 for the subject, 1104 for the
        // sender.
        unsigned message;
        int field;
    } cases[] = {
        {u"Network Message", Address(u"\\\\WS1"), true, false, 236, 1006},
        {u"Network Message", Address(u"WS1"), true, false, 236, 1006},
        {u"Network Message", Address(u"WS2"), true, false, 0, 0},
        {u"Forward", Address(u"WS1"), true, false, 0, 0},
        {u"E-Mail", Address(u""), true, false, 232, 1077},
        {u"Forward", Address(u"   "), true, false, 232, 1006},
        {u"Forward", Address(u"bad name"), true, false, 1058, 1006},
        {u"Logging", Address(u"LPT1"), true, false, 1058, 1006},
        {u"Printer", Address(u"Laser"), true, false, 0, 0},
        {u"Printer", Address(u"\\\\PRN1\\Laser"), true, false, 246, 1088},
        {u"Printer", Address(u"\\\\PRN1\\Laser"), true, true, 0, 0},
        {u"Printer", Address(u"\\\\PRN1\\La ser"), true, true, 1057, 1088},
        {u"E-Mail", {u"admin@example.com", u"Alert \"now\"", u"av@example.com"}, true, false, 1061, 1115},
        {u"E-Mail", {u"admin@example.com", u"Alert", u"\"av\"@example.com"}, true, false, 1061, 1104},
        {u"E-Mail", Address(u"adm\"in@example.com"), true, false, 1061, 1077},
        {u"E-Mail", {u"admin@example.com", u"Alert", u"av@example.com"}, true, false, 0, 0},
    };
    alvcnfg::UtilityCalls utility = Utility();
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.type) + " " + Narrow(c.fields.address));
        // The end of the list stands for no recipient being edited, so the duplicate check
        // compares with the whole list.
        auto result = alvcnfg::CheckRecipientFields(c.type, c.fields, c.newMode, list, list.end(), utility,
                                                    HKEY_LOCAL_MACHINE, c.confirmed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.field, c.field);
        EXPECT_EQ(result.question, c.message == 246);
    }
    // Changing an existing recipient to a name another one has is accepted.
    list.Add(u" Type:\"Network Message\" Recipient:\"\\\\ws9\" ");
    // existing was taken before the second recipient was added, so this call relies on adding to
    // the list leaving iterators valid.
    EXPECT_EQ(alvcnfg::CheckRecipientFields(u"Network Message", Address(u"WS9"), false, list, existing,
                                            utility, HKEY_LOCAL_MACHINE, false)
                  .message,
              0u);
    std::u16string mail = u" Priority Level:\"1\" Type:\"E-Mail\" ";
    // The new keys go behind the ones already there, in the order recipient, subject, sender.
    // Priority and type keep their places.
    alvcnfg::StoreRecipientFields(mail, {u"admin@example.com", u"Alert", u"av@example.com"});
    EXPECT_EQ(Narrow(mail),
              " Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"admin@example.com\" Subject:\"Alert\" "
              "From:\"av@example.com\" ");
}

TEST(PageLogicTest, PrinterCheck) {
    testsupport::WinInstance win;
    // Printers of a server are kept under a key that contains the server's name, so
    // "\\OTHER\Color" finds nothing although PRINTSRV has a Color.
    const std::u16string lanman = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Providers\\LanMan Print "
                                  u"Services\\Servers\\PRINTSRV\\Printers";
    const std::u16string local = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
    alvtest::SetText(HKEY_LOCAL_MACHINE, lanman + u"\\One", u"Name", u"\\\\PRINTSRV\\LASER1");
    alvtest::SetText(HKEY_LOCAL_MACHINE, lanman + u"\\Two", u"Share Name", u"Color");
    alvtest::SetText(HKEY_LOCAL_MACHINE, local + u"\\Desk", u"Share Name", u"DeskJet");
    struct Case {
        // A UNC name is split, and only the part after the server is compared, without regard to
        // case: "\\PRINTSRV\color" matches the share name "Color". A bare name is sought among the
        // local printers only, so "Color" is not found. An empty printer part matches nothing.
        const char16_t* name;
        bool exists;
    } cases[] = {
        {u"\\\\PRINTSRV\\laser1", false}, // the stored name is the whole UNC name, not the printer part
        {u"\\\\PRINTSRV\\color", true},   {u"\\\\OTHER\\Color", false}, {u"deskjet", true}, {u"Color", false},
        {u"\\\\PRINTSRV\\", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alvcnfg::PrinterExists(HKEY_LOCAL_MACHINE, c.name), c.exists) << Narrow(c.name);
    // Added after the table has run: a stored Name matches too once it holds just the printer
    // part.
    alvtest::SetText(HKEY_LOCAL_MACHINE, lanman + u"\\Three", u"Name", u"Mono");
    EXPECT_TRUE(alvcnfg::PrinterExists(HKEY_LOCAL_MACHINE, u"\\\\PRINTSRV\\MONO"));
}

TEST(PageLogicTest, PathConversion) {
    struct Case {
        // A drive becomes the target's administrative share with the letter's case kept, and a
        // missing backslash is put in: "d:file.exe" turns into "\\SRV2\d$\file.exe". A UNC path is
        // left alone, and a path without a drive goes straight behind the computer name.
        const char16_t *path, *converted;
    } cases[] = {
        {u"C:\\Tools\\notify.exe /x", u"\\\\SRV2\\C$\\Tools\\notify.exe /x"},
        {u"d:file.exe", u"\\\\SRV2\\d$\\file.exe"},
        {u"\\\\OTHER\\share\\a.exe", u"\\\\OTHER\\share\\a.exe"},
        {u"Tools\\a.exe", u"\\\\SRV2\\Tools\\a.exe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(alvcnfg::ConvertPathForTarget(c.path, u"SRV2")), Narrow(c.converted));
}

TEST(PageLogicTest, ProgramCodes) {
    testsupport::TempDir dir("alvprog");
    std::string tool = dir.Path() + "/notify.sh";
    // The temporary stream is closed at the end of this statement, so the file exists in full
    // before the first check.
    std::ofstream(tool) << "#!/bin/sh\n";
    std::u16string here(tool.begin(), tool.end());
    struct Case {
        std::u16string line;
        bool remote;
        // The remote rows with code 0 name files that do not exist here, so 0 says nothing about
        // the file there. Local rows get 74 when the file is missing. Arguments are cut off before
        // looking, which is why the existing file followed by " /x" passes.
        unsigned code;
        // A null pointer leaves the converted line uncompared. An empty string is compared: a
        // blank command line must convert to nothing.
        const char* converted;
    } cases[] = {
        {u"   ", false, 75, ""},
        {u"C:\\Tools\\notify.exe /x", true, 0, "\\\\SRV2\\C$\\Tools\\notify.exe /x"},
        {u"\\\\OTHER\\share\\a.exe", true, 80, "\\\\OTHER\\share\\a.exe"},
        {u"\\\\SRV2\\share\\a.exe", true, 0, "\\\\SRV2\\share\\a.exe"},
        {here + u" /x", false, 0, nullptr},
        {here + u"-gone /x", false, 74, nullptr},
        {u"relative.exe", false, 74, nullptr}, // 74 wins over 80
        {u"\\\\OTHER\\share\\a.exe", false, 74, nullptr},
    };
    alvcnfg::UtilityCalls utility = Utility();
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.line));
        std::u16string converted;
        EXPECT_EQ(alvcnfg::CheckProgram(c.line, c.remote ? u"SRV2" : u"WS1", c.remote, utility, converted),
                  c.code);
        if (c.converted) {
            EXPECT_EQ(Narrow(converted), c.converted);
        }
    }
}

} // namespace
