// The alert pipe's message as the service reads it, and the recipient items.
#include <gtest/gtest.h>

#include "alert_message.h"
#include "recipients.h"

#include <string>
#include <vector>

namespace {

using alvsrvc::AlertMessage;
using alvsrvc::ParseAlertMessage;

std::vector<uint8_t> Bytes(const std::u16string& text, bool terminator = true) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminator)
        out.insert(out.end(), {0, 0});
    return out;
}

TEST(AlertMessage, TheSendersMessageGivesItsPartsWithTheTextsLines) {
    // Line feeds separate the device, the priority and the block, carriage returns separate the
    // block's lines, and an empty line comes before the text.
    std::u16string text =
        u"Device:Type:\"AnyDevice\"\nPriority:2\nCENTRALALERT:VERSION:6\rSTATUS:0\rTRAPID:1804\r"
        u"VIRUSNAME:Test File: harmless\rSEVERITY:2\rSEVERITY:2\n\nVirus found\nin mail \u00e9";
    auto bytes = Bytes(text);
    AlertMessage m;
    std::string reason;
    ASSERT_TRUE(ParseAlertMessage(bytes.data(), bytes.size(), &m, &reason)) << reason;
    EXPECT_EQ(m.device, "Type:\"AnyDevice\"");
    EXPECT_EQ(m.priority, 2);
    // Both SEVERITY lines count: repeated names are kept and not merged.
    ASSERT_EQ(m.fields.size(), 6u);
    EXPECT_EQ(m.Field("TRAPID"), "1804");
    // Only the first colon separates the name from the value, so a value may contain colons
    // itself.
    EXPECT_EQ(m.Field("VIRUSNAME"), "Test File: harmless");
    EXPECT_EQ(m.fields.back(), (std::pair<std::string, std::string>{"SEVERITY", "2"}));
    EXPECT_EQ(m.text, "Virus found\nin mail \xc3\xa9");
}

TEST(AlertMessage, WhatIsNoMessageIsRefusedWithItsReason) {
    const std::u16string good = u"Device:x\nPriority:1\nCENTRALALERT:VERSION:6\n\ntext";
    // The cases follow the message from its bytes to its block. Three bytes cannot be UTF-16
    // because their number is odd. The zero inside the text needs the explicit length 20, which is
    // 8 + 1 + 10 characters and the zero itself; without it the literal would end before the zero.
    struct Case {
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {Bytes(good, false), "no terminating zero"},
        {{'D', 0, 'e'}, "not a UTF-16 text"},
        {Bytes(std::u16string(u"Device:x\nPriority:1\0", 20) + u"CENTRALALERT:A:1\n\nt"),
         "a zero inside the text"},
        {Bytes(u"Hello"), "no device line"},
        {Bytes(u"Device:x"), "no priority line"},
        {Bytes(u"Device:x\nPriority:\nCENTRALALERT:A:1\n\nt"), "no priority number"},
        {Bytes(u"Device:x\nPriority:1x\nCENTRALALERT:A:1\n\nt"), "no priority number"},
        {Bytes(u"Device:x\nPriority:1\nVERSION:6\n\nt"), "no CENTRALALERT block"},
        {Bytes(u"Device:x\nPriority:1\nCENTRALALERT:VERSION:6"), "no message text"},
        {Bytes(u"Device:x\nPriority:1\nCENTRALALERT:VERSION:6\rSEVERITY\n\nt"),
         "a block line without NAME:value"},
        {Bytes(u"Device:x\nPriority:1\nCENTRALALERT:VERSION:6\rlower:1\n\nt"),
         "a block line without NAME:value"},
        {Bytes(u"Device:x\nPriority:1\nCENTRALALERT:\n\nt"), "an empty CENTRALALERT block"},
    };
    for (const Case& c : cases) {
        AlertMessage m;
        // A value that no case contains, so a parser that writes into the result before it has
        // checked everything is noticed.
        m.priority = 99;
        std::string reason;
        EXPECT_FALSE(ParseAlertMessage(c.bytes.data(), c.bytes.size(), &m, &reason)) << c.reason;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(m.priority, 99) << "a refused message leaves the result alone";
    }
}

TEST(RecipientItems, AKeysValueRunsToTheNextQuote) {
    // The items are laid out like those of the registry: a key may contain a space, a value may
    // contain = and /, and a value may be empty.
    const std::string text =
        " Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"CN=Admin/O=Org1\" Subject:\"\" ";
    EXPECT_EQ(alvsrvc::RecipientItem(text, "Type"), "E-Mail");
    EXPECT_EQ(alvsrvc::RecipientItem(text, "Recipient"), "CN=Admin/O=Org1");
    EXPECT_EQ(alvsrvc::RecipientItem(text, "Priority Level"), "1");
    // An empty value and the missing key in the next check but none give the same result, so
    // callers cannot tell them apart.
    EXPECT_EQ(alvsrvc::RecipientItem(text, "Subject"), "");
    EXPECT_EQ(alvsrvc::RecipientItem(text, "From"), "");
    EXPECT_EQ(alvsrvc::RecipientItem(" Type:\"Printer", "Type"), "") << "no closing quote";
}

} // namespace
