// Rich text: writing a compound text into a note, walking the records of a rich-text value, and
// rendering one as plain text.
#pragma once
#include "ods.h"

// Called for every record of a value: the record (header first), its signature as ods.h names it and
// its length (header included).  A non-zero result stops the walk and is returned by it.
typedef STATUS (*ActionRoutinePtr)(char* RecordPtr, WORD RecordType, DWORD RecordLength, void* Context);

// Walks the records of a rich-text or action value (type word first, as NSFItemInfo gives it).
// ERR_ITEM_VALUE for another type or for a record that does not fit the value; the records before it
// have been reported.
STATUS EnumCompositeBuffer(BLOCKID ItemValue, DWORD ItemValueLength, ActionRoutinePtr ActionRoutine,
                           void* Context);

// The text of a rich-text value: paragraphs end with lineDelimiter (none after the last), a line
// longer than charsPerLine bytes (0: no limit) is broken with the delimiter, tabs are kept unless
// stripTabs.  Returns a runtime memory block of retLength bytes and a terminator, which the caller
// frees.
STATUS ConvertItemToText(BLOCKID ItemValue, DWORD ItemValueLength, const char* LineDelimiter,
                         WORD CharsPerLine, DHANDLE* retText, DWORD* retLength, BOOL StripTabs);

// A paragraph style.
struct COMPOUNDSTYLE {
    WORD JustifyMode;
    WORD LeftMargin;  // twips
    WORD RightMargin; // twips from the right edge
    WORD Flags;
};
#define JUSTIFY_LEFT 0
#define JUSTIFY_RIGHT 1
#define JUSTIFY_BLOCK 2
#define JUSTIFY_CENTER 3
#define STYLE_ID_DEFAULT 0

// CompoundTextAddTextExt flags.  Without either the text continues the current paragraph as it is.
#define COMP_PRESERVE_LINES 0x00000001UL // each line delimiter in the text begins a new paragraph
#define COMP_PARA_LINE 0x00000002UL      // the text begins a new paragraph, and so does each line in it

// The default style.
void CompoundTextInitStyle(COMPOUNDSTYLE* style);
// A compound text that CompoundTextClose appends to the note as rich-text items of that name (several
// of the name when it outgrows one value).  The handle belongs to the calling process.
STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* retCompound);
// Defines a named style for the paragraphs that use its id.
STATUS CompoundTextDefineStyle(DHANDLE compound, const char* styleName, const COMPOUNDSTYLE* style,
                               DWORD* retStyleId);
// Adds LMBCS text (textLength MAXDWORD: up to the terminator; lineDelimiter NULL: "\r\n").  A style
// other than the current paragraph's begins a new paragraph.  reserved must be NULL.
STATUS CompoundTextAddTextExt(DHANDLE compound, DWORD styleId, FONTID fontId, const char* text,
                              DWORD textLength, const char* lineDelimiter, DWORD flags, void* reserved);
// A new paragraph without text.
STATUS CompoundTextAddParagraph(DHANDLE compound, DWORD styleId);
// A link to a note: the database's replica id, the view (all zero: none) and the note.
STATUS CompoundTextAddDocLink(DHANDLE compound, DBID replicaId, UNID viewUnid, UNID noteUnid,
                              const char* comment, DWORD flags);
// Appends the items and ends the compound text (also when that fails).  The outputs, each of which may
// be NULL, are cleared: the text always goes into the note.
STATUS CompoundTextClose(DHANDLE compound, DHANDLE* retBuffer, DWORD* retBufferSize, char* retFileName,
                         WORD fileNameLength);
// Ends the compound text without writing anything.
STATUS CompoundTextDiscard(DHANDLE compound);
