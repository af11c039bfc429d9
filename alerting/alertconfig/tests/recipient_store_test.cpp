// The recipient store: its text format, loading and saving whole lists, and duplicates per kind.
#include <gtest/gtest.h>

#include <string>
#include "alerting/alertconfig/src/config_keys.h"
#include "alerting/alertconfig/src/recipient_list.h"
#include "alerting/alertconfig/src/recipient_text.h"
#include "registry_fixture.h"
#include "testsupport/win_instance.h"

namespace {

using alvcnfg::RecipientList;
using alvtest::GetText;
using alvtest::Narrow;
using alvtest::SetText;
// Writes numbered recipient values into the registry, loads them into a RecipientList, edits and
// saves the list, and compares the stored values. Loading puts each recipient in front of the
// earlier ones and saving numbers them from the front, so one round trip reverses the order. A
// list that could not be loaded in full refuses to save. The last two tests need no registry and
// cover the double quote and the duplicate rules on texts in memory.
const std::u16string kRecipients = alvcnfg::kRecipientsKey;

// Decimal digits without padding, as the value names have them: 12 gives "Recipient12".
std::u16string Number(int n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

TEST(RecipientStoreTest, EdgeCasesOfTheTextFormat) {
    testsupport::WinInstance win;
    struct Case {
        const char* what;
        std::vector<std::u16string> stored; // Recipient0, 1, ... before
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // on the list alone.
        void (*edit)(RecipientList&);
        // Setting a key that is already there takes it out and appends it, which is how the
        // priority gets behind the recipient in the second row. A text without a priority is saved
        // with level 1 even when nobody edited it.
        std::vector<std::u16string> expected; // after the save
    } cases[] = {
        {"new Forward with default priority",
         {},
         [](RecipientList& list) {
             // The recipient starts from an empty text, yet the expected result has the default
             // priority in front, so that is in place before the type is added.
             auto r = list.Add(u"");
             alvcnfg::SetRecipientKey(*r, u"Type", u"Forward");
             // The name is given without backslashes and is stored as "\\SRV".
             alvcnfg::SetRecipientKey(*r, u"Recipient", u"SRV");
         },
         {u" Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\SRV\" "}},
        {"priority moved to the end",
         {u" Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\SRV\" "},
         [](RecipientList& list) { alvcnfg::SetRecipientKey(*list.begin(), u"Priority Level", u"3"); },
         {u" Type:\"Forward\" Recipient:\"\\\\SRV\" Priority Level:\"3\" "}},
        {"another writer's Pager text gets a priority",
         {u"Type:\"Pager\" Recipient:\"555\""},
         [](RecipientList&) {},
         {u"Type:\"Pager\" Recipient:\"555\" Priority Level:\"1\" "}},
        {"order reversed on save",
         {u" Type:\"A\" Priority Level:\"1\" ", u" Type:\"B\" Priority Level:\"1\" "},
         [](RecipientList&) {},
         {u" Type:\"B\" Priority Level:\"1\" ", u" Type:\"A\" Priority Level:\"1\" "}},
        {"removing the last leaves no stale value",
         {u" Type:\"A\" Priority Level:\"1\" ", u" Type:\"B\" Priority Level:\"1\" "},
         [](RecipientList& list) { list.Remove(list.Last()); },
         {u" Type:\"B\" Priority Level:\"1\" "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stays null when the key does not exist, as in the first round, and the deletion below is
        // then skipped.
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, alvtest::W(kRecipients), 0, KEY_ALL_ACCESS, &key);
        if (key) {
            RegCloseKey(key);
            // The rows share one registry, so the key goes with its values before the next row is
            // written. Otherwise a row with fewer stored values would load leftovers of the one
            // before.
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, alvtest::W(kRecipients));
        }
        for (size_t i = 0; i < c.stored.size(); ++i)
            ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient" + Number(int(i)), c.stored[i]));
        RecipientList list;
        list.Load(HKEY_LOCAL_MACHINE);
        c.edit(list);
        ASSERT_EQ(list.Save(HKEY_LOCAL_MACHINE), alvcnfg::SaveResult::Saved);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient" + Number(int(i)))),
                      Narrow(c.expected[i]));
        // The value after the last expected one must be gone. In the removal row two were stored
        // and one is left, so Recipient1 has to be missing.
        EXPECT_EQ(
            Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient" + Number(int(c.expected.size())))),
            "<missing>");
    }
}

TEST(RecipientStoreTest, LargeValuesAndManyRecipientsLoadAndSaveWhole) {
    testsupport::WinInstance win;
    std::u16string big =
        u" Type:\"E-Mail\" Priority Level:\"2\" Subject:\"" + std::u16string(1990, u's') + u"\" ";
    // Makes sure the text really is large: size counts 16-bit units, so the bytes are twice that.
    ASSERT_GT(big.size() * 2, 4000u);
    ASSERT_TRUE(
        SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0", u" Type:\"Forward\" Priority Level:\"1\" "));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient1", big));
    // Starts at 2 because the first two values are the plain and the large one, which makes 2000
    // in all.
    for (int i = 2; i < 2000; ++i)
        ASSERT_TRUE(
            SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient" + Number(i),
                    u" Type:\"Logging\" Recipient:\"\\\\H" + Number(i) + u"\" Priority Level:\"1\" "));
    RecipientList list;
    list.Load(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(list.Complete());
    ASSERT_EQ(list.size(), 2000u);
    ASSERT_EQ(list.Save(HKEY_LOCAL_MACHINE), alvcnfg::SaveResult::Saved);
    // Reversed: the first stored is last now, the big one just before it.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient1998")), Narrow(big));
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient1999")),
              " Type:\"Forward\" Priority Level:\"1\" ");
    // With 2000 values number n moves to 1999 - n, so the last one stored, 1999, is now
    // Recipient0.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0")),
              " Type:\"Logging\" Recipient:\"\\\\H1999\" Priority Level:\"1\" ");
}

