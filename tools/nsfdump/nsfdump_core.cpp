#include "nsfdump_core.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "notesrt/nsfdata.h"
#include "notesrt/nsfitem.h"
#include "notesrt/ods.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"

namespace nsfdump {

namespace {

// As the router and mailsubmit show a UNID: the file half, then the note half, each high word first.
std::string UnidText(const ORIGINATORID& oid) {
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
}

// The file names of the note's attachments ("$FILE" items), joined by ";".
std::string AttachmentNames(NOTEHANDLE hNote) {
    std::string out;
    BLOCKID item{}, value{};
    WORD wType = 0;
    DWORD dwLength = 0;
    for (STATUS status = NSFItemInfo(hNote, "$FILE", 5, &item, &wType, &value, &dwLength); status == NOERROR;
         status = NSFItemInfoNext(hNote, item, "$FILE", 5, &item, &wType, &value, &dwLength)) {
        if (wType != TYPE_OBJECT || dwLength < sizeof(WORD) + sizeof(FILEOBJECT))
            continue;
        const BYTE* pValue = OSLockBlock(const BYTE, value);
        FILEOBJECT file;
        std::memcpy(&file, pValue + sizeof(WORD), sizeof file);
        const size_t nameLength =
            std::min<size_t>(file.FileNameLength, dwLength - sizeof(WORD) - sizeof(FILEOBJECT));
        out += (out.empty() ? "" : ";") +
               std::string(reinterpret_cast<const char*>(pValue) + sizeof(WORD) + sizeof(FILEOBJECT),
                           nameLength);
        OSUnlockBlock(value);
    }
    return out;
}

// The text of the item, the entries of a list joined by ";"; "-" when the note has no such item.
// "$FILE" is shown as the names of the attached files.
std::string ItemText(NOTEHANDLE hNote, const std::string& name) {
    if (!NSFItemIsPresent(hNote, name.c_str(), static_cast<WORD>(name.size())))
        return "-";
    if (name == "$FILE")
        return AttachmentNames(hNote);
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
    std::string line = std::string(szId) + " " + UnidText(pMatch->OriginatorID);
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
