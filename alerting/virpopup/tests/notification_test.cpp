// Notification framing: what a later instance sends and what the first instance reads back, a
// message that lacks its zeros, the size limit, and the list's trimming.
#include <gtest/gtest.h>

#include <string>

#include "alerting/virpopup/notification.h"

namespace {

std::vector<uint8_t> Bytes(const std::u16string& units) {
    std::vector<uint8_t> out;
    for (char16_t c : units) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

std::u16string Number(int i) {
    std::string digits = std::to_string(i);
    return std::u16string(digits.begin(), digits.end());
}

TEST(NotificationTest, MessagesDecodeToTheirTwoTexts) {
    using namespace std::string_literals;
    struct Case {
        std::u16string units;
        size_t dropBytes;
        std::u16string file, virus;
    } cases[] = {
        {u"C:\\a.exe\0EICAR\0"s, 0, u"C:\\a.exe", u"EICAR"},
        {u"\0EICAR\0"s, 0, u"", u"EICAR"},
        {u"C:\\a.exe\0EICAR"s, 0, u"C:\\a.exe", u"<Unknown>"}, // second zero missing
        {u"C:\\a.exe"s, 0, u"<Unknown>", u"<Unknown>"},        // no zero at all
        {u""s, 0, u"<Unknown>", u"<Unknown>"},
        {u"C:\\a.exe\0EICAR\0"s, 1, u"C:\\a.exe", u"<Unknown>"}, // a byte short: the last zero is gone
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = Bytes(c.units);
        bytes.resize(bytes.size() - c.dropBytes);
        // Read from a copy of exactly that size, so reading past it would be caught by the sanitizers.
        std::vector<uint8_t> exact(bytes);
        virpopup::Notification n = virpopup::DecodeMessage(exact.data(), exact.size());
        EXPECT_EQ(n.file, c.file);
        EXPECT_EQ(n.virus, c.virus);
    }
}

TEST(NotificationTest, TextsAreCutTo1024Characters) {
    std::u16string longFile(1500, u'f');
    std::vector<uint8_t> bytes = Bytes(longFile + u'\0' + u"V" + u'\0');
    virpopup::Notification n = virpopup::DecodeMessage(bytes.data(), bytes.size());
    EXPECT_EQ(n.file, std::u16string(1024, u'f'));
    EXPECT_EQ(n.virus, u"V");
}

TEST(NotificationTest, AMessageOver4096BytesIsNotSent) {
    std::vector<uint8_t> message;
    ASSERT_TRUE(virpopup::EncodeMessage({std::u16string(1023, u'f'), std::u16string(1023, u'v')}, &message));
    EXPECT_EQ(message.size(), 4096u);
    virpopup::Notification back = virpopup::DecodeMessage(message.data(), message.size());
    EXPECT_EQ(back.file, std::u16string(1023, u'f'));
    EXPECT_EQ(back.virus, std::u16string(1023, u'v'));
    EXPECT_FALSE(virpopup::EncodeMessage({std::u16string(1024, u'f'), std::u16string(1023, u'v')}, &message));
}

TEST(NotificationTest, The502ndNotificationLeaves402RowsNewestFirst) {
    virpopup::NotificationList list;
    for (int i = 1; i <= 502; ++i)
        list.Add({Number(i), std::u16string()});
    ASSERT_EQ(list.Rows().size(), 402u);
    // The 502nd on top, then the 501st down to the 101st: the 401 newest before it.
    EXPECT_EQ(list.Rows().front().file, Number(502));
    EXPECT_EQ(list.Rows()[1].file, Number(501));
    EXPECT_EQ(list.Rows().back().file, Number(101));
}

} // namespace
