// Links inside a rule text: words, the demarcator pairs that open and close links, and link texts.
#pragma once
#include "LpText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct LpPair {
    LpText start;
    LpText end;
};

// One word of the text and the part of it that is shown; link is -1 outside every link.
struct LpWord {
    size_t begin = 0;
    size_t end = 0;
    size_t shownBegin = 0;
    size_t shownEnd = 0;
    int link = -1;
};

// offset: where the link's text starts in the text, just after its start demarcator.
struct LpLink {
    int pair = 0;
    size_t offset = 0;
};

struct LpParse {
    std::vector<LpWord> words;
    std::vector<LpLink> links;
};

constexpr size_t kLpMaxText = 1023;

bool LpIsSeparator(char16_t c);
LpParse LpParseText(const std::u16string& text, const std::vector<LpPair>& pairs);
// Where the end demarcator that closes the link stands; nullopt when none follows.
std::optional<size_t> LpLinkEnd(const std::u16string& text, const std::vector<LpPair>& pairs,
                                const LpLink& link);
// nullopt when no end demarcator follows or the text is longer than kLpMaxText.
std::optional<std::u16string> LpLinkText(const std::u16string& text, const std::vector<LpPair>& pairs,
                                         const LpLink& link);
