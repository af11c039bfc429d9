// The relay path of the Received headers: the forms of the common mail servers, trust, the pseudo-headers.
#include "relays.h"
#include "ruleparser.h"
#include "scancontext.h"
#include "scorer.h"

#include <gtest/gtest.h>

using namespace spamengine;

namespace {

// One header and the relay expected from it. An empty string means that the field must come out
// empty, not that it is left unchecked.
struct ReceivedCase {
    const char* label;
    const char* value;
    const char* ip;
    const char* rdns;
    // A greeting that is an address in brackets is kept between exclamation marks, which tells it
    // from a host name.
    const char* helo;
    const char* by;
    // Filled just for protocols that say the sender logged in, in the header's own spelling:
    // esmtpsa and ESMTPSA are kept, while ESMTPS gives an empty value.
    const char* auth;
};

// The values are header bodies without the field name, and some keep their folding, a line break
// followed by a tab or spaces, which the parser has to treat as blank space. Where the server
// wrote "unknown" for the host, the reverse name must be empty and not that word.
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
     "192.0.2.77", "host.a.example", "client.a.example", "mx.b.example", "esmtpsa"},
    {"qmail", "from unknown (HELO ylmf-pc) (192.0.2.5)\n  by mx.b.example with SMTP; x", "192.0.2.5", "",
     "ylmf-pc", "mx.b.example", ""},
    {"postfix authenticated",
     "from pc (pc.a.example [10.1.2.3])\n\t(Authenticated sender: s@a.example)\n\tby "
     "smtp.a.example (Postfix) with ESMTPSA id 5; x",
     "10.1.2.3", "pc.a.example", "pc", "smtp.a.example", "ESMTPSA"},
    {"ipv6", "from mail.a.example (mail.a.example [IPv6:2001:db8::25]) by mx.b.example; x", "2001:db8::25",
     "mail.a.example", "mail.a.example", "mx.b.example", ""},
};

// Empty on purpose: it just carries the parameter, so that each header becomes a test of its own
// and one failure doesn't hide the others.
class SpamReceivedForms : public testing::TestWithParam<ReceivedCase> {};

