// Reads rule files (*.cf) into a rule set: rule types, scores, descriptions, conditionals and includes.
#include "ruleparser.h"

#include "evalfunctions.h"
#include "plugins.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace spamengine {

namespace {
// Checked by loadFile before it reserves memory for the text.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr size_t kMaxLineLength = 64 * 1024;
// Limits new names only; a rule that is already known can still be defined again when the set is
// full.
constexpr size_t kMaxRules = 100000;
// Also what ends a chain of files that include each other in a circle.
constexpr unsigned kMaxIncludeDepth = 8;
// Further messages are dropped, while the counters in the statistics go on counting.
constexpr size_t kMaxProblems = 20;
// The rule-file format level this engine reads; conditional blocks of rule files compare against it.
constexpr double kFormatLevel = 4.000001;
// The regex dialect level that rule files may ask for by name: PCRE2 has what that dialect offers.

std::string_view trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Splits off the first word of `s`.
std::string_view firstWord(std::string_view& s) {
    s = trim(s);
    size_t end = 0;
    while (end < s.size() && !isspace(static_cast<unsigned char>(s[end])))
        ++end;
    std::string_view word = s.substr(0, end);
    // The remainder is trimmed as well, so callers can test it with empty() and loop until no word
    // is left. An empty input gives an empty word.
    s = trim(s.substr(end));
    return word;
}

// The line without its comment ("#" starts one, "\#" is a literal "#").
std::string stripComment(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        // The backslash is dropped here, so "/a\#b/ # note" becomes "/a#b/ ". Other escapes pass
        // through untouched for the regex, and an unescaped "#" ends the line even inside a
        // pattern.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '#') {
            out += '#';
            ++i;
        } else if (line[i] == '#')
            break;
        else
            out += line[i];
    }
    return out;
}

// Accepts 1 to 200 letters, digits or underscores. Definitions, scores, descriptions, flags and
// priorities go through this check before they reach the rule set.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > 200)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// A number in round brackets is read as the number inside: "(0.5)" gives 0.5. The whole text has
// to be used up, so "1.5x" and an empty text fail. The value is written even on failure, so
// callers must look at the result first.
bool parseNumber(std::string_view text, double& value) {
    std::string s(text);
    if (s.size() > 2 && s.front() == '(' && s.back() == ')')
        s = s.substr(1, s.size() - 2);
    char* end = nullptr;
    value = strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

// Rule types of network tests (DNS lists of hosts, addresses and hashes): never run here.
bool isNetworkRuleType(const std::string& directive) {
    // The names are in lower case because parseLine lowers the directive before it asks.
    static const char* const types[] = {"askdns",           "uridnsbl",          "urirhsbl",
                                        "urirhssub",        "urinsrhsbl",        "urinsrhssub",
                                        "urifullnsrhsbl",   "urifullnsrhssub",   "hashbl_email",
                                        "hashbl_acc_email", "hashbl_acc_domain", "hashbl_uris"};
    return std::find(std::begin(types), std::end(types), directive) != std::end(types);
}

// The calls can(...) and plugin(...) of a condition replaced by 1 or 0; `missing` names the first plugin or
// feature asked for that is absent.
std::string replaceCalls(std::string_view text, std::string& missing) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Words are taken whole, so "scan(x)" is the word scan and not a call of can. Other words
        // and single characters are copied as they stand for the expression parser.
        size_t wordEnd = i;
        while (wordEnd < text.size() &&
               (isalnum(static_cast<unsigned char>(text[wordEnd])) || text[wordEnd] == '_'))
            ++wordEnd;
        std::string_view word = text.substr(i, wordEnd - i);
        size_t open = wordEnd;
        while (open < text.size() && isspace(static_cast<unsigned char>(text[open])))
            ++open;
        bool call =
            (word == "can" || word == "plugin" || word == "has") && open < text.size() && text[open] == '(';
        if (!call) {
            if (word.empty())
                out += text[i++];
            else {
                out.append(word);
                i = wordEnd;
            }
            continue;
        }
        size_t close = text.find(')', open);
        // A call without its closing bracket takes the rest of the text as argument.
        if (close == std::string_view::npos)
            close = text.size();
        std::string_view argument = trim(text.substr(open + 1, close - open - 1));
        // Only plugin(...) asks for a plugin by name; can(...) and has(...) both ask for a
        // feature.
        bool met = word == "plugin" ? pluginImplemented(argument) : featureAvailable(argument);
        if (!met && missing.empty())
            missing = std::string(argument);
        // The blanks keep the digit from joining its neighbours: "plugin(X)&&version" becomes " 1
        // &&version", with 1 as a number of its own.
        out += met ? " 1 " : " 0 ";
        i = close < text.size() ? close + 1 : close;
    }
    return out;
}

