// Counted strings with their character and token searches.
#include <algorithm>
#include <cctype>
#include <cstring>
#include "TxExport.h"
#include "Txkrnl32.h"

namespace {

// A longer token is cut to this many characters. `end` still moves past all of it, so the rest
// does not turn up as the next token.
constexpr size_t kMaxToken = 49;

bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

// The token from `from` on: skips separators, takes the token; `end` after it.  False when none.
bool Token(const char* from, TxString* out, const char** end) {
    while (*from && IsSeparator(*from))
        ++from;
    if (!*from)
        return false;
    const char* stop = from;
    while (*stop && !IsSeparator(*stop))
        ++stop;
    char token[kMaxToken + 1];
    size_t n = std::min(static_cast<size_t>(stop - from), kMaxToken);
    std::memcpy(token, from, n);
    token[n] = '\0';
    *end = stop;
    return String_Init(out, token) != 0;
}

} // namespace

// Overwrites the record without freeing a former text, so a used string needs String_End first.
// Null text succeeds and leaves `text` null, while "" gets a block of its own with length 0.
TX_EXPORT int String_Init(TxString* string, const char* text) {
    if (!string)
        return 0;
    std::memset(string, 0, sizeof *string);
    if (!text)
        return 1;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(txkrnl::GlobalBlock(length + 1));
    if (!copy)
        return 0;
    std::memcpy(copy, text, length + 1);
    string->text = copy;
    string->length = static_cast<int>(length);
    return 1;
}

// The cleared record can be filled again, and ending it twice does no harm.
TX_EXPORT int String_End(TxString* string) {
    if (string) {
        txkrnl::FreeGlobalBlock(string->text);
        std::memset(string, 0, sizeof *string);
    }
    return 1;
}

TX_EXPORT char* String_Get(TxString* string) {
    return string ? string->text : nullptr;
}

TX_EXPORT int String_Append(TxString* string, const TxString* other) {
    if (!string || !other)
        return 0;
    // An empty target takes a copy of the other text; if that is missing too, the result is 0.
    if (!string->text)
        return other->text ? String_Init(string, other->text) : 0;
    size_t mine = static_cast<size_t>(string->length);
    size_t theirs = other->text ? static_cast<size_t>(other->length) : 0;
    // The joined text is complete before the old one is freed. A failed allocation therefore
    // leaves the string intact, and a string can be appended to itself.
    char* joined = static_cast<char*>(txkrnl::GlobalBlock(mine + theirs + 1));
    if (!joined)
        return 0;
    std::memcpy(joined, string->text, mine);
    if (theirs)
        std::memcpy(joined + mine, other->text, theirs);
    joined[mine + theirs] = '\0';
    txkrnl::FreeGlobalBlock(string->text);
    string->text = joined;
    string->length = static_cast<int>(mine + theirs);
    // The searches pointed into the old text.
    string->position = string->nextToken = nullptr;
    return 1;
}

// The result points into this string's own text and dies with it at the next append or String_End.
// An empty `other` matches at the start.
TX_EXPORT char* String_Contains(TxString* string, const TxString* other) {
    if (!string || !string->text || !other)
        return nullptr;
    return std::strstr(string->text, other->text ? other->text : "");
}

TX_EXPORT int String_Length(const TxString* string) {
    return string ? string->length : 0;
}

TX_EXPORT int String_ComparePtr(const TxString* string, const char* text) {
    if (!string || !string->text)
        return 0;
    return std::strcmp(string->text, text ? text : "");
}

TX_EXPORT int String_Compare(const TxString* string, const TxString* other) {
    return String_ComparePtr(string, other ? other->text : nullptr);
}

TX_EXPORT void String_Upper(TxString* string) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // accented characters give where char is signed.
    if (string && string->text)
        for (char* p = string->text; *p; ++p)
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

TX_EXPORT void String_Lower(TxString* string) {
    if (string && string->text)
        for (char* p = string->text; *p; ++p)
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// Stores the character and direction in the record, so String_FindNextChar needs only the string.
// Backwards starts from the last match.
TX_EXPORT char* String_FindFirstChar(TxString* string, int character, int backwards) {
    if (!string)
        return nullptr;
    string->character = character;
    string->backwards = backwards;
    string->position = nullptr;
    if (string->text) {
        char c = static_cast<char>(character);
        string->position = backwards ? std::strrchr(string->text, c) : std::strchr(string->text, c);
        // strchr also finds the terminator. Continuing from there would begin one byte past the
        // text, so a search for '\0' counts as not found.
        if (string->position && c == '\0')
            string->position = nullptr;
    }
    return string->position;
}

TX_EXPORT char* String_FindNextChar(TxString* string) {
    if (!string || !string->position || !string->text)
        return nullptr;
    char c = static_cast<char>(string->character);
    char* found = nullptr;
    if (string->backwards) {
        // Steps back before comparing, so the present match is not found again. In "a.b.c" the
        // search for '.' goes from 3 to 1, and then to null.
        for (char* p = string->position; p > string->text;) {
            if (*--p == c) {
                found = p;
                break;
            }
        }
    } else {
        found = std::strchr(string->position + 1, c);
    }
    // A miss stores null, so further calls keep returning null until a new first search.
    string->position = found;
    return found;
}

// `out` receives its own copy and is initialised without being freed, so the caller must call
// String_End on it before using it for another token.
TX_EXPORT int String_FindFirstToken(TxString* string, TxString* out) {
    if (!string || !out || !string->text)
        return 0;
    string->nextToken = nullptr;
    const char* end = nullptr;
    if (!Token(string->text, out, &end))
        return 0;
    // Just after the separator that ended the token; none at the end of the text.
    string->nextToken = *end ? string->text + (end - string->text) + 1 : nullptr;
    return 1;
}

TX_EXPORT int String_FindNextToken(TxString* string, TxString* out) {
    if (!string || !out || !string->text || !string->nextToken)
        return 0;
    const char* end = nullptr;
    if (!Token(string->nextToken, out, &end)) {
        string->nextToken = nullptr;
        return 0;
    }
    // Stops on the separator itself, which Token skips at the next call. For "a b c", after "b"
    // this is index 3, and after "c" it is null.
    string->nextToken = *end ? string->text + (end - string->text) : nullptr;
    return 1;
}

// The block keeps its size; only the terminator and length move. An index equal to the length is
// refused.
TX_EXPORT int String_TruncateAt(TxString* string, int index) {
    if (!string || !string->text || index < 0 || index >= string->length)
        return 0;
    string->text[index] = '\0';
    string->length = index;
    return 1;
}

TX_EXPORT int String_RemoveAt(TxString* string, int index, int count) {
    if (!string || !string->text || index < 0 || index >= string->length || count < 0)
        return 0;
    // The count is limited to what follows the index, so too large a count removes the rest of the
    // text.
    int n = std::min(count, string->length - index);
    // memmove is used because the ranges overlap, and the extra byte carries the terminator.
    // Removing 2 at index 1 of "abcdef" moves 6 - 1 - 2 + 1 = 4 bytes and leaves "adef".
    std::memmove(string->text + index, string->text + index + n,
                 static_cast<size_t>(string->length - index - n) + 1);
    string->length -= n;
    return 1;
}
