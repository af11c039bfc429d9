/*
 * Turns a resource script into tokens, reading included files in place. Open puts the first file
 * on a stack; Read works on the top one, an #include pushes another, and a finished file is popped
 * so that its includer continues. Peek and Next share one stored token, which gives the parser a
 * lookahead of one. Numeric #defines are collected on the way for Defined, while words are
 * returned unreplaced. The end of input and a failure both give an empty token, so the caller has
 * to look at error to tell them apart.
 */
#include "rc_lexer.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include "plutf/utf.h"

namespace rescomp {

namespace {

// "res/app.rc" gives "res" and "app.rc" gives ".". A file directly under the root gives an empty
// string, which still works when "/" and a name are appended.
std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Only blanks before `at` on its line: a '#' there starts a preprocessor line.
bool AtLineStart(const std::string& t, size_t at) {
    // The start of the text counts as a line start too. A '#' behind anything else, even a
    // comment, becomes a punctuation token.
    while (at > 0 && t[at - 1] != '\n') {
        if (!std::isspace(static_cast<unsigned char>(t[at - 1])))
            return false;
        --at;
    }
    return true;
}

} // namespace

bool Lexer::Open(const std::string& path, std::string* why) {
    baseDir_ = DirOf(path);
    if (!Push(path, 0)) {
        *why = path + ": cannot be read";
        return false;
    }
    return true;
}

// Reads the whole file before anything is pushed, so a failure leaves the stack as it was. Each
// source is allocated on its own, which keeps Read's references to it valid when the stack grows.
bool Lexer::Push(const std::string& path, int) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    auto source = std::make_unique<Source>();
    source->file = path;
    std::ostringstream text;
    text << in.rdbuf();
    source->text = text.str();
    files_.insert(path);
    stack_.push_back(std::move(source));
    return true;
}

bool Lexer::Defined(const std::string& name, long* value) const {
    auto it = defines_.find(name);
    if (it == defines_.end())
        return false;
    *value = it->second;
    return true;
}

// The reference stays good only until the next token is read. Reading ahead also carries out
// directives that stand before that token, so their defines are known from then on.
const Token& Lexer::Peek() {
    if (!peeked_) {
        peek_ = Read();
        peeked_ = true;
    }
    return peek_;
}

// Peek fills the stored token if need be; clearing the flag makes the next call read on. The
// caller gets a copy.
Token Lexer::Next() {
    Peek();
    peeked_ = false;
    return peek_;
}

// A preprocessor line at the source's position ('#' seen): #define NAME number, #include "file";
// other directives (#pragma, #ifdef guards of shared headers) are passed over.
bool Lexer::Directive(Source& s) {
    size_t end = s.text.find('\n', s.at);
    std::string line = s.text.substr(s.at, end == std::string::npos ? std::string::npos : end - s.at);
    // Stops at the newline, not behind it, so that Read counts the line. The position is moved
    // before the directive is carried out, so an includer later resumes behind its #include.
    s.at = end == std::string::npos ? s.text.size() : end;
    std::istringstream words(line.substr(1));
    std::string directive;
    words >> directive;
    if (directive == "define") {
        std::string name, value;
        // Takes one word as the value, so a comment after it is ignored.
        words >> name >> value;
        if (!value.empty()) {
            // One pair of parentheses is removed: "(42)" becomes "42".
            if (value.size() > 2 && value.front() == '(' && value.back() == ')')
                value = value.substr(1, value.size() - 2);
            try {
                size_t used = 0;
                // Base 0 accepts C notation: "0x10" is 16 and "010" is 8. used tells how far the
                // number went, so "12ab" is not stored, while "100L" is, with one suffix letter
                // left over.
                long number = std::stol(value, &used, 0);
                if (used == value.size() ||
                    (used + 1 == value.size() && (value.back() == 'L' || value.back() == 'U')))
                    defines_[name] = number;
            } catch (...) {
                // a define that is no number is not used by resources
            }
        }
    } else if (directive == "include") {
        std::string rest;
        std::getline(words, rest);
        // Looks for the first and the last delimiter. A single quote mark makes both positions
        // equal, which the check below refuses along with none at all.
        size_t open = rest.find_first_of("\"<"), close = rest.find_last_of("\">");
        if (open == std::string::npos || close <= open) {
            error = s.file + ":" + std::to_string(s.line) + ": #include without a file name";
            return false;
        }
        std::string name = rest.substr(open + 1, close - open - 1);
        // Relative names start from the including file's directory, not the process's: "c.h"
        // included by "sub/b.h" is "sub/c.h".
        std::string path = name[0] == '/' ? name : DirOf(s.file) + "/" + name;
        int line = s.line;
        std::string file = s.file;
        if (!Push(path, line)) {
            error = file + ":" + std::to_string(line) + ": cannot include " + name;
            return false;
        }
    }
    return true;
}

