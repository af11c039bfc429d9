// Items of an open note: an ordered list in which a name may occur several times.  A value is its
// type word followed by the type's own layout; the BLOCKIDs that the walk returns stay valid while
// the note is open and the item is not deleted.  Names match without regard to case.  A name length
// of 0 with a terminated name measures the name up to its terminator.
#pragma once
#include "nsfdata.h"

// First item of the name (NULL: the first item of the note).  ERR_ITEM_NOT_FOUND when there is none.
// Each output may be NULL.
STATUS NSFItemInfo(NOTEHANDLE note, const char* itemName, WORD nameLength, BLOCKID* retItem,
                   WORD* retDataType, BLOCKID* retValue, DWORD* retValueLength);
// The next item after prevItem (with a name: the next item of that name).  ERR_ITEM_NOT_FOUND at the end.
STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID prevItem, const char* itemName, WORD nameLength,
                       BLOCKID* retItem, WORD* retDataType, BLOCKID* retValue, DWORD* retValueLength);
// The item's name is copied terminated, at most nameBufferLength - 1 bytes, and retNameLength is the
// number of bytes copied.  The value length counts the type word.  A stored value that is not well
// formed for its type (a damaged file) gives ERR_ITEM_VALUE, with every output filled all the same.
STATUS NSFItemQuery(NOTEHANDLE note, BLOCKID item, char* retItemName, WORD nameBufferLength,
                    WORD* retNameLength, WORD* retItemFlags, WORD* retDataType, BLOCKID* retValue,
                    DWORD* retValueLength);

// Appends an item; value is the payload without the type word.
STATUS NSFItemAppend(NOTEHANDLE note, WORD itemFlags, const char* itemName, WORD nameLength, WORD dataType,
                     const void* value, DWORD valueLength);
// Appends an item whose value (type word first, valueLength bytes in all) lies in a runtime memory
// block; the note takes the block over and frees it when it closes.
STATUS NSFItemAppendByBLOCKID(NOTEHANDLE note, WORD itemFlags, const char* itemName, WORD nameLength,
                              BLOCKID value, DWORD valueLength, BLOCKID* retItem);
// Deletes every item of the name; ERR_ITEM_NOT_FOUND when there is none.
STATUS NSFItemDelete(NOTEHANDLE note, const char* itemName, WORD nameLength);
STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE note, BLOCKID item);
BOOL NSFItemIsPresent(NOTEHANDLE note, const char* itemName, WORD nameLength);

// Text of a text item, or the first entry of a text list, terminated, at most bufferLength - 1 bytes;
// returns the number of bytes copied (0 for a missing item or another type).
WORD NSFItemGetText(NOTEHANDLE note, const char* itemName, char* retBuffer, WORD bufferLength);
// Replaces every item of the name by one text item (summary).  textLength MAXWORD: up to the terminator.
STATUS NSFItemSetText(NOTEHANDLE note, const char* itemName, const char* text, WORD textLength);
STATUS NSFItemSetTextSummary(NOTEHANDLE note, const char* itemName, const char* text, WORD textLength,
                             BOOL summary);
BOOL NSFItemGetNumber(NOTEHANDLE note, const char* itemName, double* retNumber);
STATUS NSFItemSetNumber(NOTEHANDLE note, const char* itemName, const double* number);
BOOL NSFItemGetTime(NOTEHANDLE note, const char* itemName, TIMEDATE* retTime);
STATUS NSFItemSetTime(NOTEHANDLE note, const char* itemName, const TIMEDATE* time);

// Replaces every item of the name by a text list of one entry.
STATUS NSFItemCreateTextList(NOTEHANDLE note, const char* itemName, const char* text, WORD textLength);
// Adds an entry to the first item of the name (a text becomes a list; a missing item is created).
// Without allowDuplicates an entry already in the list (same bytes) is not added again.
STATUS NSFItemAppendTextList(NOTEHANDLE note, const char* itemName, const char* text, WORD textLength,
                             BOOL allowDuplicates);
// Entries of a text (1) or text list; 0 for a missing item or another type.
WORD NSFItemGetTextListEntries(NOTEHANDLE note, const char* itemName);
WORD NSFItemGetTextListEntry(NOTEHANDLE note, const char* itemName, WORD entry, char* retBuffer,
                             WORD bufferLength);

// Hands every item of the note, in order, to the callback: its flags, its name (terminated; nameLength
// bytes without the terminator) and its value with the type word first.  A non-zero answer stops the
// walk and is returned.  The callback sees the items as they were when the walk began and may change
// the note.
typedef STATUS (*NSFITEMSCANPROC)(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value,
                                  DWORD valueLength, void* context);
STATUS NSFItemScan(NOTEHANDLE note, NSFITEMSCANPROC callback, void* context);
