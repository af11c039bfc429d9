// The JSON reader: nlohmann-json's parser fills our value model through its SAX interface. The model
// keeps the members in their order in the file and refuses duplicate names; errors are given in the
// fixture tool's own words with the byte offset where the reading stopped.
#include "fixture_json.h"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>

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

// A character iterator that tells how far the parser has read; the SAX events carry no positions.
class CountingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, const char* base, size_t* read) : p_(p), base_(base), read_(read) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        *read_ = static_cast<size_t>(p_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

  private:
    const char* p_ = nullptr;
    const char* base_ = nullptr;
    size_t* read_ = nullptr;
};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text between two markers of the parser's message, or empty.
std::string_view Between(std::string_view text, std::string_view open, std::string_view close) {
    size_t start = text.find(open);
    if (start == std::string_view::npos) {
        return {};
    }
    start += open.size();
    size_t end = text.find(close, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

class Builder {
  public:
    using json = nlohmann::json;

    Builder(std::string_view input, JsonLimits limits, const size_t* read)
        : in_(input), limits_(limits), read_(read) {}

    JsonValue& Root() { return root_; }
    const std::string& Message() const { return message_; }
    size_t Offset() const { return offset_; }

    bool null() { return Scalar(JsonValue{}); }
    bool boolean(bool b) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = b;
        return Scalar(std::move(v));
    }
    bool number_integer(json::number_integer_t n) { return Number(static_cast<double>(n)); }
    bool number_unsigned(json::number_unsigned_t n) { return Number(static_cast<double>(n)); }
    bool number_float(json::number_float_t n, const json::string_t& raw) {
        if (raw.size() > kMaxNumber) {
            return Fail("a number too long", NumberStart(raw));
        }
        return Number(n);
    }
    bool string(json::string_t& s) {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.text = std::move(s);
        return Scalar(std::move(v));
    }
    bool binary(json::binary_t&) { return Fail("a value expected", *read_); }
    bool start_object(size_t) { return Open(JsonValue::Kind::Object); }
    bool start_array(size_t) { return Open(JsonValue::Kind::Array); }
    bool key(json::string_t& name) {
        if (open_.back().Find(name) != nullptr) {
            return Fail("a member name used twice", StringStart(*read_ - 1));
        }
        keys_.push_back(std::move(name));
        return true;
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool parse_error(size_t position, const std::string& lastToken, const nlohmann::detail::exception& ex) {
        Refusal(position, lastToken, ex);
        return false;
    }

  private:
    static constexpr size_t kMaxNumber = 64;

    bool Fail(const char* what, size_t offset) {
        message_ = what;
        offset_ = offset;
        return false;
    }

    bool Number(double n) {
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        v.number = n;
        return Scalar(std::move(v));
    }
    bool Scalar(JsonValue v) {
        if (open_.size() > limits_.maxDepth) {
            return Fail("nested too deeply", *read_);
        }
        Add(std::move(v));
        return true;
    }
    bool Open(JsonValue::Kind kind) {
        if (open_.size() > limits_.maxDepth) {
            return Fail("nested too deeply", *read_ - 1);
        }
        open_.emplace_back().kind = kind;
        return true;
    }
    bool Close() {
        JsonValue done = std::move(open_.back());
        open_.pop_back();
        Add(std::move(done));
        return true;
    }
    void Add(JsonValue v) {
        if (open_.empty()) {
            root_ = std::move(v);
            rootDone_ = true;
        } else if (open_.back().Is(JsonValue::Kind::Array)) {
            open_.back().elements.push_back(std::move(v));
        } else {
            open_.back().members.push_back(JsonMember{std::move(keys_.back()), std::move(v)});
            keys_.pop_back();
        }
    }

    // The opening quote of the string whose text reaches to just before `at`.
    size_t StringStart(size_t at) const {
        for (size_t i = std::min(at, in_.size()); i-- > 0;) {
            if (in_[i] != '"') {
                continue;
            }
            size_t slashes = 0;
            while (slashes < i && in_[i - 1 - slashes] == '\\') {
                ++slashes;
            }
            if (slashes % 2 == 0) {
                return i;
            }
        }
        return 0;
    }
    // The parser reads one character past a number unless the input ends there.
    size_t NumberStart(const std::string& raw) const {
        size_t start = *read_ >= raw.size() ? *read_ - raw.size() : 0;
        if (in_.substr(start, raw.size()) != raw && start > 0) {
            --start;
        }
        return start;
    }

    // Puts nlohmann's refusal in the fixture tool's words.  `position` counts the characters read,
    // the end of the input included; the failing character is the last one read.
    void Refusal(size_t position, const std::string& lastToken, const nlohmann::detail::exception& ex) {
        const std::string_view what = ex.what();
        const size_t consumed = std::min(position, in_.size());
        const size_t failing = position > 0 ? position - 1 : 0;
        const std::string_view context = Between(what, "while parsing ", " - ");
        const std::string_view lexer = Between(what, " - ", "; last read");
        const bool lexerError = what.find("; last read") != std::string_view::npos;
        const bool stringToken = lexerError && lexer.find("invalid string") != std::string_view::npos;
        const bool overflow = ex.id == 406; // a number out of the range of a double
        const size_t tokenStart = overflow     ? consumed - std::min(consumed, lastToken.size())
                                  : lexerError ? LexerTokenStart(lexer, lastToken, consumed, failing)
                                               : SyntaxTokenStart(what, lastToken, consumed);
        const bool literal = lexerError && lexer.find("invalid literal") != std::string_view::npos;

        if (rootDone_) {
            Fail("text after the value", tokenStart);
        } else if (overflow) {
            Fail(lastToken.size() > kMaxNumber ? "a number too long" : "a number out of range", tokenStart);
        } else if (context == "object key" && !stringToken) {
            Fail("a member name expected", tokenStart);
        } else if (context == "object separator") {
            Fail("':' expected", tokenStart);
        } else if (context == "object") {
            Fail("',' or '}' expected", tokenStart);
        } else if (context == "array") {
            Fail("',' or ']' expected", tokenStart);
        } else if (!lexerError) {
            Fail("a value expected", tokenStart);
        } else if (lexer.find("control character") != std::string_view::npos) {
            Fail("a control character in a string", failing);
        } else if (lexer.find("missing closing quote") != std::string_view::npos) {
            Fail("an unterminated string", failing);
        } else if (lexer.find("after backslash") != std::string_view::npos) {
            position > in_.size() ? Fail("an unterminated string", in_.size())
                                  : Fail("an unknown escape", position);
        } else if (lexer.find("4 hex digits") != std::string_view::npos) {
            size_t hex = failing;
            while (hex > 0 && IsHex(in_[hex - 1])) {
                --hex;
            }
            in_.size() - hex < 4 ? Fail("a short \\u escape", hex) : Fail("a bad \\u escape", position);
        } else if (lexer.find("must be followed by U+DC00") != std::string_view::npos) {
            Fail("a high surrogate without its pair", HighSurrogateEnd(failing));
        } else if (lexer.find("must follow U+D800") != std::string_view::npos) {
            Fail("a lone low surrogate", position);
        } else if (lexer.find("UTF-8") != std::string_view::npos) {
            Fail("an ill-formed UTF-8 sequence in a string", failing);
        } else if (lexer.find("after '.'") != std::string_view::npos) {
            Fail("a digit expected after '.'", failing);
        } else if (lexer.find("exponent") != std::string_view::npos) {
            Fail("a digit expected in the exponent", failing);
        } else if (literal) {
            Fail(tokenStart < failing ? "unknown literal" : "a value expected", tokenStart);
        } else {
            Fail("a value expected", failing);
        }
    }

    // Where the token refused by the lexer starts.  Its token text is no guide for strings (control
    // characters are shown escaped) nor for literals (the text runs on from the token before).
    size_t LexerTokenStart(std::string_view lexer, const std::string& lastToken, size_t consumed,
                           size_t failing) const {
        if (lexer.find("invalid string") != std::string_view::npos) {
            return StringStart(failing);
        }
        if (lexer.find("invalid number") != std::string_view::npos) {
            return consumed >= lastToken.size() ? consumed - lastToken.size() : 0;
        }
        // A literal read up to the failing character, or an unknown character on its own.
        for (size_t k = std::min<size_t>(failing, 4); k > 0; --k) {
            std::string_view read = in_.substr(failing - k, k);
            for (std::string_view word : {"true", "false", "null"}) {
                if (word.size() > k && word.substr(0, k) == read) {
                    return failing - k;
                }
            }
        }
        return failing;
    }

    // Where the unexpected token of a syntax error starts.
    static size_t SyntaxTokenStart(std::string_view what, const std::string& lastToken, size_t consumed) {
        std::string_view unexpected = Between(what, "unexpected ", ";");
        size_t length = 1; // a structural character
        if (unexpected.substr(0, 3) == "end") {
            length = 0;
        } else if (unexpected == "string literal" || unexpected == "number literal") {
            length = lastToken.size();
        } else if (unexpected == "true literal" || unexpected == "false literal" ||
                   unexpected == "null literal") {
            length = unexpected.find(' ');
        }
        return consumed >= length ? consumed - length : 0;
    }

    // Where a high surrogate's pair should have been: just after the high escape, or after the
    // escape that follows it when that escape is no low surrogate.
    size_t HighSurrogateEnd(size_t failing) const {
        for (size_t h = failing >= 6 ? failing - 6 : 0;; --h) {
            if (h + 6 <= in_.size() && in_[h] == '\\' && in_[h + 1] == 'u' &&
                (in_[h + 2] == 'd' || in_[h + 2] == 'D') &&
                std::string_view("89abAB").find(in_[h + 3]) != std::string_view::npos) {
                size_t end = h + 6;
                return in_.substr(end, 2) == "\\u" ? end + 6 : end;
            }
            if (h == 0) {
                return failing;
            }
        }
    }

    std::string_view in_;
    JsonLimits limits_;
    const size_t* read_;
    JsonValue root_;
    bool rootDone_ = false;
    std::vector<JsonValue> open_;
    std::vector<std::string> keys_;
    std::string message_;
    size_t offset_ = 0;
};

} // namespace

bool ParseJson(std::string_view input, JsonValue* value, std::string* error, JsonLimits limits) {
    *value = JsonValue{};
    auto refuse = [&](const std::string& what, size_t offset) {
        if (error != nullptr) {
            *error = what + " at offset " + std::to_string(offset);
        }
        return false;
    };
    if (input.size() > limits.maxInput) {
        return refuse("the file is too large", 0);
    }
    if (input.substr(0, 3) == "\xEF\xBB\xBF") {
        return refuse("a value expected", 0); // fixture files carry no byte order mark
    }
    size_t read = 0;
    Builder builder(input, limits, &read);
    CountingIterator first(input.data(), input.data(), &read);
    CountingIterator last(input.data() + input.size(), input.data(), &read);
    if (!nlohmann::json::sax_parse(first, last, &builder)) {
        return refuse(builder.Message(), builder.Offset());
    }
    *value = std::move(builder.Root());
    return true;
}

} // namespace nsffixture
