// Jet SQL tokens; quotes inside strings are doubled, brackets hold any character but "]".
#include "jet_lexer.h"
#include "dao/errors.h"
#include <cctype>

namespace dao::jet {

namespace {
// Turns Jet SQL text into a list of tokens in one left-to-right pass, choosing each token's kind
// from its first character and dropping the delimiters of brackets, strings and dates. Malformed
// text throws through ThrowDao with the caller's error code and the whole input quoted. The list
// closes with an End token placed at the length of the text, so even empty input yields one token.
// Bytes from 0x80 up count as name characters, which keeps UTF-8 names whole.
bool IsNameStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c >= 0x80;
}
} // namespace

std::vector<Token> Lex(std::string_view s, long errorCode) {
    std::vector<Token> out;
    size_t i = 0;
    auto fail = [&](const char* what) {
        ThrowDao(errorCode,
                 std::string("Syntax error (") + what + ") in query expression '" + std::string(s) + "'.");
    };
    while (i < s.size()) {
        unsigned char c = s[i];
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        Token t;
        t.offset = i;
        if (c == '[') {
            size_t end = s.find(']', i + 1);
            if (end == std::string_view::npos) {
                fail("missing ]");
            }
            t.kind = Tok::Bracketed;
            t.text = std::string(s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '\'' || c == '"') {
            t.kind = Tok::String;
            size_t j = i + 1;
            bool closed = false;
            while (j < s.size()) {
                if (s[j] == static_cast<char>(c)) {
                    // A quote is doubled only inside a string opened by the same kind: 'it''s' and
                    // "it's" both give the text it's. Testing for the pair before closing keeps
                    // the first of the two from ending the string.
                    if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) {
                        t.text += s[j];
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                t.text += s[j++];
            }
            if (!closed) {
                fail("missing operator or quote");
            }
            i = j;
        } else if (c == '#') {
            size_t end = s.find('#', i + 1);
            if (end == std::string_view::npos) {
                fail("missing #");
            }
            t.kind = Tok::Date;
            t.text = std::string(s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (std::isdigit(c) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                ++j;
            }
            if (j < s.size() && s[j] == '.') {
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                    ++j;
                }
            }
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) {
                    ++k;
                }
                // The exponent is taken only when a digit follows: 1.5e3 is one number, while 1e
                // is the number 1 and then the name e.
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    j = k;
                    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                        ++j;
                    }
                }
            }
            t.kind = Tok::Number;
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else if (IsNameStart(c)) {
            // Keywords come out as plain names; the parser tells them apart by context. A
            // bracketed name keeps its own kind, so it is not read as a keyword.
            size_t j = i;
            while (j < s.size() && IsNameChar(static_cast<unsigned char>(s[j]))) {
                ++j;
            }
            t.kind = Tok::Name;
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else {
            t.kind = Tok::Symbol;
            // Pairs are tried before single characters, or <= would split into < and =. != is
            // stored as <>, leaving the parser one spelling to test.
            if (i + 1 < s.size()) {
                std::string two(s.substr(i, 2));
                if (two == "<>" || two == "<=" || two == ">=" || two == "!=") {
                    t.text = two == "!=" ? "<>" : two;
                    i += 2;
                    out.push_back(std::move(t));
                    continue;
                }
            }
            static const std::string_view kSymbols = "(),.;*=<>+-/\\&^!";
            if (kSymbols.find(static_cast<char>(c)) == std::string_view::npos) {
                fail("invalid character");
            }
            t.text = std::string(1, static_cast<char>(c));
            ++i;
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.offset = s.size();
    out.push_back(end);
    return out;
}

} // namespace dao::jet
