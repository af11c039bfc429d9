// What the plugins read of the rule files: eval calls, free mail domains, registered domains, conditions.
#include "evalfunctions.h"
#include "pluginsettings.h"
#include "plugins.h"
#include "ruleparser.h"

#include <gtest/gtest.h>

using namespace spamengine;

namespace {

// Quotes of either kind are stripped and bare values are taken as they stand. A comma inside
// quotes belongs to the argument, and the backslash before the d is kept, since the argument may
// be a pattern. Each call fills a fresh EvalCall so that nothing left from an earlier one can
// satisfy a check.
TEST(SpamEvalCalls, ArgumentsQuotedAndBare) {
    EvalCall c;
    ASSERT_TRUE(parseEvalCall("check_for_shifted_date('-6', \"-3\")", c));
    EXPECT_EQ(c.function, "check_for_shifted_date");
    EXPECT_EQ(c.args, (std::vector<std::string>{"-6", "-3"}));
    EvalCall bare;
    ASSERT_TRUE(parseEvalCall("check_abundant_unicode_ratio(0.02)", bare));
    EXPECT_EQ(bare.args, std::vector<std::string>{"0.02"});
    EvalCall comma;
    ASSERT_TRUE(parseEvalCall("check_freemail_header('Reply-To', '\\d,@')", comma));
    EXPECT_EQ(comma.args, (std::vector<std::string>{"Reply-To", "\\d,@"}));
    EvalCall none;
    ASSERT_TRUE(parseEvalCall("check_no_relays()", none));
    EXPECT_TRUE(none.args.empty());
    EvalCall bad;
    EXPECT_FALSE(parseEvalCall("no_parentheses", bad));
    EXPECT_FALSE(parseEvalCall("f('unterminated)", bad));
    EXPECT_FALSE(parseEvalCall("bad name()", bad));
}

// Looking up check_rbl gives a null pointer, so a caller has to test the result before using it.
TEST(SpamEvalCalls, NetworkFunctionsAreToldApart) {
    EXPECT_TRUE(isNetworkEval("check_rbl_sub"));
    EXPECT_TRUE(isNetworkEval("check_uridnsbl"));
    EXPECT_FALSE(isNetworkEval("check_all_trusted"));
    EXPECT_NE(findEvalFunction("check_freemail_from"), nullptr);
    EXPECT_EQ(findEvalFunction("check_rbl"), nullptr);
}

// A plugin is known by its full name or by the bare last part, but the same last part under a
// foreign prefix is refused. The Perl version feature needs digits at its end.
TEST(SpamPlugins, ImplementedPluginsAndFeatures) {
    EXPECT_TRUE(pluginImplemented("Mail::SpamAssassin::Plugin::FreeMail"));
    EXPECT_TRUE(pluginImplemented("HTMLEval"));
    EXPECT_FALSE(pluginImplemented("Mail::SpamAssassin::Plugin::Bayes"));
    EXPECT_FALSE(pluginImplemented("Other::Plugin::FreeMail"));
    EXPECT_TRUE(isNetworkPlugin("Mail::SpamAssassin::Plugin::DNSEval"));
    EXPECT_FALSE(isNetworkPlugin("Mail::SpamAssassin::Plugin::Bayes"));
    EXPECT_TRUE(featureAvailable("Mail::SpamAssassin::Conf::feature_bug6558_free"));
    EXPECT_FALSE(featureAvailable("Mail::SpamAssassin::Conf::feature_capture_rules"));
    EXPECT_TRUE(featureAvailable("Mail::SpamAssassin::Conf::perl_min_version_5010000"));
    EXPECT_FALSE(featureAvailable("Mail::SpamAssassin::Conf::perl_min_version_x"));
}

// The caller must keep the returned pointer: the tests hold a reference to the plugin settings
// inside the set.
std::shared_ptr<RuleSet> settings(const std::string& cf) {
    auto rules = std::make_shared<RuleSet>();
    RuleFileParser(*rules).parseText(cf, ".");
    rules->finalise();
    return rules;
}

TEST(SpamPluginSettings, FreeMailDomainsWithGlobsAndExceptions) {
    auto rules = settings("freemail_domains mail.example yahoo.* hotmail.co.?? *.free.example\n"
                          "freemail_welcomelist boss@mail.example\n");
    const PluginSettings& s = rules->pluginSettings();
    EXPECT_TRUE(s.isFreemail("ann@mail.example"));
    EXPECT_TRUE(s.isFreemail("ANN@Yahoo.De"));
    EXPECT_FALSE(s.isFreemail("ann@yahoo.co.uk")); // * stands for no dot
    EXPECT_TRUE(s.isFreemail("ann@hotmail.co.uk"));
    EXPECT_TRUE(s.isFreemail("ann@x.free.example"));
    EXPECT_FALSE(s.isFreemail("ann@free.example"));
    EXPECT_FALSE(s.isFreemail("boss@mail.example"));
    EXPECT_FALSE(s.isFreemail("info@mail.example")); // a service's role address, no user's
    EXPECT_FALSE(s.isFreemail("ann@company.example"));
}

TEST(SpamPluginSettings, RegisteredDomains) {
    auto rules = settings("util_rb_2tld co.uk com.au\nutil_rb_3tld act.edu.au\n");
    const PluginSettings& s = rules->pluginSettings();
    EXPECT_EQ(s.registeredDomain("www.shop.example.co.uk"), "example.co.uk");
    EXPECT_EQ(s.registeredDomain("a.b.example.com"), "example.com");
    EXPECT_EQ(s.registeredDomain("x.uni.act.edu.au."), "uni.act.edu.au");
    EXPECT_EQ(s.registeredDomain("example"), "example");
    EXPECT_EQ(s.registeredDomain("198.51.100.7"), "198.51.100.7");
}

// Lists are stored under the name without its parentheses, in the order written.
TEST(SpamPluginSettings, ListsByName) {
    auto rules = settings("enlist_addrlist (BANKS) *@bank.example *@*.bank.example\n"
                          "enlist_uri_host (SHORT) short.example\n"
                          "trusted_networks 192.0.2.0/24\n");
    const PluginSettings& s = rules->pluginSettings();
    EXPECT_EQ(s.addressLists.at("BANKS"), (std::vector<std::string>{"*@bank.example", "*@*.bank.example"}));
    EXPECT_EQ(s.uriHostLists.at("SHORT"), std::vector<std::string>{"short.example"});
    EXPECT_TRUE(s.trust.trusted.contains("192.0.2.200"));
}

} // namespace