// Directives whose values plugins read; kept line by line.
bool isPluginSetting(const std::string& directive) {
    // Also names in lower case. A directive listed here is handed on with its text unchanged; one
    // that parseLine does not know at all is merely counted.
    static const char* const settings[] = {"freemail_domains",
                                           "freemail_whitelist",
                                           "freemail_welcomelist",
                                           "freemail_import_whitelist_auth",
                                           "util_rb_tld",
                                           "util_rb_2tld",
                                           "util_rb_3tld",
                                           "enlist_uri_host",
                                           "delist_uri_host",
                                           "enlist_addrlist",
                                           "delist_addrlist",
                                           "trusted_networks",
                                           "internal_networks",
                                           "msa_networks",
                                           "clear_trusted_networks",
                                           "clear_internal_networks",
                                           "whitelist_bounce_relays",
                                           "welcomelist_bounce_relays",
                                           "whitelist_to",
                                           "welcomelist_to",
                                           "more_spam_to",
                                           "all_spam_to",
                                           "blacklist_to",
                                           "blocklist_to",
                                           "def_whitelist_from_rcvd",
                                           "def_welcomelist_from_rcvd",
                                           "whitelist_from_rcvd",
                                           "welcomelist_from_rcvd",
                                           "whitelist_uri_host",
                                           "welcomelist_uri_host",
                                           "blacklist_uri_host",
                                           "blocklist_uri_host",
                                           "whitelist_subject",
                                           "welcomelist_subject",
                                           "blacklist_subject",
                                           "blocklist_subject",
                                           "unwhitelist_from",
                                           "unwelcomelist_from",
                                           "unblacklist_from",
                                           "unblocklist_from",
                                           "envelope_sender_header",
                                           "originating_ip_headers",
                                           "clear_originating_ip_headers",
                                           "freemail_max_body_emails",
                                           "freemail_max_body_freemails",
                                           "freemail_skip_when_over_max",
                                           "freemail_skip_bulk_envfrom",
                                           "freemail_add_describe_email"};
    return std::find(std::begin(settings), std::end(settings), directive) != std::end(settings);
}
} // namespace

void RuleFileParser::problem(const std::string& text) {
    if (rules_.stats().problems.size() < kMaxProblems)
        rules_.stats().problems.push_back(text);
}

bool RuleFileParser::loadDirectory(const std::string& dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // The error_code forms keep the iteration from throwing. A failure to open the directory
    // leaves ec set, and the loop does not start.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = lower(it->path().extension().string());
        if (ext == ".cf" && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    // An error part of the way through also ends here, before a single file is read, so a
    // half-listed directory does not yield a partial rule set.
    if (ec) {
        problem("cannot read the rules directory " + dir + ": " + ec.message());
        return false;
    }
    // The order of a directory listing is unspecified; sorting gives the same reading order on
    // each run, so file names decide which lines come first.
    std::sort(files.begin(), files.end());
    unsigned loaded = 0;
    // A file that cannot be read is reported but does not fail the load; one readable file is
    // enough.
    for (const auto& f : files)
        if (loadFile(f.string()))
            ++loaded;
    if (loaded == 0)
        problem("no rule file in " + dir);
    return loaded > 0;
}

// The result tells only whether the file could be read. Bad lines in it show up in the statistics
// and problems, not here.
bool RuleFileParser::loadFile(const std::string& path, unsigned depth) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!in || ec || size > kMaxFileSize) {
        ++rules_.stats().unreadableFiles;
        // On error file_size returns the largest possible value, so the remark on size is added
        // only when ec is clear.
        problem("cannot read the rule file " + path + (size > kMaxFileSize && !ec ? " (too large)" : ""));
        return false;
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // The file may have become shorter since its size was asked for; only the bytes really read
    // are parsed.
    text.resize(static_cast<size_t>(in.gcount()));
    ++rules_.stats().files;
    // The file's own directory is passed on, since includes are resolved against it and not
    // against the directory of the first file.
    parseText(text, std::filesystem::path(path).parent_path().string(), depth);
    return true;
}

