// Parser of selection formulas.  It accepts exactly the documented forms and reports anything else,
// so that a formula is never run as a selection other than the one written.
#include "search_formula.h"
#include "notesrt/nsferr.h"
#include <cctype>
#include <strings.h>

namespace notesrt::store {

namespace {

class Parser {
  public:
    Parser(std::string_view text, Selection* selection, CompileError* error)
        : text_(text), selection_(selection), error_(error) {}

    bool Run() {
        SkipSpace();
        if (!Keyword("SELECT")) {
            return Fail(ERR_FORMULA_SYNTAX, 1);
        }
        SkipSpace();
        if (!Expression()) {
            return false;
        }
        SkipSpace();
        if (pos_ != text_.size()) {
            return Unexpected();
        }
        return true;
    }

  private:
    static bool NameStart(char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    }
    static bool NameChar(char c) { return NameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ >= text_.size(); }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) {
            ++pos_;
        }
    }

    // A keyword (any case) not followed by a name character.
    bool Keyword(std::string_view word) {
        if (text_.size() - pos_ < word.size() ||
            strncasecmp(text_.data() + pos_, word.data(), word.size()) != 0) {
            return false;
        }
        size_t end = pos_ + word.size();
        if (end < text_.size() && NameChar(text_[end])) {
            return false;
        }
        pos_ = end;
        return true;
    }

    bool Fail(STATUS code, size_t length) {
        error_->code = code;
        error_->offset = pos_;
        error_->length = length;
        return false;
    }

    // Operators and functions outside the supported forms are told apart from plain syntax errors.
    bool Unexpected() {
        char c = Peek();
        if (c == '|' || c == '!' || c == '<' || c == '>' || c == ':' || c == '@' || c == '{' || c == '[' ||
            std::isdigit(static_cast<unsigned char>(c))) {
            return Fail(ERR_FORMULA_UNSUPPORTED, 1);
        }
        return Fail(ERR_FORMULA_SYNTAX, AtEnd() ? 0 : 1);
    }

    bool Expression() {
        if (!Term()) {
            return false;
        }
        for (;;) {
            SkipSpace();
            if (Peek() != '&') {
                return true;
            }
            ++pos_;
            SkipSpace();
            if (!Term()) {
                return false;
            }
        }
    }

    bool Term() {
        if (Peek() == '(') {
            ++pos_;
            SkipSpace();
            if (!Expression()) {
                return false;
            }
            SkipSpace();
            if (Peek() != ')') {
                return Unexpected();
            }
            ++pos_;
            return true;
        }
        if (Peek() == '@') {
            if (Keyword("@All")) {
                return true;
            }
            return Fail(ERR_FORMULA_UNSUPPORTED, 1);
        }
        if (!NameStart(Peek())) {
            return Unexpected();
        }
        Condition condition;
        while (!AtEnd() && NameChar(Peek())) {
            condition.name += text_[pos_++];
        }
        SkipSpace();
        if (Peek() != '=') {
            return Unexpected();
        }
        ++pos_;
        SkipSpace();
        if (!String(&condition.value)) {
            return false;
        }
        selection_->conditions.push_back(std::move(condition));
        return true;
    }

    bool String(std::string* value) {
        if (Peek() != '"') {
            return Unexpected();
        }
        size_t start = pos_++;
        while (!AtEnd()) {
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
                if (next != '"' && next != '\\') {
                    return Fail(ERR_FORMULA_STRING, 2);
                }
                *value += next;
                pos_ += 2;
                continue;
            }
            *value += c;
            ++pos_;
        }
        pos_ = start;
        return Fail(ERR_FORMULA_STRING, text_.size() - start);
    }

    std::string_view text_;
    Selection* selection_;
    CompileError* error_;
    size_t pos_ = 0;
};

} // namespace

bool ParseSelection(std::string_view text, Selection* selection, CompileError* error) {
    *selection = Selection{};
    *error = CompileError{};
    return Parser(text, selection, error).Run();
}

} // namespace notesrt::store