Token Lexer::Read() {
    while (!stack_.empty()) {
        Source& s = *stack_.back();
        const std::string& t = s.text;
        while (s.at < t.size()) {
            char c = t[s.at];
            if (c == '\n') {
                ++s.line;
                ++s.at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++s.at;
            } else if (c == '/' && s.at + 1 < t.size() && t[s.at + 1] == '/') {
                while (s.at < t.size() && t[s.at] != '\n')
                    ++s.at;
            } else if (c == '/' && s.at + 1 < t.size() && t[s.at + 1] == '*') {
                size_t end = t.find("*/", s.at + 2);
                // Newlines inside the comment are counted so that later tokens keep their right
                // line. A comment that is never closed runs to the end of its file.
                for (size_t i = s.at; i < (end == std::string::npos ? t.size() : end); ++i)
                    s.line += t[i] == '\n';
                s.at = end == std::string::npos ? t.size() : end + 2;
            } else if (c == '#' && AtLineStart(t, s.at)) {
                // A deeper stack afterwards is the sign that an #include was carried out and s is
                // no longer the source to read.
                size_t depth = stack_.size();
                if (!Directive(s))
                    return {};
                if (stack_.size() != depth)
                    break; // an included file is read first
            } else {
                break;
            }
        }
        // Fetched again because a directive may have pushed a file. If the top is used up, it is
        // popped and the one below continues, which also covers an empty included file.
        Source& top = *stack_.back();
        if (top.at >= top.text.size()) {
            stack_.pop_back();
            continue;
        }
        // A new file has had none of its blanks, comments or directives skipped, and t still
        // refers to the old one, so the loop starts over with it.
        if (&top != &s)
            continue;
        Token token;
        token.file = top.file;
        token.line = top.line;
        char c = t[top.at];
        // L"..." and "..." give the same token; the prefix is only stepped over.
        if (c == '"' || (c == 'L' && top.at + 1 < t.size() && t[top.at + 1] == '"')) {
            top.at += c == 'L' ? 2 : 1;
            token.kind = Token::Text;
            while (true) {
                if (top.at >= t.size() || t[top.at] == '\n') {
                    error = top.file + ":" + std::to_string(token.line) + ": text without its closing quote";
                    return {};
                }
                char d = t[top.at++];
                if (d == '"') {
                    if (top.at < t.size() && t[top.at] == '"') { // "" is a quote inside the text
                        token.text += '"';
                        ++top.at;
                        continue;
                    }
                    break;
                }
                if (d != '\\') {
                    token.text += d;
                    continue;
                }
                // A backslash at the very end of the file goes back to the check above, which
                // reports the missing quote.
                if (top.at >= t.size())
                    continue;
                char e = t[top.at++];
                switch (e) {
                case 'n':
                    token.text += '\n';
                    break;
                case 'r':
                    token.text += '\r';
                    break;
                case 't':
                    token.text += '\t';
                    break;
                case 'a':
                    token.text += '\x08';
                    break; // the menus' right-aligned accelerator text
                case '0':
                    token.text += '\0';
                    break;
                case '\\':
                    token.text += '\\';
                    break;
                case '"':
                    token.text += '"';
                    break;
                case 'x': {
                    unsigned long value = 0;
                    int digits = 0;
                    // Takes up to four digits and appends the code point as UTF-8: \x00e9 becomes
                    // the bytes C3 A9. A hex letter that follows is taken as well, so "\x41b" is
                    // one character, 0x41B.
                    while (digits < 4 && top.at < t.size() &&
                           std::isxdigit(static_cast<unsigned char>(t[top.at]))) {
                        value = value * 16 + std::stoul(std::string(1, t[top.at++]), nullptr, 16);
                        ++digits;
                    }
                    plutf::AppendUtf8(token.text, static_cast<char32_t>(value));
                    break;
                }
                default:
                    // An unknown escape keeps its backslash, so "C:\dir" comes through unchanged.
                    token.text += '\\';
                    token.text += e;
                }
            }
            return token;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '-' && top.at + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[top.at + 1])))) {
            size_t used = 0;
            try {
                // Only the next 24 characters are copied, which avoids copying the rest of the
                // file for each number. Base 0 reads hexadecimal and octal as in #define.
                token.value = std::stol(t.substr(top.at, 24), &used, 0);
            } catch (...) {
                error = top.file + ":" + std::to_string(token.line) + ": a number out of range";
                return {};
            }
            top.at += used;
            // Suffix letters belong to the number; left in place, the L of "100L" would be read as
            // a word of its own.
            while (top.at < t.size() &&
                   (t[top.at] == 'L' || t[top.at] == 'l' || t[top.at] == 'U' || t[top.at] == 'u'))
                ++top.at;
            token.kind = Token::Number;
            return token;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = top.at;
            while (top.at < t.size() &&
                   (std::isalnum(static_cast<unsigned char>(t[top.at])) || t[top.at] == '_'))
                ++top.at;
            token.kind = Token::Word;
            token.text = t.substr(start, top.at - start);
            return token;
        }
        // Everything else is one character per token, so "||" arrives as two.
        token.kind = Token::Punct;
        token.text = std::string(1, c);
        ++top.at;
        return token;
    }
    return {};
}

} // namespace rescomp
