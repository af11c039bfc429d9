/*
 * Finds documents and reads their items back, so that tests can compare what a program left in a
 * database. Helpers that take a path open and close the database themselves; the others work on
 * the caller's handle. DocumentWith, BodyTextsWithSubject and UpdateLogLines pass a visitor to
 * ForEachDocument, which opens and closes the notes for them and goes on until the visitor returns
 * false. A helper without a status reports a failed open as an empty result or as a marker text
 * such as "gone".
 */
#include "testsupport/nsf_search.h"
#include "testsupport/attachments.h"
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/idtable.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "testsupport/lmbcs_text.h"

#include <regex>

namespace testsupport {

namespace {

STATUS KeepFirst(void* pParameter, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    auto* pFirst = static_cast<NOTEID*>(pParameter);
    // 0 stands for nothing found yet. NOERROR lets the search run on, so later matches still
    // arrive here and are passed over.
    if (*pFirst == 0)
        *pFirst = pMatch->ID.NoteID;
    return NOERROR;
}

} // namespace

NOTEID FirstSelected(DBHANDLE hDb, const std::string& strFormula, STATUS* pStatus) {
    FORMULAHANDLE hFormula = NULLHANDLE;
    STATUS status = NOERROR;
    // An empty formula leaves the handle null, and the search then takes every document.
    if (!strFormula.empty())
        status = NSFFormulaCompile(nullptr, 0, strFormula.c_str(), static_cast<WORD>(strFormula.size()),
                                   &hFormula, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    NOTEID first = 0;
    if (status == NOERROR)
        status =
            NSFSearch(hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, KeepFirst, &first, nullptr);
    // The compiled formula belongs to this function and is freed whether or not the search
    // succeeded.
    if (hFormula != NULLHANDLE)
        OSMemFree(hFormula);
    if (pStatus != nullptr)
        *pStatus = status;
    return first;
}

NOTEID FirstSelectedIn(const char* pszDb, const std::string& strFormula, STATUS* pStatus) {
    DBHANDLE hDb = NULLHANDLE;
    if (STATUS status = NSFDbOpen(pszDb, &hDb); status != NOERROR) {
        if (pStatus != nullptr)
            *pStatus = status;
        return 0;
    }
    const NOTEID first = FirstSelected(hDb, strFormula, pStatus);
    NSFDbClose(hDb);
    return first;
}

STATUS ForEachDocument(DBHANDLE hDb, const std::function<bool(NOTEHANDLE hNote, NOTEID id)>& visit) {
    TIMEDATE since{}, until{};
    DHANDLE hTable = NULLHANDLE;
    // The ID table is complete before the first visit, so documents that visit creates are not
    // walked.
    if (STATUS status = NSFDbGetModifiedNoteTable(hDb, NOTE_CLASS_DOCUMENT, since, &until, &hTable);
        status != NOERROR)
        return status;
    DWORD dwId = 0;
    bool bGoOn = true;
    // TRUE starts the scan at the first ID. The loop step clears the flag after a continue too;
    // otherwise a skipped first note would be scanned again and again.
    for (BOOL bFirst = TRUE; bGoOn && IDScan(hTable, bFirst, &dwId); bFirst = FALSE) {
        NOTEHANDLE hNote = NULLHANDLE;
        // IDs of deleted notes carry the RRV_DELETED bit and have no note to open. A note that
        // fails to open is passed over as well, so visit gets only open notes.
        if ((dwId & RRV_DELETED) != 0 || NSFNoteOpen(hDb, dwId, 0, &hNote) != NOERROR)
            continue;
        // The note is closed right after the visit, so visit must neither close the handle nor
        // keep it.
        bGoOn = visit(hNote, dwId);
        NSFNoteClose(hNote);
    }
    IDDestroyTable(hTable);
    return NOERROR;
}

std::vector<NOTEID> ViewDocuments(DBHANDLE hDb, const char* pszView) {
    std::vector<NOTEID> ids;
    NOTEID viewId = 0;
    HCOLLECTION hCollection = NULLHANDLE;
    if (NIFFindDesignNote(hDb, pszView, NOTE_CLASS_VIEW, &viewId) != NOERROR ||
        NIFOpenCollection(hDb, hDb, viewId, 0, NULLHANDLE, &hCollection, nullptr, nullptr, nullptr,
                          nullptr) != NOERROR)
        return ids;
    COLLECTIONPOSITION position{};
    DHANDLE hBuffer = NULLHANDLE;
    DWORD dwCount = 0;
    // The position starts before the first entry, so skipping one entry forward lands on the
    // first. With READ_MASK_NOTEID alone the buffer is a plain array of note IDs.
    if (NIFReadEntries(hCollection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF, READ_MASK_NOTEID,
                       &hBuffer, nullptr, nullptr, &dwCount, nullptr) == NOERROR &&
        hBuffer != NULLHANDLE) {
        const auto* pEntries = static_cast<const NOTEID*>(OSLockObject(hBuffer));
        for (DWORD i = 0; i < dwCount; ++i)
            if ((pEntries[i] & NOTEID_CATEGORY) == 0)
                ids.push_back(pEntries[i]);
        OSUnlockObject(hBuffer);
        OSMemFree(hBuffer);
    }
    NIFCloseCollection(hCollection);
    return ids;
}

std::string NoteItemText(const std::string& strDb, NOTEID id, const char* pszItem) {
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(strDb.c_str(), &hDb) != NOERROR)
        return "no database";
    NOTEHANDLE hNote = NULLHANDLE;
    // Stays when the note cannot be opened. An item that is missing gives an empty string instead,
    // so a test can tell the two apart.
    std::string strText = "gone";
    if (NSFNoteOpen(hDb, id, 0, &hNote) == NOERROR) {
        char szText[256] = {};
        NSFItemGetText(hNote, pszItem, szText, sizeof szText);
        strText = szText;
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return strText;
}

std::vector<std::string> NoteItemList(DBHANDLE hDb, NOTEID id, const char* pszItem) {
    std::vector<std::string> entries;
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
        return entries;
    for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszItem); ++i) {
        char szText[256] = {};
        WORD wGot = NSFItemGetTextListEntry(hNote, pszItem, i, szText, sizeof szText);
        // The returned length is used, not the terminator, so a zero byte inside an entry does not
        // cut it short.
        entries.emplace_back(szText, wGot);
    }
    NSFNoteClose(hNote);
    return entries;
}