void RuleFileParser::parseText(std::string_view text, const std::string& baseDir, unsigned depth) {
    // The stack of blocks belongs to this one text: an included file starts with none and cannot
    // close a block of the file that includes it.
    std::vector<Block> blocks;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // The last line may lack its line break. A carriage return before the break counts as a
        // blank and is trimmed in parseLine.
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only this line is lost; parsing goes on with the next one.
        if (line.size() > kMaxLineLength) {
            ++rules_.stats().badRules;
            problem("line too long");
            continue;
        }
        parseLine(line, baseDir, depth, blocks);
    }
    // Only reported: what was read inside the open block stays in the rule set.
    if (!blocks.empty())
        problem("conditional block without endif");
}

bool RuleFileParser::evaluateCondition(std::string_view expression, std::string& missing) {
    // The format level stands in for "version".
    std::string text = replaceCalls(expression, missing);
    std::string error;
    auto expr = Expression::parse(text, error);
    // A condition that cannot be parsed counts as false, so its block is skipped.
    if (!expr) {
        problem("condition not understood: " + std::string(expression));
        return false;
    }
    // The expression asks for its names by index. With kFormatLevel at 4.000001, "version >=
    // 4.000000" holds and "version >= 4.000002" does not; an unknown name counts as 0 and is thus
    // false on its own.
    return expr->evaluate([&](size_t i) {
        const std::string& n = expr->names()[i];
        if (n == "version")
            return kFormatLevel;
        if (n == "perl_version")
            return 5.036;
        return 0.0;
    }) != 0;
}