TEST(RecipientStoreTest, AnUnreadableValueRefusesTheSaveAndDeletesNothing) {
    testsupport::WinInstance win;
    ASSERT_TRUE(
        SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0", u" Type:\"Forward\" Recipient:\"\\\\A\" "));
    // A binary value cannot be taken as text. It sits between two good ones to show that loading
    // goes on past it.
    ASSERT_TRUE(alvtest::SetBytes(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient1", REG_BINARY, {1, 2, 3}));
    ASSERT_TRUE(
        SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient2", u" Type:\"Forward\" Recipient:\"\\\\C\" "));
    RecipientList list;
    list.Load(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(list.Complete());
    EXPECT_EQ(list.size(), 2u); // the one after the bad value too
    list.Add(u" Type:\"Forward\" Recipient:\"\\\\D\" ");
    // Refused before anything is written or deleted. Had the three recipients in memory been
    // saved, Recipient0 would now hold the added D instead of A.
    EXPECT_EQ(list.Save(HKEY_LOCAL_MACHINE), alvcnfg::SaveResult::Incomplete);
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0")),
              " Type:\"Forward\" Recipient:\"\\\\A\" ");
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient2")),
              " Type:\"Forward\" Recipient:\"\\\\C\" ");
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient3")), "<missing>");
}

TEST(RecipientStoreTest, ADoubleQuoteIsRefusedAndChangesNothing) {
    std::u16string text = u" Type:\"E-Mail\" Subject:\"old\" ";
    // Values stand between double quotes in the text, so one inside a value would end it early.
    // The old subject must survive the refusal.
    EXPECT_FALSE(alvcnfg::SetRecipientKey(text, u"Subject", u"say \"hi\""));
    EXPECT_EQ(Narrow(text), " Type:\"E-Mail\" Subject:\"old\" ");
    EXPECT_FALSE(alvcnfg::IsStorableValue(u"a\"b"));
    EXPECT_TRUE(alvcnfg::IsStorableValue(u"a'b"));
}

TEST(RecipientStoreTest, FindDuplicatePerKind) {
    RecipientList list;
    list.Add(u" Type:\"Network Message\" Recipient:\"\\\\ws1\" ");
    list.Add(u" Type:\"E-Mail\" Recipient:\"Admin@Example.com\" ");
    list.Add(u" Type:\"Printer\" Recipient:\"\\\\PRN1\\Laser\" ");
    list.Add(u" Type:\"Logging\" Recipient:\"LOGHOST\" ");
    struct Case {
        // Case is ignored for each kind in the table, but leading backslashes only for Network
        // Message and Printer: "WS1" matches "\\ws1", while "\\LOGHOST" does not match "LOGHOST".
        // Kinds are kept apart, so a Forward "ws1" is no duplicate of the Network Message one.
        const char16_t* type;
        const char16_t* name;
        bool duplicate;
    } cases[] = {
        {u"Network Message", u"\\\\WS1", true},
        {u"Network Message", u"WS1", true},
        {u"Forward", u"ws1", false},
        {u"E-Mail", u"admin@example.com", true},
        {u"E-Mail", u"\\\\admin@example.com", false},
        {u"Printer", u"PRN1\\laser", true},
        {u"Logging", u"loghost", true},
        {u"Logging", u"\\\\LOGHOST", false},
    };
    // The end of the list is passed as the recipient being edited, so nothing cuts the walk short.
    for (const Case& c : cases)
        EXPECT_EQ(list.FindDuplicate(c.name, c.type, list.end()), c.duplicate)
            << Narrow(c.type) << " " << Narrow(c.name);
    // Meeting the recipient being edited ends the walk.
    EXPECT_TRUE(list.FindDuplicate(u"NEWNAME", u"Logging", list.begin()));
}

} // namespace
