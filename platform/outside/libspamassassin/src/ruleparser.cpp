// Reads rule files (*.cf) into a rule set: rule types, scores, descriptions, conditionals and includes.
#include "ruleparser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace spamengine {

namespace {
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr size_t kMaxLineLength = 64 * 1024;
constexpr size_t kMaxRules = 100000;
constexpr unsigned kMaxIncludeDepth = 8;
constexpr size_t kMaxProblems = 20;
// The rule-file format level this engine reads; conditional blocks of rule files compare against it.
constexpr double kFormatLevel = 4.000001;
// The regex dialect level that rule files may ask for by name: PCRE2 has what that dialect offers.
constexpr double kRegexDialectLevel = 5036000;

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
    s = trim(s.substr(end));
    return word;
}

// The line without its comment ("#" starts one, "\#" is a literal "#").
std::string stripComment(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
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

bool parseNumber(std::string_view text, double& value) {
    std::string s(text);
    if (s.size() > 2 && s.front() == '(' && s.back() == ')')
        s = s.substr(1, s.size() - 2);
    char* end = nullptr;
    value = strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

// Rule types of the format that name a rule but that this engine does not evaluate.
bool isUnsupportedRuleType(const std::string& directive) {
    static const char* const types[] = {
        "mimeheader",   "askdns",           "uridnsbl",       "urirhsbl",         "urirhssub",
        "urinsrhsbl",   "urinsrhssub",      "urifullnsrhsbl", "urifullnsrhssub",  "uri_detail",
        "hashbl_email", "hashbl_acc_email", "header_eval",    "check_hashbl_uris"};
    return std::find(std::begin(types), std::end(types), directive) != std::end(types);
}
// The calls can(...), plugin(...) and has(...) of a condition replaced by 1 or 0: only the regex dialect
// level is known to be met, every other feature or plugin is taken as missing.
std::string replaceCalls(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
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
        if (close == std::string_view::npos)
            close = text.size();
        std::string_view argument = trim(text.substr(open + 1, close - open - 1));
        bool met = false;
        const std::string_view dialect = "::perl_min_version_";
        size_t at = argument.rfind(dialect);
        if (word == "can" && at != std::string_view::npos) {
            std::string digits(argument.substr(at + dialect.size()));
            met = !digits.empty() && digits.size() < 12 &&
                  std::all_of(digits.begin(), digits.end(),
                              [](char c) { return isdigit(static_cast<unsigned char>(c)); }) &&
                  std::stod(digits) <= kRegexDialectLevel;
        }
        out += met ? " 1 " : " 0 ";
        i = close < text.size() ? close + 1 : close;
    }
    return out;
}
} // namespace

void RuleFileParser::problem(const std::string& text) {
    if (rules_.stats().problems.size() < kMaxProblems)
        rules_.stats().problems.push_back(text);
}

bool RuleFileParser::loadDirectory(const std::string& dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = lower(it->path().extension().string());
        if (ext == ".cf" && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    if (ec) {
        problem("cannot read the rules directory " + dir + ": " + ec.message());
        return false;
    }
    std::sort(files.begin(), files.end());
    unsigned loaded = 0;
    for (const auto& f : files)
        if (loadFile(f.string()))
            ++loaded;
    if (loaded == 0)
        problem("no rule file in " + dir);
    return loaded > 0;
}

bool RuleFileParser::loadFile(const std::string& path, unsigned depth) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!in || ec || size > kMaxFileSize) {
        ++rules_.stats().unreadableFiles;
        problem("cannot read the rule file " + path + (size > kMaxFileSize && !ec ? " (too large)" : ""));
        return false;
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<size_t>(in.gcount()));
    ++rules_.stats().files;
    parseText(text, std::filesystem::path(path).parent_path().string(), depth);
    return true;
}

void RuleFileParser::parseText(std::string_view text, const std::string& baseDir, unsigned depth) {
    std::vector<Block> blocks;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > kMaxLineLength) {
            ++rules_.stats().badRules;
            problem("line too long");
            continue;
        }
        parseLine(line, baseDir, depth, blocks);
    }
    if (!blocks.empty())
        problem("conditional block without endif");
}

