// The alerting product's recipient kinds as the console sees them: each kind's keys, their
// defaults, where each key lives (the recipient text or a settings value) and its registry type.
#pragma once
#include <string>
#include <vector>

struct AlvKey {
    const char* property;
    const char* defaultValue;
    const char* recipientKey;       // the name inside the recipient text, when it differs; else null
    const char* settingsValue;      // the settings value that holds the key instead; else null
    unsigned long registryType = 1; // 1 text, 4 number

    const char* TextKey() const { return recipientKey ? recipientKey : property; }
};

struct AlvKind {
    const char* name;
    bool multiInstance;
    bool settingsOnly;
    std::vector<AlvKey> keys;
};

inline constexpr char kAlvNull[] = "<NULL>";

const std::vector<AlvKind>& AlvKinds();
// The kind of this name, or null.
const AlvKind* AlvFindKind(const std::string& name);

// The recipient text's pieces: its kind (after the first Type:" up to the next quote) and a key's
// value (after the key's :" up to the next quote); false when absent.
bool AlvTextKind(const std::string& text, std::string* kind);
bool AlvTextValue(const std::string& text, const std::string& key, std::string* value);
// Type:"kind" and then key:"value" for each pair, each followed by one blank.
std::string AlvStartText(const std::string& kind);
void AlvAppendPair(std::string* text, const std::string& key, const std::string& value);
