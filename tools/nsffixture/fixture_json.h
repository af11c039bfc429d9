// The JSON reader of fixture files: bounded in size and depth, members in their order, no duplicate names.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nsffixture {

struct JsonMember;

class JsonValue {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> elements;
    // Members in their order in the file; names are unique.
    std::vector<JsonMember> members;

    bool Is(Kind k) const { return kind == k; }
    // The member of that name, or NULL.
    const JsonValue* Find(std::string_view name) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

struct JsonLimits {
    size_t maxInput = 16u << 20;
    size_t maxDepth = 64;
};

// Parses a whole document.  On failure false, with the error and its byte offset in *error.
bool ParseJson(std::string_view input, JsonValue* value, std::string* error, JsonLimits limits = {});

} // namespace nsffixture
