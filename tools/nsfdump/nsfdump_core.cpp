#include "nsfdump_core.h"
#include <cstdio>
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"

namespace nsfdump {

namespace {

std::string Hex(const void* pBytes, size_t size) {
    std::string out;
    char digits[3];
    for (size_t i = size; i-- > 0;) { // as the runtime shows a UNID: most significant first
        std::snprintf(digits, sizeof digits, "%02X", static_cast<const unsigned char*>(pBytes)[i]);
        out += digits;
    }
    return out;
}

// The text of the item, the entries of a list joined by ";"; "-" when the note has no such item.
std::string ItemText(NOTEHANDLE hNote, const std::string& name) {
    if (!NSFItemIsPresent(hNote, name.c_str(), static_cast<WORD>(name.size())))
        return "-";
    std::string out;
    char entry[1024];
    const WORD wCount = NSFItemGetTextListEntries(hNote, name.c_str());
    for (WORD i = 0; i < wCount; ++i) {
        const WORD wLength = NSFItemGetTextListEntry(hNote, name.c_str(), i, entry, sizeof entry - 1);
        out += (i == 0 ? "" : ";") + std::string(entry, wLength);
    }
    if (wCount == 0) {
        const WORD wLength = NSFItemGetText(hNote, name.c_str(), entry, sizeof entry - 1);
        out.assign(entry, wLength);
    }
    return out;
}

struct Context {
    DBHANDLE hDb;
    const std::vector<std::string>* pItems;
    std::vector<std::string>* pLines;
};

STATUS DumpOne(void* pParameter, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    auto* pContext = static_cast<Context*>(pParameter);
    NOTEHANDLE hNote = NULLHANDLE;
    if (STATUS status = NSFNoteOpen(pContext->hDb, pMatch->ID.NoteID, 0, &hNote); status != NOERROR)
        return status;
    char szId[16];
    std::snprintf(szId, sizeof szId, "%08X", static_cast<unsigned>(pMatch->ID.NoteID));
    std::string line = std::string(szId) + " " + Hex(&pMatch->OriginatorID, sizeof(UNID));
    for (const std::string& item : *pContext->pItems)
        line += " " + item + "=" + ItemText(hNote, item);
    NSFNoteClose(hNote);
    pContext->pLines->push_back(line);
    return NOERROR;
}

} // namespace

STATUS DumpDocuments(DBHANDLE hDb, const std::vector<std::string>& items, std::vector<std::string>* pLines) {
    Context context{hDb, &items, pLines};
    return NSFSearch(hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, DumpOne, &context, nullptr);
}

} // namespace nsfdump