std::string FirstAttachment(DBHANDLE hDb, NOTEID id) {
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
        return "<no note>";
    BLOCKID item{};
    std::string bytes = "<no attachment>";
    // Takes the note's first $FILE item; 5 is the length of that name. The item is read while the
    // note is still open.
    if (NSFItemInfo(hNote, "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR)
        bytes = ExtractAttachment(hNote, item);
    NSFNoteClose(hNote);
    return bytes;
}

NoteTexts TextsOf(NOTEHANDLE hNote, std::initializer_list<const char*> items) {
    NoteTexts texts;
    for (const char* pszItem : items) {
        // The lookup creates the entry, so an item the note does not have appears with an empty
        // list. DocumentWith relies on this when it calls at().
        std::vector<std::string>& values = texts[pszItem];
        for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszItem); ++i) {
            char szValue[1024] = {};
            const WORD wLength = NSFItemGetTextListEntry(hNote, pszItem, i, szValue, sizeof szValue - 1);
            values.emplace_back(szValue, wLength);
        }
    }
    return texts;
}

NoteTexts DocumentWith(const char* pszDb, const char* pszItem, const std::string& text,
                       std::initializer_list<const char*> items, NOTEID* pId) {
    NoteTexts found;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(pszDb, &hDb) != NOERROR)
        return found;
    ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID id) {
        const NoteTexts key = TextsOf(hNote, {pszItem});
        // The item must hold exactly this one value: a list of "a" and "b" does not match "a".
        if (key.at(pszItem) != std::vector<std::string>{text})
            return true;
        found = TextsOf(hNote, items);
        // Adds the key item to the result; if it was among the requested items already, insert
        // leaves that entry alone.
        found.insert(key.begin(), key.end());
        if (pId != nullptr)
            *pId = id;
        // Ends the walk at the first match. Without a match *pId is not touched.
        return false;
    });
    NSFDbClose(hDb);
    return found;
}

std::vector<std::string> BodyTextsWithSubject(const char* pszDb, const std::string& subject) {
    std::vector<std::string> bodies;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(pszDb, &hDb) != NOERROR)
        return bodies;
    ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
        char szSubject[512] = {};
        const WORD wSubject = NSFItemGetText(hNote, "Subject", szSubject, sizeof szSubject - 1);
        BLOCKID value{};
        DWORD dwLength = 0;
        // Item text is in LMBCS, so it is converted before it is compared with the caller's
        // subject. A document with another subject or no Body is passed over.
        if (NativeText(std::string(szSubject, wSubject)) != subject ||
            NSFItemInfo(hNote, "Body", 4, nullptr, nullptr, &value, &dwLength) != NOERROR)
            return true;
        DHANDLE hText = NULLHANDLE;
        DWORD dwText = 0;
        if (ConvertItemToText(value, dwLength, "\n", 0, &hText, &dwText, FALSE) == NOERROR) {
            // The converted text comes in a memory block with its length beside it, so the string
            // is built from the length; the block is then unlocked and freed here.
            bodies.push_back(NativeText(std::string(OSLock(char, hText), dwText)));
            OSUnlock(hText);
            OSMemFree(hText);
        }
        return true;
    });
    NSFDbClose(hDb);
    return bodies;
}

std::vector<std::string> UpdateLogLines(const char* pszLogDb) {
    std::vector<std::string> lines;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(pszLogDb, &hDb) != NOERROR)
        return lines;
    ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
        for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, "LogAUStatus"); ++i) {
            char szLine[400] = {};
            // The call among the arguments fills the buffer before the string's constructor reads
            // it.
            const std::string line(
                szLine, NSFItemGetTextListEntry(hNote, "LogAUStatus", i, szLine, sizeof szLine - 1));
            // Cuts off the leading date and time so that tests can compare the bare message: "12.5
            // 10:30 Done" becomes "Done". A line without them stays whole.
            lines.push_back(std::regex_replace(line, std::regex(R"(^[0-9.]+ [0-9:]+ )"), ""));
        }
        return true;
    });
    NSFDbClose(hDb);
    return lines;
}

} // namespace testsupport
