/*
 * Renders the documents of a database as text lines, and writes the attachments of one document to
 * disk. For the lines, DumpDocuments passes a Context through the search to DumpOne, which opens
 * each note found, lets ItemText render the chosen items and closes the note again. ItemText
 * chooses by name and type between attachment names, rich text, an Internet header, a number and
 * plain text or a list. Extraction opens its note by UNID and shares the attachment walk with the
 * "$FILE" rendering. UnidText and the parsing in ExtractAttachments must keep the same order of
 * words, since a UNID copied from a line is the key to extraction.
 */
#include "nsfdump_core.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfdata.h"
#include "notesrt/nsfitem.h"
#include "notesrt/ods.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"

namespace nsfdump {

namespace {

// As the router and mailsubmit show a UNID: the file half, then the note half, each high word first.
std::string UnidText(const ORIGINATORID& oid) {
    // Four words of eight digits and the terminating null make 33 bytes.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
}

// Visits the note's attachments ("$FILE" items of a file object): the item and its file name.
template <typename Visit> void ForEachAttachment(NOTEHANDLE hNote, Visit visit) {
    BLOCKID item{}, value{};
    WORD wType = 0;
    DWORD dwLength = 0;
    // The 5 is the length of "$FILE". Each further step starts from the item found last, so item
    // must stay untouched between steps, and any status but NOERROR ends the walk.
    for (STATUS status = NSFItemInfo(hNote, "$FILE", 5, &item, &wType, &value, &dwLength); status == NOERROR;
         status = NSFItemInfoNext(hNote, item, "$FILE", 5, &item, &wType, &value, &dwLength)) {
        // This check also guards the subtraction below, which would wrap to a huge number on a
        // shorter value.
        if (wType != TYPE_OBJECT || dwLength < sizeof(WORD) + sizeof(FILEOBJECT))
            continue;
        const BYTE* pValue = OSLockBlock(const BYTE, value);
        FILEOBJECT file;
        std::memcpy(&file, pValue + sizeof(WORD), sizeof file);
        // The stored name length is cut to the bytes the value has: with a FileNameLength of 12
        // and 10 bytes left after the FILEOBJECT, the name gets 10.
        const size_t nameLength =
            std::min<size_t>(file.FileNameLength, dwLength - sizeof(WORD) - sizeof(FILEOBJECT));
        std::string name(reinterpret_cast<const char*>(pValue) + sizeof(WORD) + sizeof(FILEOBJECT),
                         nameLength);
        // The name is copied by now, so the visitor runs without the value being locked.
        OSUnlockBlock(value);
        if (!visit(item, name))
            return;
    }
}

// The file names of the note's attachments, joined by ";".
std::string AttachmentNames(NOTEHANDLE hNote) {
    std::string out;
    ForEachAttachment(hNote, [&](BLOCKID, const std::string& name) {
        out += (out.empty() ? "" : ";") + name;
        return true;
    });
    return out;
}

// The name becomes the last part of a path, so both kinds of slash are refused. A null byte is
// refused too, because c_str() would end the path there and the file would get another name than
// the one reported.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A rich-text value on one line: its lines and paragraphs joined by " / " (empty ones left out), then
// "<link UNID>" for each note link.
std::string RichText(BLOCKID value, DWORD dwLength) {
    std::string text, out;
    DHANDLE hText = NULLHANDLE;
    DWORD dwText = 0;
    if (ConvertItemToText(value, dwLength, "\n", 0, &hText, &dwText, TRUE) == NOERROR) {
        // The converted text is in a memory block this function has to free, so it is copied out
        // first. If the conversion fails, text stays empty and the links are still listed.
        text.assign(OSLock(char, hText), dwText);
        OSUnlock(hText);
        OSMemFree(hText);
    }
    // When no line end is left, end is the size of the text and the loop finishes. "a\r\n\r\nb"
    // has empty stretches between its line ends; they are skipped and the result is "a / b".
    for (size_t from = 0; from < text.size();) {
        const size_t end = std::min(text.find_first_of("\r\n", from), text.size());
        if (end > from)
            out += (out.empty() ? "" : " / ") + text.substr(from, end - from);
        from = end + 1;
    }
    // The callback captures nothing, so that it can be passed as a plain function, and it reaches
    // out through the context pointer. The links follow all the text because this second pass runs
    // after it.
    EnumCompositeBuffer(
        value, dwLength,
        [](char* pRecord, WORD wType, DWORD dwRecord, void* pContext) -> STATUS {
            if (wType == SIG_CD_LINK && dwRecord >= sizeof(CDLINK)) {
                CDLINK link{};
                std::memcpy(&link, pRecord, sizeof link);
                *static_cast<std::string*>(pContext) +=
                    " <link " + UnidText(ORIGINATORID{link.NoteUNID.File, link.NoteUNID.Note, 0, {}}) + ">";
            }
            return NOERROR;
        },
        &out);
    return out;
}

// An Internet header as the message carried it: its body, folded lines joined by a space.
std::string Rfc822Text(BLOCKID value, DWORD dwLength) {
    const char* p = OSLockBlock(char, value);
    if (p == nullptr)
        return {};
    std::string out;
    RFC822ITEMDESC desc{};
    if (dwLength >= sizeof(WORD) + sizeof desc) {
        std::memcpy(&desc, p + sizeof(WORD), sizeof desc);
        // The body comes last, behind the type word, the descriptor, the native value, the name
        // and the delimiter. If the lengths add up to more than the value holds, the result is
        // empty.
        const size_t start =
            sizeof(WORD) + sizeof desc + desc.NotesNativeLength + desc.NameLength + desc.DelimiterLength;
        if (start + desc.BodyLength <= dwLength) {
            for (size_t i = start; i < start + desc.BodyLength; ++i) {
                const char ch = p[i];
                // A fold turns into one space: in "from a\r\n\tby b" the \r adds it, and the \n
                // and the tab find it there and add nothing, which gives "from a by b". Plain
                // spaces are copied as they are.
                if (ch == '\r' || ch == '\n') {
                    if (!out.empty() && out.back() != ' ')
                        out += ' ';
                } else if (ch != '\t' || out.empty() || out.back() != ' ') {
                    out += ch == '\t' ? ' ' : ch;
                }
            }
        }
    }
    OSUnlockBlock(value);
    // A line end that closes the body has left a space at the end.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The text of the item, the entries of a list joined by ";"; "-" when the note has no such item.
// "$FILE" is shown as the names of the attached files, rich text as its text and links, an Internet
// header by its body.
std::string ItemText(NOTEHANDLE hNote, const std::string& name) {
    // The check comes first so that a missing item, shown as "-", can be told from one that is
    // there but empty.
    if (!NSFItemIsPresent(hNote, name.c_str(), static_cast<WORD>(name.size())))
        return "-";
    // Handled before the type is looked up, because a note has one "$FILE" item for each
    // attachment and all of them belong in the result.
    if (name == "$FILE")
        return AttachmentNames(hNote);
    BLOCKID item{}, value{};
    WORD wType = 0;
    DWORD dwLength = 0;
    if (NSFItemInfo(hNote, name.c_str(), static_cast<WORD>(name.size()), &item, &wType, &value, &dwLength) ==
            NOERROR &&
        (wType == TYPE_COMPOSITE || wType == TYPE_RFC822_TEXT))
        return wType == TYPE_COMPOSITE ? RichText(value, dwLength) : Rfc822Text(value, dwLength);
    if (wType == TYPE_NUMBER) {
        double d = 0;
        NSFItemGetNumber(hNote, name.c_str(), &d);
        char number[64];
        // Fifteen significant digits hide the rounding of binary fractions, so 0.1 prints as 0.1,
        // and whole numbers get no decimal point.
        std::snprintf(number, sizeof number, "%.15g", d);
        return number;
    }
    std::string out;
    char entry[1024];
    const WORD wCount = NSFItemGetTextListEntries(hNote, name.c_str());
    for (WORD i = 0; i < wCount; ++i) {
        // The string is built from the returned length, not up to a terminating null.
        const WORD wLength = NSFItemGetTextListEntry(hNote, name.c_str(), i, entry, sizeof entry - 1);
        out += (i == 0 ? "" : ";") + std::string(entry, wLength);
    }
    // An item without list entries is read as a single text instead.
    if (wCount == 0) {
        const WORD wLength = NSFItemGetText(hNote, name.c_str(), entry, sizeof entry - 1);
        out.assign(entry, wLength);
    }
    return out;
}

// What DumpOne needs, passed through the search's one pointer. It owns nothing; the pointers have
// to stay valid until NSFSearch returns.
struct Context {
    DBHANDLE hDb;
    const std::vector<std::string>* pItems;
    std::vector<std::string>* pLines;
};

STATUS DumpOne(void* pParameter, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    auto* pContext = static_cast<Context*>(pParameter);
    NOTEHANDLE hNote = NULLHANDLE;
    // A note deleted in the meantime is left out without a line, and the search goes on. Any other
    // failure is returned and ends it.
    if (STATUS status = NSFNoteOpen(pContext->hDb, pMatch->ID.NoteID, 0, &hNote); status != NOERROR)
        return ERR(status) == ERR_NOTE_DELETED ? NOERROR : status; // deleted since the search found it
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

// Names are appended to pNames, which is not cleared here, and pError is set just on failure.
STATUS ExtractAttachments(DBHANDLE hDb, const std::string& unid, const std::string& directory,
                          std::vector<std::string>* pNames, std::string* pError) {
    UNID id{};
    // Both checks are needed: 25 digits would already fill four numbers, the last from a single
    // digit, so the count of conversions alone does not prove a full UNID.
    if (unid.size() != 32 ||
        std::sscanf(unid.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0],
                    &id.Note.Innards[1], &id.Note.Innards[0]) != 4) {
        *pError = "no UNID: " + unid;
        return ERR_BAD_PARAM;
    }
    NOTEHANDLE hNote = NULLHANDLE;
    if (STATUS status = NSFNoteOpenByUNID(hDb, &id, 0, &hNote); status != NOERROR) {
        *pError = "no document " + unid;
        return status;
    }
    // The walk returns nothing, so the visitor leaves its status here and stops the walk by
    // returning false. Files written before the failure stay in the directory.
    STATUS failure = NOERROR;
    ForEachAttachment(hNote, [&](BLOCKID item, const std::string& name) {
        if (!IsPlainName(name)) {
            *pError = "not a plain file name: " + name;
            failure = ERR_BAD_PARAM;
            return false;
        }
        const std::string path = directory + "/" + name;
        if (STATUS status = NSFNoteExtractFile(hNote, item, path.c_str(), nullptr); status != NOERROR) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(status));
            *pError = name + " does not extract (" + text + ")";
            failure = status;
            return false;
        }
        // Added after the file is written, so pNames never lists an attachment that failed.
        pNames->push_back(name);
        return true;
    });
    NSFNoteClose(hNote);
    return failure;
}

STATUS DumpDocuments(DBHANDLE hDb, const std::vector<std::string>& items, std::vector<std::string>* pLines) {
    Context context{hDb, &items, pLines};
    // No formula and no time limits are given, so the note class alone decides which notes are
    // found.
    return NSFSearch(hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, DumpOne, &context, nullptr);
}

} // namespace nsfdump