TEST_P(SpamReceivedForms, TakenApart) {
    const ReceivedCase& c = GetParam();
    Relay r;
    // Starts as true so that the check below proves that a successful parse clears it, and not
    // merely that nobody touched it.
    bool unparseable = true;
    // The fields say nothing when the parse fails, so the test stops here and prints the header.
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
                             // gtest accepts letters, digits and underscores in these names and
                             // needs them to be unique, so "postfix unknown host" becomes
                             // postfix_unknown_host. Two labels that differ just in punctuation
                             // would collide.
                             std::string n = info.param.label;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// A false result has two meanings, told apart by the flag. A header without a "from" host, such as
// a local submission, is no relay and leaves the flag false; one that names a host but no address
// sets it, because a hop is there that can't be described.
TEST(SpamReceivedForms, HeadersWithoutASendingHostAreNoRelays) {
    Relay r;
    bool unparseable = false;
    EXPECT_FALSE(parseReceived("by mx.b.example (Postfix, from userid 0) id 1; x", r, unparseable));
    EXPECT_FALSE(unparseable);
    EXPECT_FALSE(parseReceived("(qmail 123 invoked by uid 89); x", r, unparseable));
    EXPECT_FALSE(parseReceived("from somewhere by mx.b.example; x", r, unparseable));
    EXPECT_TRUE(unparseable); // a sending host without an address
}

// One Received line of each common mail server's form, in a mail of its own, with the trusted and
// untrusted relay pseudo-headers that the reference engine (in its default configuration, without
// trusted_networks) gives for it.
struct ReferenceRelays {
    // In each case at most one of the two expected texts is filled, as a mail with one Received
    // line has at most one relay. Both are empty when the header yields no relay at all.
    const char* label;
    const char* received;
    const char* trusted;
    const char* untrusted;
};

// The texts are compared in full, so the order of fields, the blanks and the empty fields all
// count. A lone bracketed address leaves the greeting empty, whereas one followed by the
// connecting address becomes the greeting between exclamation marks. Forms that give a single host
// name use it for both rdns and helo. In the last two cases the login moves a public address to
// the trusted list with intl=1, although no network is configured.
const ReferenceRelays kReferenceRelays[] = {
    {"postfix",
     "from mail.example.org (mail.example.org [198.51.100.7])\n\tby mx1.talvex-mail.com (Postfix) with "
     "ESMTPS id 4F2A1B3C4D\n\tfor <bob@talvex-mail.com>; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=198.51.100.7 rdns=mail.example.org helo=mail.example.org by=mx1.talvex-mail.com ident= envfrom= "
     "intl=0 id=4F2A1B3C4D auth= msa=0 ]"},
    {"postfix-unknown",
     "from mail.example.org (unknown [198.51.100.7])\n\tby mx1.talvex-mail.com (Postfix) with ESMTP id "
     "4F2A1B3C4D; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=198.51.100.7 rdns= helo=mail.example.org by=mx1.talvex-mail.com ident= envfrom= intl=0 "
     "id=4F2A1B3C4D auth= msa=0 ]"},
    {"exim",
     "from mail.example.org ([198.51.100.7] helo=mail.example.org)\n\tby mx1.talvex-mail.com with esmtp "
     "(Exim 4.96)\n\t(envelope-from <ann@example.org>)\n\tid 1qAbCd-000123-Ef\n\tfor bob@talvex-mail.com; "
     "Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=198.51.100.7 rdns=mail.example.org helo=mail.example.org by=mx1.talvex-mail.com ident= "
     "envfrom=ann@example.org intl=0 id=1qAbCd-000123-Ef auth= msa=0 ]"},
    {"sendmail",
     "from mail.example.org (mail.example.org [198.51.100.7])\n\tby mx1.talvex-mail.com (8.17.1/8.17.1) with "
     "ESMTP id 3A3A0000123456\n\tfor <bob@talvex-mail.com>; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=198.51.100.7 rdns=mail.example.org helo=mail.example.org by=mx1.talvex-mail.com ident= envfrom= "
     "intl=0 id=3A3A0000123456 auth= msa=0 ]"},
    {"qmail",
     "from unknown (HELO mail.example.org) (198.51.100.7)\n  by mx1.talvex-mail.com with SMTP; Tue, 3 Nov "
     "2026 10:00:00 +0000",
     "",
     "[ ip=198.51.100.7 rdns= helo=mail.example.org by=mx1.talvex-mail.com ident= envfrom= intl=0 id= auth= "
     "msa=0 ]"},
    {"exchange",
     "from EXCH1.corp.example.org (198.51.100.7) by mx1.talvex-mail.com (10.1.2.3) with Microsoft SMTP "
     "Server id 15.1.2242.4; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=198.51.100.7 rdns=EXCH1.corp.example.org helo=EXCH1.corp.example.org by=mx1.talvex-mail.com "
     "ident= envfrom= intl=0 id=15.1.2242.4 auth= msa=0 ]"},
    {"m365",
     "from AM0PR01MB1234.eurprd01.prod.outlook.com (2603:10a6:208:1a::12) by mx1.talvex-mail.com "
     "(2603:10a6:20b:2c1::9) with Microsoft SMTP Server (version=TLS1_2, "
     "cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384) id 15.20.7409.22; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=2603:10a6:208:1a::12 rdns=AM0PR01MB1234.eurprd01.prod.outlook.com "
     "helo=AM0PR01MB1234.eurprd01.prod.outlook.com by=mx1.talvex-mail.com ident= envfrom= intl=0 "
     "id=15.20.7409.22 auth= msa=0 ]"},
    {"gmail",
     "from mail-wr1-f54.google.com (mail-wr1-f54.google.com [209.85.221.54])\n\tby mx1.talvex-mail.com "
     "(Postfix) with ESMTPS id 4F2A1B3C4D\n\tfor <bob@talvex-mail.com>; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=209.85.221.54 rdns=mail-wr1-f54.google.com helo=mail-wr1-f54.google.com by=mx1.talvex-mail.com "
     "ident= envfrom= intl=0 id=4F2A1B3C4D auth= msa=0 ]"},
    {"ipv6",
     "from mail.example.org (mail.example.org [IPv6:2a01:4f8:1c1c:42::2])\n\tby mx1.talvex-mail.com "
     "(Postfix) with ESMTPS id 4F2A1B3C4D; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=2a01:4f8:1c1c:42::2 rdns=mail.example.org helo=mail.example.org by=mx1.talvex-mail.com ident= "
     "envfrom= intl=0 id=4F2A1B3C4D auth= msa=0 ]"},
    {"helo-only",
     "from mail.example.org\n\tby mx1.talvex-mail.com with SMTP id ab12cd34; Tue, 3 Nov 2026 10:00:00 +0000",
     "", ""},
    {"address-only",
     "from [198.51.100.7]\n\tby mx1.talvex-mail.com with ESMTP id ab12cd34; Tue, 3 Nov 2026 10:00:00 +0000",
     "",
     "[ ip=198.51.100.7 rdns= helo= by=mx1.talvex-mail.com ident= envfrom= intl=0 id=ab12cd34 auth= msa=0 ]"},
    {"submission",
     "from [192.168.1.20] (unknown [203.0.113.9])\n\t(Authenticated sender: ann@example.org)\n\tby "
     "mx1.talvex-mail.com (Postfix) with ESMTPSA id 4F2A1B3C4D; Tue, 3 Nov 2026 10:00:00 +0000",
     "[ ip=203.0.113.9 rdns= helo=!192.168.1.20! by=mx1.talvex-mail.com ident= envfrom= intl=1 id=4F2A1B3C4D "
     "auth=ESMTPSA msa=0 ]",
     ""},
    {"exim-auth",
     "from [203.0.113.9] (helo=[192.168.1.20])\n\tby mx1.talvex-mail.com with esmtpsa (TLS1.3) tls "
     "TLS_AES_256_GCM_SHA384\n\t(Exim 4.96)\n\t(envelope-from <ann@example.org>)\n\tid 1qAbCd-000123-Ef; "
     "Tue, 3 Nov 2026 10:00:00 +0000",
     "[ ip=203.0.113.9 rdns= helo=!192.168.1.20! by=mx1.talvex-mail.com ident= envfrom=ann@example.org "
     "intl=1 id=1qAbCd-000123-Ef auth=esmtpsa msa=0 ]",
     ""},
};

TEST(SpamReceivedForms, RelayPseudoHeadersAreTheReferenceEngines) {
    // An empty set, finalised without any rule text, stands for the default configuration: no
    // trusted or internal networks, so trust has to be inferred.
    auto rules = std::make_shared<RuleSet>();
    rules->finalise();
    for (const ReferenceRelays& c : kReferenceRelays) {
        // The case supplies just the value, so the field name and the line ending are added here.
        // The Received line is the sole source of relays in this mail.
        const std::string mail = std::string("Received: ") + c.received +
                                 "\r\nFrom: ann@example.org\r\nTo: bob@talvex-mail.com\r\nSubject: hello\r\n"
                                 "\r\nhello\r\n";
        MailMessage parsed = MailMessage::parse(mail);
        MatchScratch scratch;
        Preferences prefs;
        // Context, scratch and preferences are made anew for each case, so that the relays of one
        // mail can't show up in the next.
        ScanContext scan(parsed, *rules, prefs, scratch);
        std::string trusted, untrusted;
        // The mail has no header of this name; the scan answers with text it derives from the
        // Received lines, in the way a header rule would see it.
        scan.header("X-Spam-Relays-Trusted", false, trusted);
        scan.header("X-Spam-Relays-Untrusted", false, untrusted);
        EXPECT_EQ(trusted, c.trusted) << c.label;
        EXPECT_EQ(untrusted, c.untrusted) << c.label;
    }
}

TEST(SpamRelayTrust, InferredWithoutSettings) {
    // Private hops are trusted until the first public one; from there on nothing is.
    RelayPath path;
    path.build({"from a (a [10.0.0.2]) by mx; x", "from b (b [198.51.100.7]) by a; x",
                "from c (c [10.9.9.9]) by b; x"},
               TrustSettings{});
    // The size has to be certain before the elements are read by index.
    ASSERT_EQ(path.all().size(), 3u);
    EXPECT_TRUE(path.all()[0].trusted);
    EXPECT_FALSE(path.all()[1].trusted);
    EXPECT_FALSE(path.all()[2].trusted);
    EXPECT_EQ(path.trusted().size(), 1u);
    EXPECT_EQ(path.untrusted().size(), 2u);
    EXPECT_TRUE(path.internal().empty()); // without settings nothing but loopback is internal
    // Fields without a value are still printed with their name, which rules rely on when they look
    // for an empty "rdns= ".
    EXPECT_EQ(RelayPath::text(path.trusted()),
              "[ ip=10.0.0.2 rdns=a helo=a by=mx ident= envfrom= intl=0 id= auth= msa=0 ]");
}

// Trusted and internal are separate lists: the first hop is in both, while the second is trusted
// through the "10." entry and not internal.
TEST(SpamRelayTrust, NetworksFromSettings) {
    TrustSettings settings;
    ASSERT_TRUE(settings.trusted.add("198.51.100.0/24 !198.51.100.66 10."));
    ASSERT_TRUE(settings.internal.add("198.51.100.7"));
    // An entry that can't be read is reported by the return value. The list is used afterwards, so
    // the entries added before must survive the failure.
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
    // The pattern of RDNS_NONE can't cross a closing bracket, so it looks at the first untrusted
    // relay alone, and the blank after "rdns=" makes it match an empty name. The backslashes are
    // doubled for C++; the rule parser sees single ones.
    RuleFileParser(*rules).parseText(
        "trusted_networks 192.0.2.0/24\n"
        "header RDNS_NONE X-Spam-Relays-Untrusted =~ /^[^\\]]+ rdns= /\n"
        "header TRUSTED_ONE X-Spam-Relays-Trusted =~ /^\\[ ip=192\\.0\\.2\\.1 /\n"
        "header ALL_TRUSTED eval:check_all_trusted()\n"
        "header NO_RELAYS eval:check_no_relays()\n",
        ".");
    rules->finalise();
    ScoringProfile profile(rules, {});
    // Turns the fired indices into names in the order reported. The comparisons below check that
    // order too, and it agrees with the order in which the rules are written.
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
    // A mail without Received lines fires NO_RELAYS but not ALL_TRUSTED: having no relays doesn't
    // count as having trusted ones.
    EXPECT_EQ(fired(body), (std::vector<std::string>{"NO_RELAYS"}));
}

// The result is in seconds since the start of 1970 in UTC, so the zone is subtracted: 01:00 at
// +0100 is 0. The weekday and the seconds may be missing, as in the third line, where one minute
// past midnight gives 60. Text without a date gives -1, and so does day 41, which is refused and
// not carried over into February.
TEST(SpamMailDates, ZonesAndForms) {
    EXPECT_EQ(parseMailDate("Thu, 1 Jan 1970 00:00:00 +0000"), 0);
    EXPECT_EQ(parseMailDate("Thu, 1 Jan 1970 01:00:00 +0100"), 0);
    EXPECT_EQ(parseMailDate("1 Jan 1970 00:01 -0000"), 60);
    EXPECT_EQ(parseMailDate("Sat, 26 Dec 2026 21:00:00 GMT"), 1798318800);
    EXPECT_EQ(parseMailDate("no date"), -1);
    EXPECT_EQ(parseMailDate("Thu, 41 Jan 1970 00:00:00 +0000"), -1);
}

} // namespace