bool RuleFileParser::evaluateCondition(std::string_view expression) {
    // Optional features and plugins are absent here; the format level stands in for "version".
    std::string text = replaceCalls(expression);
    std::string error;
    auto expr = Expression::parse(text, error);
    if (!expr) {
        problem("condition not understood: " + std::string(expression));
        return false;
    }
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
    std::string stripped = stripComment(rawLine);
    std::string_view rest = trim(stripped);
    if (rest.empty())
        return;
    std::string directive = lower(firstWord(rest));
    bool active = blocks.empty() || blocks.back().active;
    if (directive == "ifplugin" || directive == "if") {
        bool on = active && directive == "if" && evaluateCondition(rest);
        blocks.push_back({on, active});
        return;
    }
    if (directive == "else") {
        if (blocks.empty())
            problem("else without if");
        else
            blocks.back().active = blocks.back().parentActive && !blocks.back().active;
        return;
    }
    if (directive == "endif") {
        if (blocks.empty())
            problem("endif without if");
        else
            blocks.pop_back();
        return;
    }
    static const std::pair<const char*, RuleType> ruleTypes[] = {
        {"header", RuleType::Header}, {"body", RuleType::Body}, {"rawbody", RuleType::RawBody},
        {"full", RuleType::Full},     {"uri", RuleType::Uri},   {"meta", RuleType::Meta}};
    if (!active) {
        // Rules of blocks for plugins or features that this engine lacks are left out, and counted.
        bool defines = isUnsupportedRuleType(directive) ||
                       std::any_of(std::begin(ruleTypes), std::end(ruleTypes),
                                   [&](const auto& t) { return directive == t.first; });
        if (defines)
            ++rules_.stats().skippedConditional;
        return;
    }
    for (const auto& [word, type] : ruleTypes)
        if (directive == word) {
            std::string_view name = firstWord(rest);
            defineRule(type, name, rest);
            return;
        }
    if (isUnsupportedRuleType(directive)) {
        ++rules_.stats().skippedUnknownType;
        return;
    }
    if (directive == "score") {
        std::string name(firstWord(rest));
        double value;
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
        while (!rest.empty())
            rules_.addListEntry(list, lower(firstWord(rest)));
    } else if (directive == "rules_version") {
        double value;
        if (parseNumber(firstWord(rest), value) && value >= 0 && value < 4e9)
            rules_.setRulesVersion(static_cast<unsigned>(value));
    } else if (directive == "include") {
        std::string file(rest);
        std::filesystem::path p(file);
        bool escapes =
            p.is_absolute() || std::any_of(p.begin(), p.end(), [](const auto& c) { return c == ".."; });
        if (file.empty() || escapes || depth >= kMaxIncludeDepth) {
            problem("include refused: " + file);
            ++rules_.stats().unreadableFiles;
            return;
        }
        loadFile((std::filesystem::path(baseDir) / p).string(), depth + 1);
    } else {
        ++rules_.stats().ignoredLines;
    }
}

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
        if (after.substr(0, key.size()) != key || after.back() != ']') {
            error = "text after the pattern";
            return false;
        }
        t.hasIfUnset = true;
        t.ifUnset = std::string(trim(after.substr(key.size(), after.size() - key.size() - 1)));
    }
    rule.pattern = Pattern::compile(literal.source, literal.flags, error);
    return rule.pattern != nullptr;
}

void RuleFileParser::defineRule(RuleType type, std::string_view name, std::string_view rest) {
    if (!validName(name) || rest.empty()) {
        ++rules_.stats().badRules;
        problem("bad rule definition " + std::string(name));
        return;
    }
    if (rest.substr(0, 5) == "eval:") {
        ++rules_.stats().skippedEval;
        return;
    }
    if (rules_.rules().size() >= kMaxRules && rules_.find(std::string(name)) < 0) {
        ++rules_.stats().badRules;
        problem("too many rules");
        return;
    }
    Rule rule;
    rule.name = std::string(name);
    rule.type = type;
    rule.definition = std::string(rest);
    std::string error;
    bool ok = false;
    if (type == RuleType::Header) {
        ok = parseHeaderTest(rest, rule, error);
    } else if (type == RuleType::Meta) {
        auto expr = Expression::parse(rest, error);
        ok = expr != nullptr;
        rule.meta = std::move(expr);
    } else {
        RegexLiteral literal;
        if (!parseRegexLiteral(rest, literal) || !trim(rest.substr(literal.length)).empty())
            error = "bad pattern";
        else {
            // Body and raw body texts hold one paragraph or line a line: ^ and $ mean its ends.
            uint32_t options = (type == RuleType::Body || type == RuleType::RawBody) ? PCRE2_MULTILINE : 0;
            rule.pattern = Pattern::compile(literal.source, literal.flags, error, options);
            ok = rule.pattern != nullptr;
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
