// The command-line functions: items, switches and their values.
#include <string>
#include <vector>
#include "kvutilu.h"

// Turns a command line into a list of items once and answers switch queries from that list.
// UTIL_CmdLineInit splits the text and drops the program name; the handle it returns owns the
// items until UTIL_CmdLineTerm deletes it. Both query functions go through Find, so they agree on
// what counts as present, and a null handle simply finds nothing.
#define KVUTILU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct CommandLine {
    std::vector<std::u16string> items;
};

// Quotes toggle a state and are dropped, so /SERVER "SRV 2" gives the two items /SERVER and SRV 2.
bool Split(const char16_t* line, std::vector<std::u16string>& items) {
    std::u16string item;
    bool inQuote = false, has = false;
    for (const char16_t* p = line; *p; ++p) {
        if (*p == u'"') {
            inQuote = !inQuote;
            // A quote alone starts an item, so "" yields an empty item instead of vanishing.
            has = true;
        } else if ((*p == u' ' || *p == u'\t') && !inQuote) {
            if (has)
                items.push_back(item);
            item.clear();
            has = false;
        } else {
            item += *p;
            has = true;
        }
    }
    if (has)
        items.push_back(item);
    return !inQuote;
}

// A lone "/" or "-" is an ordinary item and can be a value.
bool IsSwitch(const std::u16string& item) {
    return item.size() > 1 && (item[0] == u'/' || item[0] == u'-');
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool Names(const std::u16string& item, const char16_t* name) {
    size_t i = 0;
    for (; name[i]; ++i)
        if (i + 1 >= item.size() || Upper(item[i + 1]) != Upper(name[i]))
            return false;
    // The whole item must be used up: for EDITMESSAGE, i ends at 11 and 12 is not the 13
    // characters of /EDITMESSAGES.
    return i + 1 == item.size();
}

// The index of the switch, or -1.
int Find(const CommandLine* line, LPCWSTR name) {
    if (!line || !name)
        return -1;
    const char16_t* wanted = reinterpret_cast<const char16_t*>(name);
    if (*wanted == u'/' || *wanted == u'-')
        ++wanted;
    // The first match wins when a switch is repeated.
    for (size_t i = 0; i < line->items.size(); ++i)
        if (IsSwitch(line->items[i]) && Names(line->items[i], wanted))
            return static_cast<int>(i);
    return -1;
}

} // namespace

KVUTILU_EXPORT void* UTIL_CmdLineInit(LPCWSTR commandLine) {
    if (!commandLine)
        return nullptr;
    auto* line = new CommandLine;
    if (!Split(reinterpret_cast<const char16_t*>(commandLine), line->items)) {
        delete line;
        return nullptr;
    }
    // An empty line has no item to drop and still gives a valid handle.
    if (!line->items.empty())
        line->items.erase(line->items.begin());
    return line;
}

KVUTILU_EXPORT void UTIL_CmdLineTerm(void* handle) {
    delete static_cast<CommandLine*>(handle);
}

KVUTILU_EXPORT BOOL UTIL_CmdLineFindSwitch(void* handle, LPCWSTR name) {
    return Find(static_cast<CommandLine*>(handle), name) >= 0;
}

KVUTILU_EXPORT BOOL UTIL_CmdLineGetOptionValue(void* handle, LPCWSTR name, LPWSTR buffer, DWORD size) {
    const auto* line = static_cast<CommandLine*>(handle);
    int at = Find(line, name);
    if (at < 0)
        return FALSE;
    std::u16string value;
    if (static_cast<size_t>(at) + 1 < line->items.size() && !IsSwitch(line->items[at + 1]))
        value = line->items[at + 1];
    // The size test also keeps size - 1 from wrapping at 0. With size 4, srv2 is stored as srv and
    // a zero, and the result is still TRUE.
    if (buffer && size > 0) {
        value = value.substr(0, size - 1);
        std::copy(value.begin(), value.end(), reinterpret_cast<char16_t*>(buffer));
        buffer[value.size()] = 0;
    }
    return TRUE;
}
