// Status texts: the runtime's own, the generic text, and the suite's ranges left empty.
#include "notesrt/nstatus.h"
#include "notesrt/nsferr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Loads status texts through one helper and compares the resulting strings. The helper fills a
// 300-byte buffer with 'x' first, then requires that the returned length equals the terminated
// string's length and stays below the size passed in, so each load also checks the terminator. The
// tests cover known codes, unknown codes, the ranges left empty, and sizes too small for the text.
std::string Load(STATUS code, WORD len = 256) {
    char buf[300];
    memset(buf, 'x', sizeof buf);
    WORD n = OSLoadString(NULLHANDLE, code, buf, len);
    EXPECT_EQ(n, strlen(buf));
    EXPECT_LT(n, len);
    return buf;
}

TEST(OSLoadString, GivesTheTextOfEveryRuntimeStatus) {
    const STATUS codes[] = {
        ERR_MEMORY, ERR_BAD_HANDLE, ERR_BAD_PARAM, ERR_NOT_FOUND_FILE, ERR_ITEM_NOT_FOUND, ERR_NOTE_DELETED,
        ERR_NOT_FOUND, ERR_MQ_EXISTS, ERR_MQ_NOSUCH, ERR_MQ_EXCEEDED_QUOTA, ERR_MQ_EMPTY,
        ERR_MQ_BFR_TOO_SMALL, ERR_MQ_QUITTING, ERR_MQ_NAME_TOO_LONG, ERR_NOINIT, ERR_NO_SERVER,
        ERR_SERVER_NOT_LOCAL, ERR_NO_INI_FILE, ERR_BUFFER_TOO_SMALL, ERR_TIME_CONV, ERR_NO_USERNAME,
        ERR_INI_WRITE,
        // the database store's
        ERR_INVALID_NOTE, ERR_CONFLICT, ERR_NOTE_NOT_OPEN, ERR_DB_EXISTS, ERR_DB_PATH, ERR_DB_STORE,
        ERR_DB_BUSY, ERR_NOT_A_DATABASE, ERR_IS_DIRECTORY, ERR_NOT_DIRECTORY, ERR_NO_REPLICA, ERR_ITEM_NAME,
        ERR_ITEM_VALUE, ERR_IDTABLE, ERR_FORMULA_COMPILATION, ERR_FORMULA_SYNTAX, ERR_FORMULA_STRING,
        ERR_FORMULA_UNSUPPORTED, ERR_FORMULA_HANDLE};
    for (STATUS code : codes) {
        std::string text = Load(code);
        EXPECT_FALSE(text.empty()) << code;
        // A code with no text of its own would still give the non-empty generic text, so the
        // emptiness check alone would miss it.
        EXPECT_EQ(text.find("Runtime error"), std::string::npos) << code;
    }
    EXPECT_EQ(Load(0x464), "No messages in queue");
    // 0x8464 is 0x464 with the top bit set.
    EXPECT_EQ(Load(0x8464), "No messages in queue"); // flag bits do not count
}

TEST(OSLoadString, GivesAGenericTextForUnknownCodesAndNothingForTheSuites) {
    EXPECT_EQ(Load(0x0999), "Runtime error 0x0999");
    EXPECT_EQ(Load(0x32FF), "Runtime error 0x32FF");
    EXPECT_EQ(Load(0x3400), "Runtime error 0x3400");
    // 0x7300 is 0x3300 plus the bit 0x4000, so it must land in the empty range too. The neighbours
    // 0x32FF and 0x3400 above mark where that range ends.
    for (STATUS code : {0x3300, 0x3357, 0x33FF, 0x3700, 0x37FF, 0x7300}) {
        EXPECT_EQ(Load(STATUS(code)), "") << code;
    }
}

TEST(OSLoadString, KeepsToTheBuffer) {
    // The size counts the terminator: 5 leaves room for four characters, 1 for none.
    EXPECT_EQ(Load(ERR_MQ_EMPTY, 5), "No m");
    EXPECT_EQ(Load(ERR_MQ_EMPTY, 1), "");
    char c = 'x';
    // With size 0 not even a terminator fits, so the byte must stay 'x'. Load cannot test this,
    // since it reads the buffer as a string.
    EXPECT_EQ(OSLoadString(NULLHANDLE, ERR_MQ_EMPTY, &c, 0), 0);
    EXPECT_EQ(c, 'x');
}

} // namespace