void RuleFileParser::parseLine(std::string_view rawLine, const std::string& baseDir, unsigned depth,
                               std::vector<Block>& blocks) {
    // This string owns the text that rest and the words split from it point into, so it has to
    // live until the end of the call.
    std::string stripped = stripComment(rawLine);
    std::string_view rest = trim(stripped);
    if (rest.empty())
        return;
    std::string directive = lower(firstWord(rest));
    // The top block is enough to look at, because a block inside an inactive one is itself never
    // active.
    bool active = blocks.empty() || blocks.back().active;
    // The block directives are handled before the test for active, so that nested if and endif
    // pairs are still matched up inside skipped text.
    if (directive == "ifplugin" || directive == "if") {
        Block block{false, active, {}, {}};
        // A block inside a skipped one takes over the outer cause, so its rules are recorded under
        // the plugin or feature that is really absent.
        if (!active) {
            block.reason = blocks.back().reason;
            block.what = blocks.back().what;
        } else if (directive == "ifplugin") {
            block.active = pluginImplemented(rest);
            block.reason = isNetworkPlugin(rest) ? InactiveReason::Network : InactiveReason::PluginMissing;
            block.what = std::string(rest);
        } else {
            std::string missing;
            block.active = evaluateCondition(rest, missing);
            // A block for other versions of the language is no loss; one for a missing part is.
            if (!missing.empty()) {
                block.what = missing;
                // A text that names a plugin but ends in a has_ check, such as Plugin::X::has_y,
                // asks for a feature and not for the plugin itself.
                bool plugin = missing.find("Plugin::") != std::string::npos &&
                              missing.find("::has_") == std::string::npos;
                block.reason = !plugin                    ? InactiveReason::FeatureMissing
                               : isNetworkPlugin(missing) ? InactiveReason::Network
                                                          : InactiveReason::PluginMissing;
            }
        }
        // 28 is the length of that prefix, so only the short plugin name is recorded.
        if (block.what.rfind("Mail::SpamAssassin::Plugin::", 0) == 0)
            block.what = block.what.substr(28);
        blocks.push_back(std::move(block));
        return;
    }
    if (directive == "else") {
        if (blocks.empty())
            problem("else without if");
        else {
            // Both branches stay inactive when the surrounding block is, so an else cannot switch
            // on text inside a skipped block.
            blocks.back().active = blocks.back().parentActive && !blocks.back().active;
            blocks.back().what.clear(); // the other branch is the fallback, not a missing part
        }
        return;
    }
    if (directive == "endif") {
        if (blocks.empty())
            problem("endif without if");
        else
            blocks.pop_back();
        return;
    }
    static const std::pair<const char*, RuleType> ruleTypes[] = {{"header", RuleType::Header},
                                                                 {"body", RuleType::Body},
                                                                 {"rawbody", RuleType::RawBody},
                                                                 {"full", RuleType::Full},
                                                                 {"uri", RuleType::Uri},
                                                                 {"meta", RuleType::Meta},
                                                                 {"mimeheader", RuleType::MimeHeader},
                                                                 {"uri_detail", RuleType::UriDetail}};
    // Network types count as definitions too, so that a skipped block records these rules along
    // with the local ones.
    bool definesRule =
        isNetworkRuleType(directive) || std::any_of(std::begin(ruleTypes), std::end(ruleTypes),
                                                    [&](const auto& t) { return directive == t.first; });
    if (!active) {
        // Rules of blocks for plugins or features that this engine lacks are left out, and counted.
        if (definesRule) {
            std::string_view r = rest;
            std::string name(firstWord(r));
            // The text is empty for a version condition that does not hold and after an else; such
            // rules are dropped without being counted.
            if (!blocks.back().what.empty()) {
                ++rules_.stats().skippedConditional;
                rules_.markInactive(blocks.back().reason, name, blocks.back().what);
            }
        }
        return;
    }
    for (const auto& [word, type] : ruleTypes)
        if (directive == word) {
            // The name is split off in a statement of its own because firstWord also moves rest.
            // Inside the call below, the order of the arguments would be unspecified.
            std::string_view name = firstWord(rest);
            defineRule(type, name, rest);
            return;
        }
    if (isNetworkRuleType(directive)) {
        ++rules_.stats().skippedNetwork;
        // Recorded by name with the directive as the cause; the rest of the line is not checked.
        rules_.markInactive(InactiveReason::Network, std::string(firstWord(rest)), directive);
        return;
    }
    if (directive == "lang") {
        // Lines for another language than the engine's (English) are not read.
        std::string language = lower(firstWord(rest));
        // The remainder is a full line of its own, so it goes through parseLine again with the
        // same blocks: "lang en_US describe X text" is read as "describe X text". The prefix test
        // takes in regional forms.
        if (language == "en" || language.rfind("en_", 0) == 0)
            parseLine(rest, baseDir, depth, blocks);
        return;
    }
    if (directive == "score") {
        std::string name(firstWord(rest));
        double value;
        // Only the first number counts, so "score X 1.5 2" sets 1.5. A bad line leaves the rule's
        // score as it was.
        if (!validName(name) || !parseNumber(firstWord(rest), value)) {
            ++rules_.stats().badRules;
            problem("bad score line for " + name);
            return;
        }
        rules_.setScore(name, value);
    } else if (directive == "describe") {
        std::string name(firstWord(rest));
        if (validName(name))
            rules_.setDescription(name, std::string(rest));
    } else if (directive == "tflags") {
        std::string name(firstWord(rest));
        if (validName(name))
            rules_.setTflags(name, std::string(rest));
    } else if (directive == "priority") {
        std::string name(firstWord(rest));
        double value;
        // The range keeps the conversion to int well defined; a fraction is cut off, so 1.7
        // becomes 1. A line outside the range is passed over silently.
        if (validName(name) && parseNumber(firstWord(rest), value) && value > -1e6 && value < 1e6)
            rules_.setPriority(name, static_cast<int>(value));
    } else if (directive == "replace_tag" || directive == "replace_pre" || directive == "replace_inter" ||
               directive == "replace_post") {
        std::string tag(firstWord(rest));
        // 8 is the length of "replace_", which leaves tag, pre, inter or post as the kind.
        rules_.setReplaceTag(directive.substr(8), tag, std::string(rest));
    } else if (directive == "replace_rules") {
        while (!rest.empty())
            rules_.addReplaceRule(std::string(firstWord(rest)));
    } else if (directive == "replace_start" || directive == "replace_end") {
        std::string value(rest);
        rules_.setReplaceDelimiters(directive == "replace_start" ? value : "",
                                    directive == "replace_end" ? value : "");
    } else if (isPluginSetting(directive)) {
        rules_.addSetting(directive, std::string(rest));
    } else if (directive == "required_score" || directive == "required_hits") {
        double value;
        if (parseNumber(firstWord(rest), value))
            rules_.setRequiredScore(value);
        else
            problem("bad " + directive + " line");
    } else if (directive == "whitelist_from" || directive == "welcomelist_from" ||
               directive == "blacklist_from" || directive == "blocklist_from") {
        bool white = directive == "whitelist_from" || directive == "welcomelist_from";
        RuleType list = white ? RuleType::Whitelist : RuleType::Blacklist;
        // One line may carry several addresses. They are stored in lower case, so whoever compares
        // against them has to lower the other side too.
        while (!rest.empty())
            rules_.addListEntry(list, lower(firstWord(rest)));
    } else if (directive == "rules_version") {
        double value;
        // The bounds make the value fit a 32-bit unsigned before the conversion.
        if (parseNumber(firstWord(rest), value) && value >= 0 && value < 4e9)
            rules_.setRulesVersion(static_cast<unsigned>(value));
    } else if (directive == "include") {
        std::string file(rest);
        std::filesystem::path p(file);
        // The test goes by path component: "sub/../x.cf" is refused, while a file called "a..b.cf"
        // is accepted.
        bool escapes =
            p.is_absolute() || std::any_of(p.begin(), p.end(), [](const auto& c) { return c == ".."; });
        // Depth is checked before the file is opened. With a limit of 8, a file read at depth 7
        // may still include one, which is read at depth 8 and may not include any further.
        if (file.empty() || escapes || depth >= kMaxIncludeDepth) {
            problem("include refused: " + file);
            ++rules_.stats().unreadableFiles;
            return;
        }
        loadFile((std::filesystem::path(baseDir) / p).string(), depth + 1);
    } else {
        // An unknown directive is no error, only a number in the statistics.
        ++rules_.stats().ignoredLines;
    }
}

