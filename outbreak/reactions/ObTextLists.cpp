// A text list's value: the entry count, the lengths, then the texts.
#include "ObTextLists.h"
#include <cstring>
#include "notesrt/nsfdata.h"
#include "notesrt/nsfitem.h"

namespace obreact {

// Converts between a text-list item and a vector of strings, one entry at a time when reading and
// as one packed value when writing. Writing deletes the old item before it appends, since an
// append alone would leave two items of the same name.
std::vector<std::string> ReadTextList(NOTEHANDLE hNote, const char* pszItem) {
    std::vector<std::string> entries;
    WORD wCount = NSFItemGetTextListEntries(hNote, pszItem);
    for (WORD w = 0; w < wCount; ++w) {
        char szEntry[1024] = {};
        WORD wLength = NSFItemGetTextListEntry(hNote, pszItem, w, szEntry, sizeof szEntry - 1);
        entries.emplace_back(szEntry, wLength);
    }
    return entries;
}

STATUS WriteTextList(NOTEHANDLE hNote, const char* pszItem, const std::vector<std::string>& entries) {
    // The header is sized first so that the texts can follow by appending. {"F"} gives 5 bytes:
    // count 1, length 1 and the letter.
    std::string value(2 + 2 * entries.size(), '\0');
    WORD wCount = static_cast<WORD>(entries.size());
    std::memcpy(value.data(), &wCount, 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        WORD wLength = static_cast<WORD>(entries[i].size());
        std::memcpy(value.data() + 2 + 2 * i, &wLength, 2);
        value += entries[i];
    }
    NSFItemDelete(hNote, pszItem, static_cast<WORD>(std::strlen(pszItem)));
    return NSFItemAppend(hNote, ITEM_SUMMARY, pszItem, static_cast<WORD>(std::strlen(pszItem)),
                         TYPE_TEXT_LIST, value.data(), static_cast<DWORD>(value.size()));
}

} // namespace obreact
