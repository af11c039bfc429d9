/*
 * Turns the tokens of a resource script into a flat list of resources. Run calls Statement until
 * the tokens end; Statement follows the script's LANGUAGE and passes each named resource to the
 * parser registered for its kind, or to FileResource. The parsers share the helpers here for
 * numbers, texts and punctuation, and Add stamps a result with the language of the resource being
 * read. Strings take another path: they gather in strings_ over all STRINGTABLE statements, and
 * FinishStrings packs them after the last statement. A false return ends the run, with the reason
 * in error.
 */
#include "rc_parser.h"

#include <set>
#include "plutf/utf.h"

namespace rescomp {

namespace {

bool IsWord(const Token& t, const char* word) {
    return t.kind == Token::Word && t.text == word;
}

bool IsPunct(const Token& t, const char* p) {
    return t.kind == Token::Punct && t.text == p;
}

// Changes only ASCII a to z, so the bytes of a longer UTF-8 character pass through untouched.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

// Fills kinds_ and names_ before any statement is read. A later AddKind or AddName with the same
// word replaces the entry.
Parser::Parser(Lexer& lexer) : lexer_(lexer) {
    AddFileKinds(*this);
    AddLanguageNames(*this);
}

std::u16string Parser::Utf16(const std::string& utf8) {
    std::u16string out;
    std::string_view rest = utf8;
    while (!rest.empty()) {
        char32_t cp = 0;
        size_t illFormed = 0;
        size_t used = plutf::DecodeUtf8(rest, &cp, &illFormed);
        // Nothing decoded: one replacement character stands for the ill-formed bytes. The loop
        // ends only because each pass shortens rest, so illFormed must not be 0 here.
        if (used == 0) {
            cp = plutf::kReplacement;
            used = illFormed;
        }
        plutf::AppendUtf16(out, cp);
        rest.remove_prefix(used);
    }
    return out;
}

// Keeps the first message, so callers further up may call it again without hiding the cause. A
// lexer error goes before why, because the lexer then returns End and the parser's complaint would
// only be a consequence. It returns false so that callers can write return Fail(...).
bool Parser::Fail(const Token& at, const std::string& why) {
    if (error.empty())
        error = (lexer_.error.empty() ? at.file + ":" + std::to_string(at.line) + ": " + why : lexer_.error);
    return false;
}

bool Parser::Expect(const std::string& punct) {
    Token t = lexer_.Next();
    if (t.kind != Token::Punct || t.text != punct)
        return Fail(t, "'" + punct + "' expected");
    return true;
}

// The comma is optional, so this is true in either case and can stand in a chain of conditions.
bool Parser::SkipComma() {
    if (IsPunct(lexer_.Peek(), ","))
        lexer_.Next();
    return true;
}

bool Parser::Begin() {
    Token t = lexer_.Next();
    if (IsWord(t, "BEGIN") || IsPunct(t, "{"))
        return true;
    return Fail(t, "BEGIN expected");
}

// False at the end of the script as well, so a loop on it has to fail on an End token by itself.
// The END is only looked at; the caller takes it.
bool Parser::AtEnd() {
    const Token& t = lexer_.Peek();
    return IsWord(t, "END") || IsPunct(t, "}");
}

// Takes options in any order until another token comes. LANGUAGE here sets resourceLanguage_
// alone, so it holds for this resource and the next statement returns to language_.
void Parser::SkipOptions() {
    static const std::set<std::string> memory = {"DISCARDABLE", "MOVEABLE",   "FIXED",  "PURE",     "IMPURE",
                                                 "PRELOAD",     "LOADONCALL", "SHARED", "NONSHARED"};
    while (true) {
        const Token& t = lexer_.Peek();
        if (t.kind == Token::Word && memory.count(t.text)) {
            lexer_.Next();
        } else if (IsWord(t, "CHARACTERISTICS") || IsWord(t, "VERSION")) {
            lexer_.Next();
            long ignored = 0;
            Number(&ignored);
        } else if (IsWord(t, "LANGUAGE")) {
            lexer_.Next();
            long primary = 0, sub = 0;
            if (Number(&primary) && Expect(",") && Number(&sub))
                resourceLanguage_ = static_cast<WORD>((sub << 10) | primary);
        } else {
            return;
        }
    }
}

// Reads one operand. NOT is only reported through negated, with the plain value left in place,
// because clearing bits needs the left side that Number holds. NOT and minus bind to a single
// operand: -1 + 3 is 2.
bool Parser::Term(long* value, bool* negated) {
    Token t = lexer_.Next();
    *negated = false;
    if (IsWord(t, "NOT")) {
        bool inner = false;
        if (!Term(value, &inner))
            return false;
        *negated = true;
        return true;
    }
    if (t.kind == Token::Number) {
        *value = t.value;
        return true;
    }
    if (IsPunct(t, "(")) {
        return Number(value) && Expect(")");
    }
    if (IsPunct(t, "-")) {
        bool inner = false;
        if (!Term(value, &inner))
            return false;
        *value = -*value;
        return true;
    }
    if (t.kind == Token::Word) {
        // A #define is asked before names_, so the script's own value wins over a built-in name.
        if (lexer_.Defined(t.text, value))
            return true;
        auto it = names_.find(t.text);
        if (it != names_.end()) {
            *value = it->second;
            return true;
        }
        return Fail(t, "'" + t.text + "' is not a known name");
    }
    return Fail(t, "a number expected");
}

bool Parser::Number(long* value) {
    bool negated = false;
    if (!Term(value, &negated))
        return false;
    // A leading NOT has nothing to clear yet and counts as 0.
    if (negated)
        *value = 0;
    // Works strictly from left to right with no precedence: 1 | 2 + 4 is (1 | 2) + 4 = 7.
    while (true) {
        const Token& t = lexer_.Peek();
        if (!(IsPunct(t, "|") || IsPunct(t, "+") || IsPunct(t, "-")))
            return true;
        char op = lexer_.Next().text[0];
        long next = 0;
        if (!Term(&next, &negated))
            return false;
        // NOT decides the operation whatever the operator was: 7 | NOT 2 gives 5.
        if (negated)
            *value &= ~next;
        else if (op == '|')
            *value |= next;
        else if (op == '+')
            *value += next;
        else
            *value -= next;
    }
}

bool Parser::Text(std::string* text) {
    Token t = lexer_.Next();
    if (t.kind != Token::Text)
        return Fail(t, "a quoted text expected");
    *text = t.text;
    while (lexer_.Peek().kind == Token::Text)
        *text += lexer_.Next().text;
    return true;
}

std::string Parser::FilePath(const std::string& name) const {
    return !name.empty() && name[0] == '/' ? name : lexer_.BaseDir() + "/" + name;
}

// Type, name and language together must be unique; the same name in another language is a separate
// resource. Call it before the next Statement, which resets resourceLanguage_.
bool Parser::Add(const Token& at, Key type, const Key& name, std::vector<uint8_t> data) {
    for (const Entry& e : entries_)
        if (e.type == type && e.name == name && e.language == resourceLanguage_)
            return Fail(at, "resource given twice in one language");
    entries_.push_back({std::move(type), name, resourceLanguage_, std::move(data)});
    return true;
}

bool Parser::Name(const Token& t, Key* name) {
    long value = 0;
    // A #define turns a word into a number, but names_ is not asked, so a built-in name such as a
    // style stays a text name here.
    if (t.kind == Token::Number || (t.kind == Token::Word && lexer_.Defined(t.text, &value))) {
        if (t.kind == Token::Number)
            value = t.value;
        if (value < 0 || value > 0xFFFF)
            return Fail(t, "a resource number must lie in 0..65535");
        *name = Key{true, static_cast<WORD>(value), {}};
        return true;
    }
    if (t.kind == Token::Word || t.kind == Token::Text) {
        *name = Key{false, 0, Utf16(Upper(t.text))};
        return true;
    }
    return Fail(t, "a resource name expected");
}

bool Parser::StringTable(const Token& at) {
    SkipOptions();
    if (!Begin())
        return false;
    while (!AtEnd()) {
        // A copy, since it is needed for messages and stored with the string after the lexer has
        // moved on.
        Token idToken = lexer_.Peek();
        if (idToken.kind == Token::End)
            return Fail(at, "STRINGTABLE without its END");
        long id = 0;
        std::string text;
        if (!Number(&id) || !SkipComma() || !Text(&text))
            return false;
        if (id < 0 || id > 0xFFFF)
            return Fail(idToken, "a string id must lie in 0..65535");
        // One table per language for the whole script, so duplicates are found across separate
        // STRINGTABLE statements too.
        auto& table = strings_[resourceLanguage_];
        if (table.count(static_cast<WORD>(id)))
            return Fail(idToken, "string " + std::to_string(id) + " given twice in one language");
        table.emplace(static_cast<WORD>(id), std::make_pair(Utf16(text), idToken));
    }
    lexer_.Next();
    return true;
}

// Packs strings in blocks of 16 by id, numbered from 1: id 17 goes to block (17 >> 4) + 1 = 2,
// slot 17 & 15 = 1. The blocks hold pointers into strings_, which must not change meanwhile.
void Parser::FinishStrings() {
    for (const auto& [language, table] : strings_) {
        std::map<WORD, std::vector<const std::u16string*>> blocks;
        for (const auto& [id, text] : table) {
            auto& block = blocks[static_cast<WORD>((id >> 4) + 1)];
            block.resize(16, nullptr);
            block[id & 15] = &text.first;
        }
        for (const auto& [number, block] : blocks) {
            std::vector<uint8_t> data;
            for (const std::u16string* text : block) {
                // An unused slot is written as length 0, so a string's place alone gives its id.
                // Length and characters are 16-bit, low byte first: "Hi" becomes 02 00 48 00 69
                // 00.
                size_t n = text ? text->size() : 0;
                data.push_back(static_cast<uint8_t>(n));
                data.push_back(static_cast<uint8_t>(n >> 8));
                for (size_t i = 0; i < n; ++i) {
                    data.push_back(static_cast<uint8_t>((*text)[i]));
                    data.push_back(static_cast<uint8_t>((*text)[i] >> 8));
                }
            }
            entries_.push_back({Key{true, 6, {}}, Key{true, number, {}}, language, std::move(data)});
        }
    }
}

bool Parser::Statement() {
    Token t = lexer_.Next();
    // Drops the LANGUAGE line of the resource before.
    resourceLanguage_ = language_;
    if (IsWord(t, "LANGUAGE")) {
        long primary = 0, sub = 0;
        if (!Number(&primary) || !Expect(",") || !Number(&sub))
            return false;
        // The two parts share 16 bits, 10 for the primary and 6 for the sublanguage: 9 and 1 give
        // (1 << 10) | 9 = 1033.
        if (primary < 0 || primary > 0x3FF || sub < 0 || sub > 0x3F)
            return Fail(t, "a language is a primary language below 1024 and a sublanguage below 64");
        language_ = static_cast<WORD>((sub << 10) | primary);
        return true;
    }
    if (IsWord(t, "STRINGTABLE"))
        return StringTable(t);
    Key name;
    if (!Name(t, &name))
        return false;
    Token kind = lexer_.Next();
    if (kind.kind == Token::Number) {
        if (kind.value < 1 || kind.value > 0xFFFF)
            return Fail(kind, "a resource type number must lie in 1..65535");
        return FileResource(*this, kind, Key{true, static_cast<WORD>(kind.value), {}}, name);
    }
    if (kind.kind != Token::Word)
        return Fail(kind, "a resource kind expected after the name");
    auto it = kinds_.find(kind.text);
    if (it != kinds_.end())
        return it->second(*this, name);
    // A type of the script's own: a named type with the data of a file.
    return FileResource(*this, kind, Key{false, 0, Utf16(Upper(kind.text))}, name);
}

bool Parser::Run(std::vector<Entry>* entries) {
    while (lexer_.Peek().kind != Token::End) {
        if (!Statement())
            return false;
    }
    // The lexer also returns End on an unreadable token, so the loop alone does not prove that the
    // script was read to its end.
    if (!lexer_.error.empty())
        return Fail(lexer_.Peek(), lexer_.error);
    // Has to come before entries_ is moved out, or the strings would be missing from the result.
    FinishStrings();
    *entries = std::move(entries_);
    return true;
}

} // namespace rescomp
