// Texts of the runtime's status numbers.
#include "notesrt/nstatus.h"
#include "notesrt/extmgr.h"
#include "notesrt/nsferr.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns a status number into a short English text in a buffer the caller owns. A fixed table pairs
// codes with texts, and OSLoadString reduces the code with ERR, searches the table and copies out
// as much of the match as fits. A code without an entry gets a generic text showing its hex value,
// while codes in two reserved ranges yield an empty string. Nothing here changes shared state, so
// calls need no particular order.
struct StatusText {
    STATUS code;
    const char* text;
};

// Searched from the top, and the first entry with the code wins, so a second entry for the same
// code would never be reached. Keep new texts in plain ASCII, because OSLoadString cuts them at a
// byte count.
constexpr StatusText kTexts[] = {
    {ERR_NOT_FOUND_FILE, "File does not exist"},
    {ERR_MEMORY, "Insufficient memory"},
    {ERR_BAD_HANDLE, "Invalid handle"},
    {ERR_NOINIT, "The runtime has not been initialised"},
    {ERR_BAD_PARAM, "Invalid argument"},
    {ERR_NO_INI_FILE, "notes.ini cannot be read"},
    {ERR_BUFFER_TOO_SMALL, "The result does not fit in the buffer"},
    {ERR_TIME_CONV, "Unable to interpret the time or date"},
    {ERR_NO_USERNAME, "No ID name: ServerName is not set in notes.ini"},
    {ERR_INI_WRITE, "notes.ini cannot be written"},
    {ERR_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_NOTE_DELETED, "Document has been deleted"},
    {ERR_NO_MODIFIED_NOTES, "No documents have been modified since the specified time"},
    {ERR_NOT_FOUND, "Entry not found in index"},
    {ERR_NO_SERVER, "Server not responding"},
    {ERR_SERVER_NOT_LOCAL, "The server is not the local server"},
    {ERR_MQ_EXISTS, "Message queue already exists"},
    {ERR_MQ_NOSUCH, "No such message queue"},
    {ERR_MQ_EXCEEDED_QUOTA, "Message queue quota exceeded"},
    {ERR_MQ_TIMEOUT, "Timed out waiting for a message"},
    {ERR_MQ_EMPTY, "No messages in queue"},
    {ERR_MQ_BFR_TOO_SMALL, "Buffer too small for the message"},
    {ERR_MQ_QUITTING, "Message queue is being closed"},
    {ERR_MQ_NAME_TOO_LONG, "Message queue name is too long"},
    {ERR_INVALID_NOTE, "Invalid or nonexistent document"},
    {ERR_CONFLICT, "Someone else modified this document at the same time"},
    {ERR_NOTE_NOT_OPEN, "The document is not open"},
    {ERR_DB_EXISTS, "Database already exists"},
    {ERR_DB_PATH, "Invalid database path"},
    {ERR_DB_STORE, "The database file cannot be read or written"},
    {ERR_DB_BUSY, "The database is locked by another process"},
    {ERR_NOT_A_DATABASE, "The file is not a database"},
    {ERR_IS_DIRECTORY, "The path names a directory, not a database"},
    {ERR_NOT_DIRECTORY, "The path names a database, not a directory"},
    {ERR_NO_REPLICA, "No replica of the database was found"},
    {ERR_ITEM_NAME, "Invalid item name"},
    {ERR_ITEM_VALUE, "Invalid item value"},
    {ERR_IDTABLE, "Invalid ID table"},
    {ERR_NO_OBJECT, "The attachment's object is not in the database"},
    {ERR_OBJECT_ENCODING, "The attachment's compression is not supported"},
    {ERR_EXTRACT_TARGET, "The file to extract to cannot be written"},
    {ERR_ATTACH_CHANGED, "The attached file changed before the document was saved"},
    {ERR_NOTE_ITEMS_FULL, "The document has too many items"},
    {ERR_NOTE_NOT_SEALED, "The document is not encrypted"},
    {ERR_NOTE_NO_KEY, "You cannot decrypt this document: you are none of its recipients"},
    {ERR_NOTE_NOT_SIGNED, "The document is not signed"},
    {ERR_SIG_UNVERIFIED, "The document's signature cannot be verified"},
    {ERR_FORMULA_COMPILATION, "Formula error"},
    {ERR_FORMULA_SYNTAX, "Formula error: unexpected text"},
    {ERR_FORMULA_STRING, "Formula error: unterminated text or invalid escape"},
    {ERR_FORMULA_UNSUPPORTED, "Formula error: unsupported construct"},
    {ERR_FORMULA_HANDLE, "Invalid compiled formula"},
    {ERR_EM_CONTINUE, "Extension Manager: continue the operation"},
    {ERR_EM_BAD_EID, "Extension Manager: unknown notification"},
    {ERR_EM_BAD_FLAGS, "Extension Manager: invalid registration flags"},
    {ERR_EM_NO_HANDLE, "Extension Manager: no such registration"},
};

// Both ends of each range are included: 0x33FF is inside, 0x3400 is not. The test comes before the
// table search, so an entry in kTexts with a code in these ranges would have no effect.
bool IsSuiteCode(STATUS code) {
    return (code >= 0x3300 && code <= 0x33FF) || (code >= 0x3700 && code <= 0x37FF);
}

} // namespace

WORD OSLoadString(DHANDLE /*hModule*/, STATUS code, char* buf, WORD len) {
    // Without room for even the terminator nothing is written. This also keeps len - 1 below from
    // wrapping round to a huge length when len is 0.
    if (buf == nullptr || len == 0) {
        return 0;
    }
    // The range test, the table search and the generic text all work on the reduced value, so the
    // hex number shown may differ from the one passed in.
    code = ERR(code);
    // Declared outside the branch because text may still point here at the copy. The longest
    // result, 16 characters plus 4 hex digits and the terminator, takes 21 bytes.
    char generic[32];
    const char* text = "";
    if (!IsSuiteCode(code)) {
        // Written before the search as the fallback, which a table match then replaces.
        snprintf(generic, sizeof generic, "Runtime error 0x%04X", code);
        text = generic;
        for (const StatusText& entry : kTexts) {
            if (entry.code == code) {
                text = entry.text;
                break;
            }
        }
    }
    // One byte is kept back for the terminator. With len 10, "Invalid handle" is cut to the 9
    // characters "Invalid h", and 9 is returned; the caller gets no other sign that the text was
    // shortened.
    size_t n = strnlen(text, size_t(len) - 1); // the texts are ASCII: any cut is a character boundary
    memcpy(buf, text, n);
    buf[n] = 0;
    return WORD(n);
}