// Fills the header part of the rule and its literal but does not compile the pattern. On false the
// rule may be partly filled, and defineRule then throws it away.
bool RuleFileParser::parseHeaderTest(std::string_view rest, Rule& rule, std::string& error) {
    HeaderTest& t = rule.header;
    if (rest.substr(0, 7) == "exists:") {
        t.exists = true;
        t.header = std::string(trim(rest.substr(7)));
        if (t.header.empty() || t.header.find_first_of(" \t") != std::string::npos) {
            error = "bad exists: test";
            return false;
        }
        return true;
    }
    size_t op = rest.find("=~");
    size_t neg = rest.find("!~");
    // The operator that comes first decides, so in "Subject !~ /a=~b/" the second one is just part
    // of the pattern.
    if (neg != std::string_view::npos && (op == std::string_view::npos || neg < op)) {
        op = neg;
        t.negated = true;
    }
    if (op == std::string_view::npos) {
        error = "header test without =~ or !~";
        return false;
    }
    std::string_view target = trim(rest.substr(0, op));
    std::string_view pattern = trim(rest.substr(op + 2));
    // Header name with modifiers: From:addr, Subject:raw, To:addr:raw.
    size_t colon = target.find(':');
    t.header = std::string(target.substr(0, colon));
    // Goes through the modifiers one by one, and each overwrites the form: for "To:addr:raw" the
    // first turn sets Address and the second sets Raw, which stays. An unknown modifier rejects
    // the rule.
    while (colon != std::string_view::npos) {
        size_t next = target.find(':', colon + 1);
        std::string mod =
            lower(target.substr(colon + 1, next == std::string_view::npos ? next : next - colon - 1));
        if (mod == "raw")
            t.form = HeaderTest::Form::Raw;
        else if (mod == "addr")
            t.form = HeaderTest::Form::Address;
        else if (mod == "name")
            t.form = HeaderTest::Form::Name;
        else {
            error = "header modifier :" + mod + " not supported";
            return false;
        }
        colon = next;
    }
    // Blanks left inside the name mean that there were extra words before the operator.
    if (t.header.empty() || t.header.find_first_of(" \t") != std::string::npos) {
        error = "bad header name";
        return false;
    }
    RegexLiteral literal;
    if (!parseRegexLiteral(pattern, literal)) {
        error = "bad pattern";
        return false;
    }
    std::string_view after = trim(pattern.substr(literal.length));
    if (!after.empty()) {
        const std::string_view key = "[if-unset:";
        // The text has to run up to the last character of the line. If only "[if-unset:" is there,
        // its last character is ":", so it is refused here and the length computed below cannot
        // wrap around.
        if (after.substr(0, key.size()) != key || after.back() != ']') {
            error = "text after the pattern";
            return false;
        }
        t.hasIfUnset = true;
        // For "[if-unset: none]" of 16 characters the key takes 10 and the bracket 1; the 5
        // between them are trimmed to "none".
        t.ifUnset = std::string(trim(after.substr(key.size(), after.size() - key.size() - 1)));
    }
    rule.literal = std::move(literal);
    return true;
}

