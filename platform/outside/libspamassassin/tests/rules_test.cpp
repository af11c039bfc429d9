// Rule files read and evaluated: each rule type, scores, descriptions, lists, conditionals and skips.
#include "patternsplit.h"
#include "ruleparser.h"
#include "scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>
#include "testsupport/temp_dir.h"

using namespace spamengine;

namespace {

// One scan's result, flattened so a test can compare it with plain lists. The names and the
// descriptions are filled in the same loop, so index k means the same rule in both, in the order
// the scorer reported them.
struct Scored {
    double score = 0;
    std::vector<std::string> fired;
    std::vector<std::string> descriptions;
};

// Parses rule text and finalises the set, which the tests do before they look up rules, read the
// counters or score. Lines that could not be used do not fail the call; a test that cares looks at
// stats() or find() afterwards.
std::shared_ptr<RuleSet> load(const std::string& cf) {
    auto rules = std::make_shared<RuleSet>();
    RuleFileParser(*rules).parseText(cf, ".");
    rules->finalise();
    return rules;
}

// Builds a fresh profile and scorer for each call, so several calls on one rule set, with
// different preferences, do not share a scorer. The scorer reports indexes, and they are valid
// only for the rules() of the set that was scored.
Scored score(const std::shared_ptr<RuleSet>& rules, const std::string& mail, Preferences prefs = {}) {
    ScoringProfile profile(rules, std::move(prefs));
    Scorer scorer(profile);
    ScanOutcome out = scorer.scan(MailMessage::parse(mail));
    Scored s;
    s.score = out.score;
    for (size_t i : out.fired) {
        s.fired.push_back(rules->rules()[i].name);
        s.descriptions.push_back(rules->rules()[i].description);
    }
    return s;
}

// The table cases below depend on the details of this mail. The encoded subject bytes FC and DF
// are ISO-8859-1 and become C3 BC and C3 9F once decoded to UTF-8. "click=" at a line end is a
// soft break, so the decoded text reads "click here" while the raw text does not. "Please" occurs
// twice, for the rule that counts hits, "shop" stands only in the HTML part, and there are no
// Received headers. A change here can turn many cases at once.
const std::string kMail =
    "From: \"Ann Example\" <ann123@sender.example>\r\n"
    "To: bob@rcpt.example\r\n"
    "Cc: carol@rcpt.example\r\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_and_FREE?= offer\r\n"
    "Message-ID: <abc@sender.example>\r\n"
    "X-Folded: first\r\n second\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Please click=\r\n here to see http://plain.example/path.\r\n"
    "Please\r\nread on\r\n"
    "\r\n"
    "second paragraph\r\n"
    "--b1\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>Visit <a href=\"https://html.example/x?y=1\">our <b>shop</b></a> &amp; more</p>\r\n"
    "--b1--\r\n";

// One row of the table. The rule text must leave a rule T in the set even when T is expected not
// to fire, which is why cases about skipped blocks first define T with a pattern that cannot
// match.
struct EvalCase {
    const char* label;
    const char* rule; // defines the rule T (and whatever it needs)
    bool fires;
};

class SpamRuleEvaluation : public testing::TestWithParam<EvalCase> {};

TEST_P(SpamRuleEvaluation, FiresAsExpected) {
    const EvalCase& c = GetParam();
    auto rules = load(c.rule);
    // find() gives a negative number for a name that is not in the set. Without this stop, a rule
    // that failed to load would pass as a correct "does not fire".
    ASSERT_GE(rules->find("T"), 0) << "rule did not load";
    Scored s = score(rules, kMail);
    // Looks for T among the fired rules instead of comparing the whole list, because helper rules
    // such as A and B in the meta cases fire too.
    bool fired = std::find(s.fired.begin(), s.fired.end(), "T") != s.fired.end();
    EXPECT_EQ(fired, c.fires) << c.rule;
}

// Backslashes are doubled for C++, so the rule parser sees one of each pair. In the conditional
// cases the verdict shows which definition was used: T is given once as /nothing/ and once as
// /shop/, and a later definition replaces an earlier one, so T fires only if the /shop/ line was
// the last one read. In the sum cases a rule that hit counts 1: click and shop give 1 + 1 + 0 = 2,
// which is over 1, while click alone gives 1, which is not.
const EvalCase kEvalCases[] = {
    {"header match", "header T Subject =~ /FREE offer/", true},
    {"header is decoded", "header T Subject =~ /Gr\\xc3\\xbc\\xc3\\x9fe and/", true},
    {"header case flag", "header T Subject =~ /free OFFER/i", true},
    {"header no match", "header T Subject =~ /^free/", false},
    {"raw header keeps encoded words", "header T Subject:raw =~ /=\\?ISO-8859-1\\?Q\\?/", true},
    {"decoded header has no encoded words", "header T Subject =~ /=\\?ISO/", false},
    {"header name without regard to case", "header T subject =~ /offer/", true},
    {"negated on a missing header", "header T X-Missing !~ /./", true},
    {"negated on a present header", "header T Subject !~ /offer/", false},
    {"missing header matches as empty", "header T X-Missing =~ /^$/", true},
    {"if-unset stands in for a missing header", "header T X-Missing =~ /^none$/ [if-unset: none]", true},
    {"exists", "header T exists:Message-ID", true},
    {"exists on a missing header", "header T exists:X-Missing", false},
    {"folded header unfolded", "header T X-Folded =~ /^first second$/", true},
    {"raw header keeps folding", "header T X-Folded:raw =~ /first\\n second/", true},
    {"address of a header", "header T From:addr =~ /^ann123\\@sender\\.example$/", true},
    {"display name of a header", "header T From:name =~ /^Ann Example$/", true},
    {"ALL sees every header", "header T ALL =~ /^X-Folded: first/m", true},
    {"ToCc sees Cc", "header T ToCc =~ /carol\\@/", true},
    {"MESSAGEID", "header T MESSAGEID =~ /abc\\@sender/", true},
    {"m braces delimiters", "header T Subject =~ m{free offer}i", true},
    {"m bang delimiters", "header T Subject =~ m!FREE!", true},
    {"body sees decoded quoted-printable", "body T /click here/", true},
    {"body joins the lines of a paragraph", "body T /Please read on/", true},
    {"body paragraphs are separate lines", "body T /^second paragraph$/", true},
    {"body starts with the subject", "body T /\\A.*FREE offer/", true},
    {"body has no markup", "body T /<a href/", false},
    {"body sees HTML text with entities", "body T /our shop & more/", true},
    {"rawbody keeps markup", "rawbody T /<a href=\"https:/", true},
    {"rawbody keeps the lines", "rawbody T /^Please$/", true},
    {"full sees the encoded text", "full T /click=\\r?\\n here/", true},
    {"uri from the text", "uri T m{^http://plain\\.example/path$}", true},
    {"uri from an HTML link", "uri T m{^https://html\\.example/x\\?y=1$}", true},
    {"uri no match", "uri T /nowhere\\.example/", false},
    {"comment with a literal hash", "body T /second\\#?/  # a comment", true},
    {"meta and", "body A /click/\nbody B /shop/\nmeta T A && B", true},
    {"meta or", "body A /nothing/\nbody B /shop/\nmeta T A || B", true},
    {"meta not", "body A /nothing/\nmeta T !A", true},
    {"meta parentheses", "body A /nothing/\nbody B /shop/\nmeta T (A || B) && !(A && B)", true},
    {"meta sum over threshold", "body A /click/\nbody B /shop/\nbody C /nothing/\nmeta T (A + B + C) > 1",
     true},
    {"meta sum under threshold", "body A /click/\nbody B /none/\nbody C /nothing/\nmeta T (A + B + C) > 1",
     false},
    {"meta counts multiple hits", "body __A /Please/\ntflags __A multiple\nmeta T __A >= 2", true},
    {"meta of a meta", "body A /click/\nmeta B A\nmeta T B && A", true},
    {"meta of an unknown rule is false", "meta T NO_SUCH_RULE", false},
    {"meta of an eval rule is false", "body E eval:check_something()\nmeta T E", false},
    {"a later definition wins", "body T /shop/\nbody T /nothing/", false},
    {"score 0 switches a rule off", "body T /shop/\nscore T 0", false},
    {"rule in an unknown plugin's block is skipped",
     "body T /nothing/\nifplugin Some::Plugin\nbody T /shop/\nendif", false},
    {"else of an unknown plugin's block is read",
     "ifplugin Some::Plugin\nbody T /x/\nelse\nbody T /shop/\nendif", true},
    {"if on the format level", "if (version >= 3.000000)\nbody T /shop/\nendif", true},
    {"if on a missing feature", "body T /nothing/\nif can(Some::Feature)\nbody T /shop/\nendif", false},
    {"if on the regex dialect",
     "body T /nothing/\nif can(Any::Conf::perl_min_version_5010000)\nbody T /shop/\nendif", true},
    {"if on a regex dialect beyond ours",
     "body T /shop/\nif can(Any::Conf::perl_min_version_99000000)\nbody T /nothing/\nendif", true},
    {"nested blocks in a skipped block",
     "body T /nothing/\nifplugin X\nif (version >= 1)\nbody T /shop/\nendif\nendif", false},
    {"translations are skipped", "body T /shop/\nlang de body T /nothing/", true},
    {"English lines are read", "body T /nothing/\nlang en body T /shop/", true},
    {"block of a plugin of ours is read",
     "body T /nothing/\nifplugin Mail::SpamAssassin::Plugin::HeaderEval\nbody T /shop/\nendif", true},
    {"plugin() of ours holds", "if plugin(Mail::SpamAssassin::Plugin::MIMEHeader)\nbody T /shop/\nendif",
     true},
    {"!plugin() of ours is the fallback",
     "body T /shop/\nif !plugin(Mail::SpamAssassin::Plugin::ReplaceTags)\nbody T /nothing/\nendif", true},
    {"a plugin method we have",
     "if can(Mail::SpamAssassin::Plugin::BodyEval::has_check_body_length)\nbody T /shop/\nendif", true},
    {"eval of a plugin of ours", "header T eval:check_for_missing_to_header()", false},
    {"eval with arguments", "header T eval:check_header_count_range('Subject', '1', '1')", true},
    {"eval of HTML", "body T eval:html_test('html')", true},
    // The subject and paragraphs have blanks for a sixth to a quarter of their other characters.
    {"blanks among few of the characters", "body T eval:tvd_vertical_words('0','10')", false},
    {"blanks among a share of the characters", "body T eval:tvd_vertical_words('10','30')", true},
    {"blanks among most of the characters", "body T eval:tvd_vertical_words('30','101')", false},
    {"eval of MIME", "body T eval:check_for_mime('mime_qp_count')", true},
    {"eval with a pattern argument", "body T eval:html_text_match('anchor', 'our\\s+shop')", true},
    {"alternatives that say other things", "body T eval:multipart_alternative_difference('99', '100')", true},
    {"mimeheader of a part", "mimeheader T Content-Transfer-Encoding =~ /quoted-printable/", true},
    {"mimeheader of no part", "mimeheader T Content-Transfer-Encoding =~ /base64/", false},
    {"uri_detail on the anchor text", "uri_detail T raw =~ /html\\.example/ text =~ /^our shop$/", true},
    {"uri_detail needs every test", "uri_detail T raw =~ /html\\.example/ text =~ /^other$/", false},
    {"uri_detail negated", "uri_detail T domain =~ /^html\\.example$/ type !~ /^img$/", true},
    {"tags replaced in listed rules",
     "replace_start <\nreplace_end >\nreplace_tag S [s5]\nreplace_tag H [h]\nbody T /<S><H>op/\n"
     "replace_rules T",
     true},
    {"tags of a rule not listed stay", "replace_tag S [s5]\nbody T /<S>hop/", false},
    {"inter and post around tags",
     "replace_tag S s\nreplace_tag H h\nreplace_inter W \\W?\nreplace_post P {1,2}\n"
     "body T /<inter W><post P><S><H>op/\nreplace_rules T",
     true},
    {"tags inside tags", "replace_tag SH <S>h\nreplace_tag S s\nbody T /<SH>op/\nreplace_rules T", true},
    {"relay pseudo-header of a mail without relays", "header T X-Spam-Relays-Untrusted =~ /^$/", true},
};

INSTANTIATE_TEST_SUITE_P(Rules, SpamRuleEvaluation, testing::ValuesIn(kEvalCases),
                         [](const testing::TestParamInfo<EvalCase>& info) {
                             // Googletest accepts only letters, digits and underscores in the name
                             // of a parameterised test, and the names must differ, so two labels
                             // may not differ in punctuation alone.
                             std::string n = info.param.label;
                             // "m{}" would become "m__". The cast to unsigned char matters because
                             // isalnum is undefined for the negative values a plain char can hold.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// All five patterns match the mail, so the differences come from names and score lines alone: A
// gets the default of 1, B the first of its four scores, T_D the 0.01 of a T_ name, and E its own
// negative score.
TEST(SpamRuleScores, DefaultsExplicitSetsAndSubRules) {
    auto rules = load("body A /shop/\n"
                      "body B /shop/\nscore B 2.5 1 1 1\n"
                      "body __C /shop/\n"
                      "body T_D /shop/\n"
                      "body E /shop/\nscore E -0.5\n"
                      "describe B Shop is named\n"
                      "required_hits 6.5\n");
    Scored s = score(rules, kMail);
    // __C matched as well, but a name with two leading underscores marks a sub-rule, which is not
    // reported and adds nothing to the score.
    EXPECT_EQ(s.fired, (std::vector<std::string>{"A", "B", "T_D", "E"}));
    // The sum is 1 + 2.5 + 0.01 - 0.5 = 3.01. It is compared with a tolerance because 0.01 has no
    // exact binary form.
    EXPECT_NEAR(s.score, 1.0 + 2.5 + 0.01 - 0.5, 1e-9);
    EXPECT_EQ(s.descriptions[1], "Shop is named");
    // A rule without a describe line has an empty description, and its entry is still there, which
    // keeps the two lists in step.
    EXPECT_EQ(s.descriptions[0], "");
    EXPECT_DOUBLE_EQ(rules->requiredScore(), 6.5);
}

// The nice flag turns the defaults round: -1 for N and -0.01 for T_N, also when another flag
// follows it. S takes 2.5 from the block that is read; the 9 comes later in the text but sits in a
// skipped block, so it does not overwrite it. The sum is 1.49.
TEST(SpamRuleScores, NiceRulesDefaultToMinusOneAndBlockScoresApply) {
    auto rules = load("body N /shop/\ntflags N nice\n"
                      "body T_N /shop/\ntflags T_N nice noautolearn\n"
                      "ifplugin Mail::SpamAssassin::Plugin::HeaderEval\nscore S 2.5\nendif\n"
                      "ifplugin Some::Plugin\nscore S 9\nendif\n"
                      "body S /shop/\n");
    Scored s = score(rules, kMail);
    EXPECT_EQ(s.fired, (std::vector<std::string>{"N", "T_N", "S"}));
    EXPECT_NEAR(s.score, -1.0 - 0.01 + 2.5, 1e-9);
}

TEST(SpamRuleScores, ScoreBeforeDefinitionApplies) {
    // Score and description are kept by name until the rule turns up, so the order of the lines
    // does not matter. Rule files rely on this when one file scores the rules of another.
    auto rules = load("score A 3\ndescribe A later\nbody A /shop/\n");
    Scored s = score(rules, kMail);
    EXPECT_DOUBLE_EQ(s.score, 3.0);
    // at() throws when nothing fired, where plain indexing would read past the end.
    EXPECT_EQ(s.descriptions.at(0), "later");
}

TEST(SpamAddressLists, RuleFileAndPolicyGlobs) {
    // No rule is written out here: the address list itself brings the rule USER_IN_WHITELIST, with
    // -100 as its score when no score line changes it.
    auto rules = load("whitelist_from *@sender.example\n");
    EXPECT_EQ(score(rules, kMail).fired, std::vector<std::string>{"USER_IN_WHITELIST"});
    EXPECT_DOUBLE_EQ(score(rules, kMail).score, -100.0);

    // The set holds a score for the list rule but no addresses. Those come from the preferences,
    // so this shows the two sources meeting: the address from the policy, the 42 from the rule
    // file.
    auto plain = load("score USER_IN_BLACKLIST 42\n");
    Preferences prefs;
    // The three question marks take "123", the star takes "sender", and the capitals in EXAMPLE do
    // not matter.
    prefs.blacklist = {"ann???@*.EXAMPLE"};
    Scored s = score(plain, kMail, prefs);
    EXPECT_EQ(s.fired, std::vector<std::string>{"USER_IN_BLACKLIST"});
    EXPECT_DOUBLE_EQ(s.score, 42.0);

    // A pattern without wildcards has to equal the whole address. "ann" is only the start of
    // "ann123", so nothing fires.
    prefs.blacklist = {"ann@sender.example"};
    EXPECT_TRUE(score(plain, kMail, prefs).fired.empty());
}

// A glob has to cover the whole text, so "*@example.com" does not take an address that goes on
// after ".com". A question mark stands for exactly one character, a star for any number including
// none, and letters match without regard to case.
TEST(SpamAddressLists, GlobMatching) {
    EXPECT_TRUE(globMatch("*@example.com", "a@example.com"));
    EXPECT_TRUE(globMatch("*@*.example.com", "a@mx.example.com"));
    EXPECT_FALSE(globMatch("*@example.com", "a@example.com.evil"));
    EXPECT_TRUE(globMatch("a?c", "ABC"));
    EXPECT_FALSE(globMatch("a?c", "ac"));
    EXPECT_TRUE(globMatch("*", ""));
}

TEST(SpamPreferences, DisabledRulesByNameWithoutCase) {
    auto rules = load("body Shop_Rule /shop/\nbody OTHER /click/\nmeta M Shop_Rule\n");
    Preferences prefs;
    // The name differs from Shop_Rule in case and still switches it off. M fails to fire as well,
    // because a meta sees a disabled rule as one that did not hit.
    prefs.disabled = {"SHOP_RULE"};
    EXPECT_EQ(score(rules, kMail, prefs).fired, std::vector<std::string>{"OTHER"});
}

TEST(SpamLoadStats, SkippedAndMalformedRulesAreCounted) {
    // One line, or group of lines, for each way a rule can drop out. M1 is well formed and simply
    // matches no part of the mail. GOOD stands last to show that none of the lines before it stops
    // the parser.
    auto rules = load("header E1 eval:check_for_thing()\n"
                      "body E2 eval:other()\n"
                      "mimeheader M1 Content-Type =~ /no-such-type/\n"
                      "askdns D1 example.com A /1/\n"
                      "body BAD1 /unclosed(/\n"
                      "body BAD2 no delimiters\n"
                      "header BAD3 Subject ~= /x/\n"
                      "header BAD4 Subject:host =~ /x/\n"
                      "meta BAD5 (A && \n"
                      "score A notanumber\n"
                      "loadplugin Some::Plugin\n"
                      "report _SUMMARY_\n"
                      "meta C1 C2\nmeta C2 C1\n"
                      "ifplugin Some::Plugin\nbody S1 /shop/\nheader S2 eval:x()\nscore S1 3\nendif\n"
                      "body GOOD /shop/\n");
    const LoadStats& st = rules->stats();
    // The block holds three lines, and the count matches its two rule definitions; the score line
    // is not a rule. S2 is an eval rule but counts here and not under skippedEval, since the block
    // is passed over first.
    EXPECT_EQ(st.skippedConditional, 2u);
    EXPECT_EQ(st.skippedEval, 2u);    // functions of no plugin of ours
    EXPECT_EQ(st.skippedNetwork, 1u); // askdns
    EXPECT_EQ(st.badRules, 8u);       // five malformed, the bad score, and two metas of a cycle
    EXPECT_EQ(st.ignoredLines, 2u);
    EXPECT_GE(rules->find("GOOD"), 0);
    Scored s = score(rules, kMail);
    EXPECT_EQ(s.fired, std::vector<std::string>{"GOOD"});
}

// The function html_test is known, but H2 asks it for a test it does not have. Such a rule is left
// out of the set and listed with its reason, so it can be told apart from a rule that ran and did
// not hit.
TEST(SpamLoadStats, EvalOfAnUnknownTestIsInactiveNotFalse) {
    auto rules = load("body H1 eval:html_test('html')\nbody H2 eval:html_test('no_such_test')\n"
                      "body H3 eval:html_range('no_such_ratio', '.1', '.2')\n");
    EXPECT_GE(rules->find("H1"), 0);
    EXPECT_LT(rules->find("H2"), 0);
    // An entry gives the rule name, the function and its first argument; the range limits of H3 do
    // not appear. at() throws if nothing was recorded for this reason.
    EXPECT_EQ(rules->stats().inactive.at(InactiveReason::EvalMissing),
              (std::vector<std::string>{"H2 (html_test(no_such_test))", "H3 (html_range(no_such_ratio))"}));
}

TEST(SpamRuleFiles, TagsThatMultiplyAreRefusedNotExpanded) {
    // Each tag names the one before 30 times: fully replaced, E would be 20 * 30^4 bytes.
    std::string cf = "replace_tag A xxxxxxxxxxxxxxxxxxxx\n";
    // Names the tag that the next value is built from: B repeats <A>, C repeats <B>, and so on up
    // to E.
    std::string prev = "A";
    for (const char* t : {"B", "C", "D", "E"}) {
        std::string value;
        for (int k = 0; k < 30; ++k)
            value += "<" + prev + ">";
        // Each of these values is 30 times "<X>", or 90 bytes, so the rule text stays small. The
        // size comes only from replacing: 20 * 30^4 is 16,200,000 bytes for the single <E> in T.
        cf += std::string("replace_tag ") + t + " " + value + "\n";
        prev = t;
    }
    cf += "body T /<E>/\nreplace_rules T\nbody OK /shop/\n";
    auto rules = load(cf);
    // The refused rule is absent from the set and counted as bad, while OK after it still loads:
    // the limit costs one rule and not the file.
    EXPECT_LT(rules->find("T"), 0);
    EXPECT_GE(rules->find("OK"), 0);
    EXPECT_GE(rules->stats().badRules, 1u);
}

TEST(SpamRuleFiles, DirectoryInNameOrderWithIncludesConfined) {
    testsupport::TempDir scratch("spamrules");
    const std::filesystem::path dir = scratch.Path();
    std::filesystem::create_directories(dir / "sub");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the parser opens the file.
    auto write = [&](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
    // Written before 10_a.CF, so that reading in order of creation would give A the wrong score.
    // The first include stays below the rule directory and is followed; the other two point
    // outside it, one by a relative and one by an absolute path.
    write(dir / "20_b.cf", "score A 2\ninclude sub/extra.inc\ninclude ../escape.cf\ninclude /etc/passwd\n");
    // The capital extension counts as .cf too; if it did not, A would be undefined and the version
    // missing.
    write(dir / "10_a.CF", "body A /shop/\nscore A 1\nrules_version 1234\n");
    write(dir / "sub" / "extra.inc", "body B /click/\n");
    write(dir / "notes.txt", "body C /shop/\n");
    RuleSet rules;
    RuleFileParser parser(rules);
    ASSERT_TRUE(parser.loadDirectory(dir.string()));
    rules.finalise();
    // The three are 10_a.CF, 20_b.cf and the included sub/extra.inc, which is read although its
    // name does not end in .cf. notes.txt is not read, so C stays unknown.
    EXPECT_EQ(rules.stats().files, 3u);
    EXPECT_EQ(rules.stats().unreadableFiles, 2u); // the two includes that leave the directory
    EXPECT_GE(rules.find("B"), 0);
    EXPECT_LT(rules.find("C"), 0);
    EXPECT_DOUBLE_EQ(rules.rules()[rules.find("A")].score, 2.0); // 20_b.cf is read after 10_a.CF
    EXPECT_EQ(rules.rulesVersion(), 1234u);

    // notes.txt is left behind on purpose of the check below: a directory that exists but holds no
    // rule file fails to load, just as a missing one does.
    std::filesystem::remove_all(dir / "sub");
    for (const char* f : {"20_b.cf", "10_a.CF"})
        std::filesystem::remove(dir / f);
    RuleSet empty;
    EXPECT_FALSE(RuleFileParser(empty).loadDirectory(dir.string()));
    EXPECT_FALSE(RuleFileParser(empty).loadDirectory((dir / "missing").string()));
}

TEST(SpamPatterns, RunawayPatternIsBoundedAndFailsAsNoMatch) {
    // A run of a's can be divided between the inner and the outer plus in exponentially many ways,
    // and a backtracking matcher tries them when no b or c follows. The limit has to end that
    // search.
    auto rules = load("body T /(?:a+)+[bc]/\nbody OK /a/\n");
    std::string mail = "Subject: x\r\n\r\n" + std::string(50000, 'a') + "\r\n";
    // Scores without the score() helper, because the count of limit failures is not carried over
    // into Scored.
    ScoringProfile profile(rules, {});
    Scorer scorer(profile);
    ScanOutcome out = scorer.scan(MailMessage::parse(mail));
    // Stops here on a wrong size, since the next line reads the first element. OK firing shows
    // that the pattern cut short did not end the scan.
    ASSERT_EQ(out.fired.size(), 1u);
    EXPECT_EQ(rules->rules()[out.fired[0]].name, "OK");
    EXPECT_GT(out.limitFailures, 0u);
}

TEST(SpamPatterns, RegexLiteralForms) {
    RegexLiteral lit;
    // The escaped slash does not end the literal and keeps its backslash in the source. The length
    // covers delimiters and flags, "/a\/b/i" being 7 characters, so a caller can go on reading at
    // " rest".
    ASSERT_TRUE(parseRegexLiteral("/a\\/b/i rest", lit));
    EXPECT_EQ(lit.source, "a\\/b");
    EXPECT_EQ(lit.flags, "i");
    EXPECT_EQ(lit.length, 7u);
    // Braces nest: the one that closes {2} does not end the literal. The same lit is used again,
    // so a successful parse has to replace what the earlier one left in it.
    ASSERT_TRUE(parseRegexLiteral("m{a{2}b}sx", lit));
    EXPECT_EQ(lit.source, "a{2}b");
    EXPECT_EQ(lit.flags, "sx");
    ASSERT_TRUE(parseRegexLiteral("m#x#", lit));
    EXPECT_EQ(lit.source, "x");
    EXPECT_FALSE(parseRegexLiteral("/unterminated", lit));
    EXPECT_FALSE(parseRegexLiteral("plain", lit));
    std::string error;
    // An unknown flag gives no pattern and a message about the flag, and is not silently dropped.
    EXPECT_EQ(Pattern::compile("x", "q", error), nullptr);
    EXPECT_NE(error.find("flag"), std::string::npos);
}

// A pattern too large for one compiled program is split at the alternation that spans the most,
// where splitting keeps its meaning; where it would not, it is left whole.
TEST(SpamPatterns, SplitsOnlyWhereTheMeaningIsKept) {
    using Parts = std::vector<std::string>;
    // The parts are listed in the order of the branches, each with the full text before and after
    // the group. An empty list means that the pattern is not split.
    const struct {
        const char* pattern;
        Parts parts;
    } cases[] = {
        {"a|b(?:c|d)", {"a", "b(?:c|d)"}},
        {"(?:^|\\s)(?:pay me|send(?:en sie)? me)\\b",
         {"(?:^|\\s)(?:pay me)\\b", "(?:^|\\s)(?:send(?:en sie)? me)\\b"}},
        {"x(?i:ab|cd)y", {"x(?i:ab)y", "x(?i:cd)y"}},
        {"x(ab|c)y", {"x(ab)y", "x(c)y"}},
        {"[|)(]x(?:a|b)", {"[|)(]x(?:a)", "[|)(]x(?:b)"}},
        {"x(?:a|b)+", {}}, // repeated
        {"(?=a|b)x", {}},  // a look-ahead
        {"(?<!a|b)x", {}}, // a look-behind
        {"(?>ab|a)b", {}}, // atomic
        {"(a|b)\\1", {}},  // a back reference counts its groups
        {"\\Qa|b\\E", {}}, // quoted
        {"(?:a(?:b|c))*(?:d|e)", {"(?:a(?:b|c))*(?:d)", "(?:a(?:b|c))*(?:e)"}},
        {"abc", {}},
    };
    // The bar and the parentheses in [|)(] are plain characters of a class, so a search for the
    // alternation must not count them.
    for (const auto& c : cases)
        EXPECT_EQ(splitAlternation(c.pattern, false), c.parts) << c.pattern;
    // In extended mode a # starts a comment, so a bar in the source need not be an alternation.
    // Even this simple pattern is therefore left whole.
    EXPECT_EQ(splitAlternation("a|b", true), Parts{}) << "extended mode";
    // A group repeated a counted number of times is compiled once and called that often.
    EXPECT_EQ(callRepeatedGroup("a(?:b|c){5}d", false), "(?(DEFINE)(?<tvxcall12>(?:b|c)))a(?&tvxcall12){5}d");
    EXPECT_EQ(callRepeatedGroup("(?i)a(?:b|c){5}", false), "") << "inline options reach past the group";
    EXPECT_EQ(callRepeatedGroup("a(?:b|c)+", false), "") << "not a counted repeat";
}

// Compiles with PCRE2 directly, past the engine's own splitting, to prove that a pattern really is
// over the limit. Only that one error counts, so a syntax error in a test pattern is not taken for
// size.
bool TooLargeWhole(const std::string& source) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* whole = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                      PCRE2_CASELESS, &code, &offset, nullptr);
    pcre2_code_free(whole);
    return whole == nullptr && code == PCRE2_ERROR_PATTERN_TOO_LARGE;
}

// Each letter a class of look-alikes, as the distribution's tag rules write them: compiled whole,
// the pattern is too large for PCRE2; split, it matches what it would.
TEST(SpamPatterns, APatternTooLargeForOneProgramMatchesInParts) {
    // Builds one group of a letter class and 4 * 64 = 256 two-byte sequences, C3 80 to C6 BF,
    // which are the UTF-8 forms of U+00C0 to U+01BF.
    std::string lookAlike = "(?:[a-z\\@]";
    for (int lead = 0xc3; lead <= 0xc6; ++lead)
        for (int i = 0x80; i <= 0xBF; ++i) {
            char byte[24];
            // Writes the escapes as text, for instance "|\xc3\x80", which is 9 characters and fits
            // the buffer with its end mark.
            std::snprintf(byte, sizeof byte, "|\\x%02x\\x%02x", lead, i);
            lookAlike += byte;
        }
    lookAlike += ")";
    std::string branches;
    const char* const phrases[] = {"pay me", "send me", "transfer the amount of", "my bribe", "give to me"};
    for (const char* p : phrases) {
        // Each letter becomes the letter itself or a look-alike followed by a NUL byte. The texts
        // below hold no NUL, so the large half adds size but cannot match; without it [a-z] would
        // accept any letter and the counts would mean nothing.
        std::string branch;
        for (const char* c = p; *c; ++c)
            branch += *c == ' ' ? std::string("\\s")
                                : "(?:" + std::string(1, *c) + "|" + lookAlike + "[\\x00]" + ")";
        branches += (branches.empty() ? "" : "|") + branch;
    }
    const std::string source = "(?:^|\\s)(?:" + branches + ")\\b";
    // If the limit of the library ever lets this through, the test stops here instead of passing
    // without having split anything.
    ASSERT_TRUE(TooLargeWhole(source));
    std::string error;
    auto pattern = Pattern::compile(source, "i", error);
    ASSERT_NE(pattern, nullptr) << error;
    MatchScratch scratch;
    // The second text holds phrases of two different branches, so its count of 2 is right only if
    // the hits of separate parts are added up. "bribery" and "meat" fail at the closing \b, which
    // shows that the parts keep the text after the group.
    const struct {
        const char* text;
        unsigned count;
    } texts[] = {{"please PAY ME now", 1}, {"first give to me, then transfer the amount of it", 2},
                 {"paying me", 0},         {"my bribery", 0},
                 {"my bribe", 1},          {"send meat", 0}};
    for (const auto& t : texts) {
        EXPECT_EQ(pattern->matches(t.text, scratch), t.count > 0) << t.text;
        EXPECT_EQ(pattern->count(t.text, scratch, 10), t.count) << t.text;
    }
    // No alternation to split: the repeated group is called, not copied.
    const std::string repeated = "(?:(?:a|" + lookAlike + "[\\x00])(?:b|" + lookAlike + "[\\x00])\\s){40}";
    ASSERT_TRUE(TooLargeWhole(repeated));
    auto calls = Pattern::compile(repeated, "i", error);
    ASSERT_NE(calls, nullptr) << error;
    std::string forty, thirtyNine;
    // The first 39 rounds go to one string and the last to the other, which is then put behind
    // them. The texts differ by one "Ab ", so they test the exact count of 40.
    for (int i = 0; i < 40; ++i)
        (i < 39 ? thirtyNine : forty) += "Ab ";
    forty = thirtyNine + forty;
    EXPECT_TRUE(calls->matches(forty, scratch));
    EXPECT_FALSE(calls->matches(thirtyNine, scratch));
}

} // namespace
