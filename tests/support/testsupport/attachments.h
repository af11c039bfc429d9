// The attachments of notes as tests read them back: each "$FILE" item's file name and the bytes it
// extracts to, so that a test compares what arrived with what was sent.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "notesrt/attach.h"
#include "notesrt/nsfdata.h"

namespace testsupport {

// File name and bytes, in item order.
using AttachedFiles = std::vector<std::pair<std::string, std::string>>;

// The bytes the attachment item extracts to (through the extraction callback); *pStatus, when given,
// gets the extraction's status (the bytes are then empty on a failure).  pKey opens a sealed note's.
std::string ExtractAttachment(NOTEHANDLE hNote, BLOCKID item, ENCRYPTION_KEY* pKey = nullptr,
                              STATUS* pStatus = nullptr);

// Every attachment of the open note; one that does not extract has "<status 0x....>" for its bytes,
// which no file a test sends equals.
AttachedFiles Attachments(NOTEHANDLE hNote, ENCRYPTION_KEY* pKey = nullptr);
// The same of the note id in the open database; "<note does not open>" alone when it does not open.
AttachedFiles Attachments(DBHANDLE hDb, NOTEID id);

// The same of the note id in the database of this path, opened for the reading.
AttachedFiles AttachmentsIn(const std::string& dbPath, NOTEID id);

// The bytes of the note's attachment of this file name; "<no attachment NAME>" when it has none, the
// status text as above when it does not extract.
std::string AttachmentBytes(NOTEHANDLE hNote, const std::string& name, ENCRYPTION_KEY* pKey = nullptr);
std::string AttachmentBytes(DBHANDLE hDb, NOTEID id, const std::string& name);

// size bytes of every value, in a sequence of their own for each seed: files whose bytes tests compare.
std::string PatternBytes(size_t size, unsigned seed = 1);

// Whether the attachments are the files sent, in order, by name and byte for byte; else the first that
// differs and where, briefly (a failed extraction shows its status).
::testing::AssertionResult SameFiles(const AttachedFiles& got, const AttachedFiles& sent);

} // namespace testsupport
