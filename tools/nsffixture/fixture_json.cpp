// The JSON reader: RFC 8259 values, UTF-8 output for \u escapes (surrogate pairs joined), no
// duplicate member names, nothing but white space after the value.
#include "fixture_json.h"
#include <cmath>
#include <cstdlib>

namespace nsffixture {

const JsonValue* JsonValue::Find(std::string_view name) const {
    for (const auto& [key, value] : members) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

namespace {

class Parser {
  public:
    Parser(std::string_view input, JsonLimits limits) : in_(input), limits_(limits) {}

    bool Document(JsonValue* value, std::string* error) {
        if (in_.size() > limits_.maxInput) {
            return Fail("the file is too large", error);
        }
        SkipSpace();
        if (!Value(value, 0)) {
            return Fail(message_, error);
        }
        SkipSpace();
        if (pos_ != in_.size()) {
            return Fail("text after the value", error);
        }
        return true;
    }

  private:
    bool Fail(const std::string& what, std::string* error) {
        if (error != nullptr) {
            *error = what + " at offset " + std::to_string(errorPos_ != npos ? errorPos_ : pos_);
        }
        return false;
    }
    bool Error(const char* what) {
        message_ = what;
        errorPos_ = pos_;
        return false;
    }
    bool AtEnd() const { return pos_ >= in_.size(); }
    char Peek() const { return AtEnd() ? '\0' : in_[pos_]; }
    void SkipSpace() {
        while (!AtEnd() &&
               (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool Literal(std::string_view word) {
        if (in_.substr(pos_, word.size()) != word) {
            return Error("unknown literal");
        }
        pos_ += word.size();
        return true;
    }

    bool Value(JsonValue* value, size_t depth) {
        if (depth > limits_.maxDepth) {
            return Error("nested too deeply");
        }
        switch (Peek()) {
        case '{':
            return Object(value, depth);
        case '[':
            return Array(value, depth);
        case '"':
            value->kind = JsonValue::Kind::String;
            return String(&value->text);
        case 't':
            value->kind = JsonValue::Kind::Bool;
            value->boolean = true;
            return Literal("true");
        case 'f':
            value->kind = JsonValue::Kind::Bool;
            return Literal("false");
        case 'n':
            value->kind = JsonValue::Kind::Null;
            return Literal("null");
        default:
            return Number(value);
        }
    }

    bool Object(JsonValue* value, size_t depth) {
        value->kind = JsonValue::Kind::Object;
        ++pos_;
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (Peek() != '"') {
                return Error("a member name expected");
            }
            size_t at = pos_;
            std::string name;
            if (!String(&name)) {
                return false;
            }
            if (value->Find(name) != nullptr) {
                pos_ = at;
                return Error("a member name used twice");
            }
            SkipSpace();
            if (Peek() != ':') {
                return Error("':' expected");
            }
            ++pos_;
            SkipSpace();
            JsonValue member;
            if (!Value(&member, depth + 1)) {
                return false;
            }
            value->members.push_back(JsonMember{std::move(name), std::move(member)});
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            return Error("',' or '}' expected");
        }
    }

    bool Array(JsonValue* value, size_t depth) {
        value->kind = JsonValue::Kind::Array;
        ++pos_;
        SkipSpace();
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            JsonValue element;
            if (!Value(&element, depth + 1)) {
                return false;
            }
            value->elements.push_back(std::move(element));
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            return Error("',' or ']' expected");
        }
    }

    bool Hex4(unsigned* code) {
        if (in_.size() - pos_ < 4) {
            return Error("a short \\u escape");
        }
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = in_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return Error("a bad \\u escape");
            }
        }
        *code = v;
        return true;
    }

    static void Utf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool Escape(std::string* out) {
        if (AtEnd()) {
            return Error("an unterminated string");
        }
        char c = in_[pos_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            *out += c;
            return true;
        case 'b':
            *out += '\b';
            return true;
        case 'f':
            *out += '\f';
            return true;
        case 'n':
            *out += '\n';
            return true;
        case 'r':
            *out += '\r';
            return true;
        case 't':
            *out += '\t';
            return true;
        case 'u': {
            unsigned code = 0;
            if (!Hex4(&code)) {
                return false;
            }
            if (code >= 0xDC00 && code <= 0xDFFF) {
                return Error("a lone low surrogate");
            }
            if (code >= 0xD800 && code <= 0xDBFF) {
                unsigned low = 0;
                if (in_.substr(pos_, 2) != "\\u") {
                    return Error("a high surrogate without its pair");
                }
                pos_ += 2;
                if (!Hex4(&low)) {
                    return false;
                }
                if (low < 0xDC00 || low > 0xDFFF) {
                    return Error("a high surrogate without its pair");
                }
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            Utf8(code, out);
            return true;
        }
        default:
            return Error("an unknown escape");
        }
    }

    bool String(std::string* out) {
        ++pos_; // the opening quote
        while (!AtEnd()) {
            char c = in_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return Error("a control character in a string");
            }
            ++pos_;
            if (c == '\\') {
                if (!Escape(out)) {
                    return false;
                }
            } else {
                *out += c;
            }
        }
        return Error("an unterminated string");
    }

    bool Number(JsonValue* value) {
        size_t start = pos_;
        if (Peek() == '-') {
            ++pos_;
        }
        if (Peek() == '0') {
            ++pos_;
        } else if (Peek() >= '1' && Peek() <= '9') {
            while (Peek() >= '0' && Peek() <= '9') {
                ++pos_;
            }
        } else {
            return Error("a value expected");
        }
        if (Peek() == '.') {
            ++pos_;
            if (!(Peek() >= '0' && Peek() <= '9')) {
                return Error("a digit expected after '.'");
            }
            while (Peek() >= '0' && Peek() <= '9') {
                ++pos_;
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') {
                ++pos_;
            }
            if (!(Peek() >= '0' && Peek() <= '9')) {
                return Error("a digit expected in the exponent");
            }
            while (Peek() >= '0' && Peek() <= '9') {
                ++pos_;
            }
        }
        if (pos_ - start > 64) {
            pos_ = start;
            return Error("a number too long");
        }
        std::string digits(in_.substr(start, pos_ - start)); // terminated for strtod
        value->kind = JsonValue::Kind::Number;
        value->number = std::strtod(digits.c_str(), nullptr);
        if (!std::isfinite(value->number)) {
            pos_ = start;
            return Error("a number out of range");
        }
        return true;
    }

    static constexpr size_t npos = static_cast<size_t>(-1);
    std::string_view in_;
    JsonLimits limits_;
    size_t pos_ = 0;
    size_t errorPos_ = npos;
    std::string message_;
};

} // namespace

bool ParseJson(std::string_view input, JsonValue* value, std::string* error, JsonLimits limits) {
    *value = JsonValue{};
    return Parser(input, limits).Document(value, error);
}

} // namespace nsffixture
