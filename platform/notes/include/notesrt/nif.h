// Views and their collections.
//
// A view is a design note of class NOTE_CLASS_VIEW holding
//   "$TITLE"        text: its name; "|" separates further names (aliases) of the same view
//   "$FORMULA"      text: its selection, a formula of the forms NSFFormulaCompile takes
//   "$SortColumns"  text list: the items whose texts are its sorted columns, leading column first
//   "$Categorized"  text: not "0" when the view is categorised by its leading column: a category
//                   entry, whose note id has NOTEID_CATEGORY set, comes before each run of documents
//                   with an equal leading column (without regard to case); key lookups skip them
// A collection holds the view's documents as of its opening, sorted by the columns' texts without
// regard to case (then exactly, then by note id).  The first entry is at position 1; position 0 lies
// before it.
#pragma once
#include "nsfdata.h"

typedef WORD HCOLLECTION;

#define VIEW_TITLE_ITEM "$TITLE"
#define VIEW_FORMULA_ITEM "$FORMULA"
#define VIEW_SORT_COLUMNS_ITEM "$SortColumns"
#define VIEW_CATEGORIZED_ITEM "$Categorized"

#define MAXTUMBLERLEVELS 32
struct COLLECTIONPOSITION {
    WORD Level;
    BYTE MinLevel;
    BYTE MaxLevel;
    DWORD Tumbler[MAXTUMBLERLEVELS]; // Tumbler[0]: the position at the top level
};
static_assert(sizeof(COLLECTIONPOSITION) == 132);

// Navigators of NIFReadEntries.
#define NAVIGATE_CURRENT 0
#define NAVIGATE_NEXT 1

#define READ_MASK_NOTEID 0x00000001UL        // each entry's NOTEID
#define READ_MASK_SUMMARYVALUES 0x00002000UL // each entry's column texts as an ITEM_VALUE_TABLE
#define SIGNAL_MORE_TO_DO 0x0020             // the buffer was full before the count was reached: read on
#define NIF_IDS_PER_BUFFER 16383             // note ids one read returns at most (a 16-bit buffer length)
#define NIF_BUFFER_LIMIT 0xFFFF              // bytes one read returns at most

// The column values of one entry, unaligned in the read buffer: the table, Items WORD lengths, then
// each value (a TYPE_TEXT word and the column's text).  Length counts the whole of it.  A document
// entry has a value for each sorted column, in column order; a category entry one, its category.
#pragma pack(push, 1)
struct ITEM_VALUE_TABLE {
    WORD Length;
    WORD Items;
};
#pragma pack(pop)
static_assert(sizeof(ITEM_VALUE_TABLE) == 4);

#define FIND_CASE_INSENSITIVE 0x0002

// The note id of the design note of the class with that name (or alias), any case; ERR_NOT_FOUND
// when there is none.
STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteID);
// Opens the collection of a view note of viewDb over the documents of dataDb.  openFlags and
// unreadList are accepted and not used; each output after retCollection may be NULL (the lists come
// back NULLHANDLE).
STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewNoteID, WORD openFlags,
                         DHANDLE unreadList, HCOLLECTION* retCollection, NOTEHANDLE* retViewNote,
                         UNID* retViewUNID, DHANDLE* retCollapsedList, DHANDLE* retSelectedList);
STATUS NIFCloseCollection(HCOLLECTION collection);
// From position moves skipCount entries with skipNavigator, then returns up to returnCount entries
// (0xFFFFFFFF: all) moving with returnNavigator, as a runtime memory block the caller frees
// (NULLHANDLE when no entry comes back).  Each entry is, in this order, its NOTEID (READ_MASK_NOTEID)
// and its ITEM_VALUE_TABLE (READ_MASK_SUMMARYVALUES); other mask bits give ERR_BAD_PARAM.  A read
// stops before NIF_IDS_PER_BUFFER entries or NIF_BUFFER_LIMIT bytes with SIGNAL_MORE_TO_DO; an entry
// that alone exceeds the limit gives ERR_BUFFER_TOO_SMALL.  position ends at the last entry returned.
STATUS NIFReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD returnMask,
                      MEMHANDLE* retBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                      DWORD* retNumEntriesReturned, WORD* retSignalFlags);
// The first entry whose leading sorted columns equal the text keys of the table (key i against column
// i), its position and the number of consecutive matches; ERR_NOT_FOUND when none.
STATUS NIFFindByKey(HCOLLECTION collection, const void* keyTable, WORD findFlags,
                    COLLECTIONPOSITION* retPosition, DWORD* retNumMatches);
