// Selection formulas and searches over a database.
//
// The formulas understood are selections of the forms
//   SELECT @All
//   SELECT Name = "text"                 (an item of that name, any case, whose text or one of whose
//   SELECT (A = "x" & B = "y" & ...)      text-list entries equals the text exactly)
//   SELECT (A = "x" | A = "y" | ...)
//   SELECT !@IsAvailable(A)             (a note without an item of that name; "!" negates any part)
// with parentheses around any part; "&" and "|" bind equally and are taken from left to right.  Inside a
// text, \" stands for a quote and \\ for a backslash; any other backslash, or a quote that is not followed by
// "&", "|", ")" or the end, is a compile error.  A missing item compares as the empty text.
#pragma once
#include "nsfdata.h"

typedef MEMHANDLE FORMULAHANDLE; // a runtime memory block the caller frees with OSMemFree

// ERR_FORMULA_COMPILATION with the detail in retCompileError (ERR_FORMULA_SYNTAX, ERR_FORMULA_STRING,
// ERR_FORMULA_UNSUPPORTED) and the place of the fault.  Every output after retFormula may be NULL.
STATUS NSFFormulaCompile(const char* formulaName, WORD formulaNameLength, const char* formulaText,
                         WORD formulaTextLength, FORMULAHANDLE* retFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength);

#define SE_FMATCH 0x01 // the note matches the formula

struct GLOBALINSTANCEID {
    DBID File;
    TIMEDATE Note;
    NOTEID NoteID;
};
static_assert(sizeof(GLOBALINSTANCEID) == 20);

struct SEARCH_MATCH {
    GLOBALINSTANCEID ID;
    ORIGINATORID OriginatorID;
    WORD NoteClass;
    BYTE SERetFlags;
    BYTE Privileges;
    WORD SummaryLength;
};

// summaryBuffer is NULL for the notes of a database.  A non-zero result stops the search and is its
// result.
typedef STATUS (*NSFSEARCHPROC)(void* parameter, SEARCH_MATCH* match, ITEM_TABLE* summaryBuffer);

// Calls the routine for each note of the classes in noteClassMask that matches the formula
// (NULLHANDLE: every note), in note-id order.  since (NULL, TIMEDATE_MINIMUM or TIMEDATE_WILDCARD:
// no limit) keeps the notes modified at or after it; retUntil (may be NULL) receives the time to
// pass as since next time.  viewTitle and searchFlags are accepted and not used.
//
// On a directory handle the search is one of database files: noteClassMask holds FILE_DBANY (and
// FILE_RECURSE for the directories below), the formula tests the summary items, and with
// SEARCH_SUMMARY the routine gets each file's summary: "$TITLE" (the title, the text of the
// database's icon note's $TITLE item; empty without one) and "$Path" (the path relative to the data
// directory), both text.
#define SEARCH_SUMMARY 0x0002
#define FILE_DBANY 0x0004
#define FILE_RECURSE 0x0010
STATUS NSFSearch(DBHANDLE db, FORMULAHANDLE formula, const char* viewTitle, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC routine, void* parameter,
                 TIMEDATE* retUntil);

// The compiled form of any formula text, unchecked: for the formulas of design notes that tools write
// (NSFSearch runs only what NSFFormulaCompile accepts).  ERR_BAD_PARAM without an output.
STATUS NSFFormulaStoreText(const char* formulaText, WORD formulaTextLength, FORMULAHANDLE* retFormula,
                           WORD* retFormulaLength);
// The text of a compiled formula of formulaLength bytes (as its item holds it) in a new memory block the
// caller frees; line for line as it was compiled.  ERR_FORMULA_COMPILATION when the bytes are no
// compiled formula or state more text than they hold.
STATUS NSFFormulaDecompile(const char* formula, WORD formulaLength, BOOL selectionFormula,
                           MEMHANDLE* retFormulaText, WORD* retFormulaTextLength);
// Copies the text of the named item (any case) of a search's summary, terminated and cut to the
// buffer; FALSE when the summary has no text item of that name.
BOOL NSFGetSummaryValue(const void* summaryBuffer, const char* name, char* retValue, WORD valueBufferLength);
