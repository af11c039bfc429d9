// The relay path of the Received headers: the forms of the common mail servers, trust, the pseudo-headers.
#include "relays.h"
#include "ruleparser.h"
#include "scancontext.h"
#include "scorer.h"

#include <gtest/gtest.h>

using namespace spamengine;

namespace {

struct ReceivedCase {
    const char* label;
    const char* value;
    const char* ip;
    const char* rdns;
    const char* helo;
    const char* by;
    const char* auth;
};

const ReceivedCase kReceived[] = {
    {"postfix",
     "from mail.a.example (mail.a.example [198.18.7.1])\n\tby mx.b.example (Postfix) with ESMTPS id 4F2A\n"
     "\tfor <u@b.example>; Tue, 3 Mar 2026 10:00:00 +0000",
     "198.18.7.1", "mail.a.example", "mail.a.example", "mx.b.example", ""},
    {"postfix unknown host",
     "from helo.example (unknown [203.0.113.9]) by mx.b.example (Postfix) with ESMTP id X; "
     "Tue, 3 Mar 2026 10:00:00 +0000",
     "203.0.113.9", "", "helo.example", "mx.b.example", ""},
    {"address literal greeting", "from [203.0.113.9] (dsl-9.dyn.example [203.0.113.9]) by mx.b.example; x",
     "203.0.113.9", "dsl-9.dyn.example", "!203.0.113.9!", "mx.b.example", ""},
    {"sendmail without name",
     "from relay.example ([198.51.100.3]) by mx.b.example (8.17.1/8.17.1) with ESMTP; x", "198.51.100.3", "",
     "relay.example", "mx.b.example", ""},
    {"exim",
     "from host.a.example ([192.0.2.77] helo=client.a.example)\n\tby mx.b.example with esmtpsa (Exim 4.96)\n"
     "\t(envelope-from <s@a.example>)\n\tid 1abc; x",
     "192.0.2.77", "host.a.example", "client.a.example", "mx.b.example", "ESMTPSA"},
    {"qmail", "from unknown (HELO ylmf-pc) (192.0.2.5)\n  by mx.b.example with SMTP; x", "192.0.2.5", "",
     "ylmf-pc", "mx.b.example", ""},
    {"postfix authenticated",
     "from pc (pc.a.example [10.1.2.3])\n\t(Authenticated sender: s@a.example)\n\tby "
     "smtp.a.example (Postfix) with ESMTPSA id 5; x",
     "10.1.2.3", "pc.a.example", "pc", "smtp.a.example", "Postfix"},
    {"ipv6", "from mail.a.example (mail.a.example [IPv6:2001:db8::25]) by mx.b.example; x", "2001:db8::25",
     "mail.a.example", "mail.a.example", "mx.b.example", ""},
};

class SpamReceivedForms : public testing::TestWithParam<ReceivedCase> {};

TEST_P(SpamReceivedForms, TakenApart) {
    const ReceivedCase& c = GetParam();
    Relay r;
    bool unparseable = true;
    ASSERT_TRUE(parseReceived(c.value, r, unparseable)) << c.value;
    EXPECT_FALSE(unparseable);
    EXPECT_EQ(r.ip, c.ip);
    EXPECT_EQ(r.rdns, c.rdns);
    EXPECT_EQ(r.helo, c.helo);
    EXPECT_EQ(r.by, c.by);
    EXPECT_EQ(r.auth, c.auth);
}

INSTANTIATE_TEST_SUITE_P(Relays, SpamReceivedForms, testing::ValuesIn(kReceived),
                         [](const testing::TestParamInfo<ReceivedCase>& info) {
                             std::string n = info.param.label;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(SpamReceivedForms, HeadersWithoutASendingHostAreNoRelays) {
    Relay r;
    bool unparseable = false;
    EXPECT_FALSE(parseReceived("by mx.b.example (Postfix, from userid 0) id 1; x", r, unparseable));
    EXPECT_FALSE(unparseable);
    EXPECT_FALSE(parseReceived("(qmail 123 invoked by uid 89); x", r, unparseable));
    EXPECT_FALSE(parseReceived("from somewhere by mx.b.example; x", r, unparseable));
    EXPECT_TRUE(unparseable); // a sending host without an address
}

TEST(SpamRelayTrust, InferredWithoutSettings) {
    // Private hops are trusted until the first public one; from there on nothing is.
    RelayPath path;
    path.build({"from a (a [10.0.0.2]) by mx; x", "from b (b [198.51.100.7]) by a; x",
                "from c (c [10.9.9.9]) by b; x"},
               TrustSettings{});
    ASSERT_EQ(path.all().size(), 3u);
    EXPECT_TRUE(path.all()[0].trusted);
    EXPECT_FALSE(path.all()[1].trusted);
    EXPECT_FALSE(path.all()[2].trusted);
    EXPECT_EQ(path.trusted().size(), 1u);
    EXPECT_EQ(path.untrusted().size(), 2u);
    EXPECT_TRUE(path.internal().empty()); // without settings nothing but loopback is internal
    EXPECT_EQ(RelayPath::text(path.trusted()),
              "[ ip=10.0.0.2 rdns=a helo=a by=mx ident= envfrom= intl=0 id= auth= msa=0 ]");
}

TEST(SpamRelayTrust, NetworksFromSettings) {
    TrustSettings settings;
    ASSERT_TRUE(settings.trusted.add("198.51.100.0/24 !198.51.100.66 10."));
    ASSERT_TRUE(settings.internal.add("198.51.100.7"));
    EXPECT_FALSE(settings.trusted.add("not-an-address"));
    RelayPath path;
    path.build({"from b (b [198.51.100.7]) by mx; x", "from c (c [10.4.5.6]) by b; x",
                "from d (d [198.51.100.66]) by c; x"},
               settings);
    ASSERT_EQ(path.all().size(), 3u);
    EXPECT_TRUE(path.all()[0].trusted && path.all()[0].internal);
    EXPECT_TRUE(path.all()[1].trusted);
    EXPECT_FALSE(path.all()[1].internal);
    EXPECT_FALSE(path.all()[2].trusted); // excluded before the wider network names it
    EXPECT_TRUE(settings.trusted.contains("10.200.1.1"));
    EXPECT_FALSE(settings.trusted.contains("11.0.0.1"));
}

TEST(SpamRelayTrust, RulesOfTheLanguageSeeThePseudoHeaders) {
    auto rules = std::make_shared<RuleSet>();
    RuleFileParser(*rules).parseText(
        "trusted_networks 192.0.2.0/24\n"
        "header RDNS_NONE X-Spam-Relays-Untrusted =~ /^[^\\]]+ rdns= /\n"
        "header TRUSTED_ONE X-Spam-Relays-Trusted =~ /^\\[ ip=192\\.0\\.2\\.1 /\n"
        "header ALL_TRUSTED eval:check_all_trusted()\n"
        "header NO_RELAYS eval:check_no_relays()\n",
        ".");
    rules->finalise();
    ScoringProfile profile(rules, {});
    auto fired = [&](const std::string& mail) {
        std::vector<std::string> names;
        for (size_t i : Scorer(profile).scan(MailMessage::parse(mail)).fired)
            names.push_back(rules->rules()[i].name);
        return names;
    };
    const std::string body = "Subject: x\r\n\r\ntext\r\n";
    EXPECT_EQ(fired("Received: from a (a [192.0.2.1]) by mx; Tue, 3 Mar 2026 10:00:00 +0000\r\n"
                    "Received: from b (unknown [198.51.100.8]) by a; Tue, 3 Mar 2026 10:00:00 +0000\r\n" +
                    body),
              (std::vector<std::string>{"RDNS_NONE", "TRUSTED_ONE"}));
    EXPECT_EQ(fired("Received: from a (a [192.0.2.1]) by mx; Tue, 3 Mar 2026 10:00:00 +0000\r\n" + body),
              (std::vector<std::string>{"TRUSTED_ONE", "ALL_TRUSTED"}));
    EXPECT_EQ(fired(body), (std::vector<std::string>{"NO_RELAYS"}));
}

TEST(SpamMailDates, ZonesAndForms) {
    EXPECT_EQ(parseMailDate("Thu, 1 Jan 1970 00:00:00 +0000"), 0);
    EXPECT_EQ(parseMailDate("Thu, 1 Jan 1970 01:00:00 +0100"), 0);
    EXPECT_EQ(parseMailDate("1 Jan 1970 00:01 -0000"), 60);
    EXPECT_EQ(parseMailDate("Sat, 26 Dec 2026 21:00:00 GMT"), 1798318800);
    EXPECT_EQ(parseMailDate("no date"), -1);
    EXPECT_EQ(parseMailDate("Thu, 41 Jan 1970 00:00:00 +0000"), -1);
}

} // namespace