// Reads groups of key, operator and pattern until the line is used up: "text =~ /a/ domain !~ /b/"
// gives two tests. Key and operator are split at blanks, so the blanks around the operator are
// required.
bool RuleFileParser::parseUriDetail(std::string_view rest, Rule& rule, std::string& error) {
    static const char* const keys[] = {"raw", "cleaned", "text", "type", "domain", "host"};
    while (!trim(rest).empty()) {
        UriDetailTest t;
        t.key = std::string(firstWord(rest));
        if (std::find(std::begin(keys), std::end(keys), t.key) == std::end(keys)) {
            error = "unknown uri_detail key " + t.key;
            return false;
        }
        std::string_view op = firstWord(rest);
        if (op != "=~" && op != "!~") {
            error = "uri_detail without =~ or !~";
            return false;
        }
        t.negated = op == "!~";
        // firstWord has trimmed the remainder, so the literal starts at its first character and
        // length tells where the next group begins.
        if (!parseRegexLiteral(rest, t.literal)) {
            error = "bad pattern";
            return false;
        }
        rest = trim(rest.substr(t.literal.length));
        rule.uriDetail.push_back(std::move(t));
    }
    if (rule.uriDetail.empty())
        error = "uri_detail without a test";
    return !rule.uriDetail.empty();
}

