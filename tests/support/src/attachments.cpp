/*
 * Reads the "$FILE" attachments of a note into name and content pairs and compares such lists for
 * tests. The overloads build on each other: a database path is opened to a handle, a handle and
 * note id to an open note, and the note's items are then walked and extracted one by one. Each
 * overload closes what it opened itself and leaves the caller's handles open. Failures to open or
 * extract come back as marker texts in angle brackets in place of data, so that they show up in a
 * failed comparison.
 */
#include "testsupport/attachments.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"

namespace testsupport {

namespace {

// Four hex digits at least, so a status of 0x204 gives "<status 0x0204>". SameFiles recognises a
// failed extraction by the "<status " at the start, so the two must stay in step.
std::string StatusText(STATUS status) {
    char text[32];
    std::snprintf(text, sizeof text, "<status 0x%04X>", static_cast<unsigned>(status));
    return text;
}

// The file name a "$FILE" value names after its file object; empty for any other value.
std::string FileName(BLOCKID value, WORD wType, DWORD dwLength) {
    // The value must be long enough for its leading type WORD and the whole FILEOBJECT before
    // either is read.
    if (wType != TYPE_OBJECT || dwLength < sizeof(WORD) + sizeof(FILEOBJECT))
        return {};
    const char* p = OSLockBlock(const char, value);
    FILEOBJECT file;
    // Copied out rather than cast, as the structure starts right after a WORD and may not be
    // aligned.
    std::memcpy(&file, p + sizeof(WORD), sizeof file);
    // The stored name length is capped by what the value really holds: with 8 bytes left after the
    // structure and a FileNameLength of 12, 8 bytes are taken. The name has no terminator to rely
    // on.
    const size_t length = std::min<size_t>(file.FileNameLength, dwLength - sizeof(WORD) - sizeof file);
    std::string name(p + sizeof(WORD) + sizeof file, length);
    OSUnlockBlock(value);
    return name;
}

} // namespace

// The callback may be handed the content in several pieces and appends each to the string passed
// as its context. pStatus may be null when the caller does not need the reason for an empty
// result.
std::string ExtractAttachment(NOTEHANDLE hNote, BLOCKID item, ENCRYPTION_KEY* pKey, STATUS* pStatus) {
    std::string bytes;
    const STATUS status = NSFNoteExtractWithCallback(
        hNote, item, pKey, 0,
        [](const BYTE* pBytes, DWORD dwLength, void* pContext) -> STATUS {
            static_cast<std::string*>(pContext)->append(reinterpret_cast<const char*>(pBytes), dwLength);
            return NOERROR;
        },
        &bytes);
    // Pieces that came before the failure are dropped, so a partial file is never returned as
    // content.
    if (status != NOERROR)
        bytes.clear();
    if (pStatus != nullptr)
        *pStatus = status;
    return bytes;
}

AttachedFiles Attachments(NOTEHANDLE hNote, ENCRYPTION_KEY* pKey) {
    AttachedFiles files;
    BLOCKID item{}, value{};
    WORD wType = 0;
    DWORD dwLength = 0;
    // Each search goes on from the item found last, so item must still hold that hit when
    // NSFItemInfoNext is called. The 5 is the length of "$FILE".
    for (STATUS s = NSFItemInfo(hNote, "$FILE", 5, &item, &wType, &value, &dwLength); s == NOERROR;
         s = NSFItemInfoNext(hNote, item, "$FILE", 5, &item, &wType, &value, &dwLength)) {
        STATUS status = NOERROR;
        std::string bytes = ExtractAttachment(hNote, item, pKey, &status);
        // A file that fails to extract keeps its place in the list, with the status text as its
        // content.
        files.emplace_back(FileName(value, wType, dwLength), status == NOERROR ? bytes : StatusText(status));
    }
    return files;
}

AttachedFiles Attachments(DBHANDLE hDb, NOTEID id) {
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
        return {{"<note does not open>", ""}};
    AttachedFiles files = Attachments(hNote);
    NSFNoteClose(hNote);
    return files;
}

AttachedFiles AttachmentsIn(const std::string& dbPath, NOTEID id) {
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(dbPath.c_str(), &hDb) != NOERROR)
        return {{"<database does not open>", ""}};
    AttachedFiles files = Attachments(hDb, id);
    NSFDbClose(hDb);
    return files;
}

// With several files of the same name the first one wins. A file that was found but did not
// extract gives its status text, not the "no attachment" marker.
std::string AttachmentBytes(NOTEHANDLE hNote, const std::string& name, ENCRYPTION_KEY* pKey) {
    for (auto& [file, bytes] : Attachments(hNote, pKey)) {
        if (file == name)
            return bytes;
    }
    return "<no attachment " + name + ">";
}

std::string AttachmentBytes(DBHANDLE hDb, NOTEID id, const std::string& name) {
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
        return "<note does not open>";
    std::string bytes = AttachmentBytes(hNote, name);
    NSFNoteClose(hNote);
    return bytes;
}

// The same size and seed give the same bytes, so a test can build the expected content again. Each
// step multiplies and adds in wrapping unsigned arithmetic and keeps bits 16 to 23: seed 1 becomes
// 1103527590, whose byte there is 0xC6.
std::string PatternBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& ch : bytes)
        ch = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    return bytes;
}

::testing::AssertionResult SameFiles(const AttachedFiles& got, const AttachedFiles& sent) {
    auto names = [](const AttachedFiles& files) {
        std::string out;
        for (const auto& [name, bytes] : files)
            out += (out.empty() ? "" : ", ") + name;
        return "(" + out + ")";
    };
    if (got.size() != sent.size())
        return ::testing::AssertionFailure() << "attachments " << names(got) << ", sent " << names(sent);
    // Files are compared by position, so the same files in another order count as different.
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& [name, bytes] = got[i];
        const std::string& expected = sent[i].second;
        if (name != sent[i].first)
            return ::testing::AssertionFailure() << "attachments " << names(got) << ", sent " << names(sent);
        if (bytes == expected)
            continue;
        // Tested only after the contents differ, so a file really sent with such a text still
        // compares equal.
        if (bytes.rfind("<status ", 0) == 0)
            return ::testing::AssertionFailure() << name << " does not extract: " << bytes;
        // The search stops at the shorter length. Where one content is the start of the other, the
        // offset is that length: "abc" against "abcde" reports 3 bytes, sent 5, offset 3.
        const size_t at =
            std::mismatch(bytes.begin(), bytes.begin() + std::min(bytes.size(), expected.size()),
                          expected.begin())
                .first -
            bytes.begin();
        return ::testing::AssertionFailure() << name << ": " << bytes.size() << " bytes, sent "
                                             << expected.size() << ", first different at offset " << at;
    }
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
