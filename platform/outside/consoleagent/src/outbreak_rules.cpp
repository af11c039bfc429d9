// Outbreak rules from the library into the plug-in's policy values.
#include "consoleagent/outbreak_rules.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace consoleagent {

// Reads a JSON rule library into name and text pairs, and turns a list of rule texts into numbered
// policy sections with their counts. The two steps are independent: the caller picks which texts
// go from the first into the second. Both build their result in a local vector and move it out
// last, so a failure sets *error and leaves the caller's vector untouched.
bool ReadRuleLibrary(const std::string& path, std::vector<LibraryRule>* rules, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    try {
        const nlohmann::json doc = nlohmann::json::parse(in);
        std::vector<LibraryRule> read;
        for (const nlohmann::json& rule : doc.at("rules"))
            read.push_back({rule.at("name").get<std::string>(), rule.at("text").get<std::string>()});
        *rules = std::move(read);
        return true;
    } catch (const std::exception& e) {
        *error = path + ": " + e.what();
        return false;
    }
}

bool OutbreakPolicy(const std::vector<std::string>& texts, std::vector<Value>* policy, std::string* error) {
    std::vector<Value> values;
    values.push_back({"IniEventSection", "EventCount", 1, "", static_cast<int32_t>(texts.size())});
    // Rule sections count from 0, while the total sits in the section without a number.
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        // The plug-in would cut a longer text and read a different rule.
        if (text.empty() || text.size() + 3 > kOutbreakRuleRoom) { // the last chunk comes with its quotes
            *error = "rule " + std::to_string(i) + " is empty or longer than the plug-in takes";
            return false;
        }
        const std::string section = "IniEventSection" + std::to_string(i);
        int32_t chunks = 0;
        // A text one character longer than kOutbreakChunk gives IniEventKey0 and IniEventKey1,
        // each in its own quotes, and KeyCount 2; an exact multiple leaves no empty last chunk.
        for (size_t at = 0; at < text.size(); at += kOutbreakChunk, ++chunks)
            values.push_back({section, "IniEventKey" + std::to_string(chunks), 0,
                              "\"" + text.substr(at, kOutbreakChunk) + "\"", 0});
        values.push_back({section, "KeyCount", 1, "", chunks});
    }
    *policy = std::move(values);
    return true;
}

} // namespace consoleagent