// Goes through the reasons to leave a rule out, one after the other, and adds it only when none
// applies. Syntax errors count as bad rules; functions that are not run here are marked inactive
// with their cause.
void RuleFileParser::defineEvalRule(RuleType type, std::string_view name, std::string_view call) {
    auto eval = std::make_shared<EvalCall>();
    eval->type = type;
    if (!parseEvalCall(call, *eval)) {
        ++rules_.stats().badRules;
        problem("bad eval call of " + std::string(name));
        return;
    }
    // Asked before the lookup, so that a network test is recorded as such and not as a function
    // that was not found.
    if (isNetworkEval(eval->function)) {
        ++rules_.stats().skippedNetwork;
        rules_.markInactive(InactiveReason::Network, std::string(name), eval->function);
        return;
    }
    eval->impl = findEvalFunction(eval->function);
    if (!eval->impl) {
        ++rules_.stats().skippedEval;
        rules_.markInactive(InactiveReason::EvalMissing, std::string(name), eval->function);
        return;
    }
    // A null list means that the first argument is not restricted. Otherwise the list ends with a
    // null pointer, and reaching it means the argument is not among the known ones. A call without
    // arguments is compared as an empty text.
    if (const char* const* known = eval->impl->firstArgs) {
        const std::string first = eval->args.empty() ? std::string() : eval->args[0];
        while (*known && first != *known)
            ++known;
        if (!*known) {
            ++rules_.stats().skippedEval;
            rules_.markInactive(InactiveReason::EvalMissing, std::string(name),
                                eval->function + "(" + first + ")");
            return;
        }
    }
    int arg = eval->impl->patternArg;
    // When the call leaves this argument out, the rule is still added and its pattern stays null,
    // so the function has to cope with that.
    if (arg >= 0 && static_cast<size_t>(arg) < eval->args.size()) {
        std::string error;
        RegexLiteral literal;
        const std::string& text = eval->args[static_cast<size_t>(arg)];
        // A pattern argument is written bare or as a literal.
        if (parseRegexLiteral(text, literal) && literal.length == text.size())
            eval->pattern = Pattern::compile(literal.source, literal.flags, error);
        else
            eval->pattern = Pattern::compile(text, "", error);
        // Unlike the literals of other rules, this pattern is compiled at once, so an error in it
        // shows up here and the rule is not added.
        if (!eval->pattern) {
            ++rules_.stats().badRules;
            problem(std::string(name) + ": " + error);
            return;
        }
    }
    Rule rule;
    rule.name = std::string(name);
    rule.type = type;
    rule.definition = "eval:" + std::string(call);
    rule.eval = std::move(eval);
    rules_.addRule(std::move(rule));
}

// Entry for the rule types that run here. The rule is built in a local object and handed to the
// set only when it is complete, so a bad line does not touch an earlier definition of the same
// name.
void RuleFileParser::defineRule(RuleType type, std::string_view name, std::string_view rest) {
    if (!validName(name) || rest.empty()) {
        ++rules_.stats().badRules;
        problem("bad rule definition " + std::string(name));
        return;
    }
    // find gives a negative number for an unknown name, which is what tells a new rule from a
    // redefinition.
    if (rules_.rules().size() >= kMaxRules && rules_.find(std::string(name)) < 0) {
        ++rules_.stats().badRules;
        problem("too many rules");
        return;
    }
    // Tested before the type is looked at, since an eval call may stand behind header, body and
    // the other rule words alike.
    if (rest.substr(0, 5) == "eval:") {
        defineEvalRule(type, name, rest.substr(5));
        return;
    }
    Rule rule;
    rule.name = std::string(name);
    rule.type = type;
    rule.definition = std::string(rest);
    std::string error;
    bool ok = false;
    if (type == RuleType::Header || type == RuleType::MimeHeader) {
        ok = parseHeaderTest(rest, rule, error);
    } else if (type == RuleType::UriDetail) {
        ok = parseUriDetail(rest, rule, error);
    } else if (type == RuleType::Meta) {
        // A failed parse gives null and leaves the message in error.
        auto expr = Expression::parse(rest, error);
        ok = expr != nullptr;
        rule.meta = std::move(expr);
    } else {
        RegexLiteral literal;
        // Text behind the literal is an error for these types; only header tests allow an addition
        // there.
        if (!parseRegexLiteral(rest, literal) || !trim(rest.substr(literal.length)).empty())
            error = "bad pattern";
        else {
            // Body and raw body texts hold one paragraph or line a line: ^ and $ mean its ends.
            rule.patternOptions = (type == RuleType::Body || type == RuleType::RawBody) ? PCRE2_MULTILINE : 0;
            rule.literal = std::move(literal);
            ok = true; // compiled once the tags of the rule files are known
        }
    }
    if (!ok) {
        ++rules_.stats().badRules;
        problem(rule.name + ": " + error);
        return;
    }
    rules_.addRule(std::move(rule));
}

} // namespace spamengine
