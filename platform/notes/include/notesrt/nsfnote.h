// Notes of a database: open, create, update, delete, and their header information.
#pragma once
#include "nsfdata.h"

// C linkage: the calls are found by name in the library, as GetProcAddress looks them up.
#ifdef __cplusplus
extern "C" {
#endif

// Open flags (accepted; every item is always read).
#define OPEN_SUMMARY 0x0001
#define OPEN_NOVERIFYDEFAULT 0x0002
#define OPEN_EXPAND 0x0004
#define OPEN_NOOBJECTS 0x0008
#define OPEN_SHARE 0x0020
#define OPEN_CANONICAL 0x0040
#define OPEN_MARK_READ 0x0100
#define OPEN_ABSTRACT 0x0200
#define OPEN_RAW_RFC822_TEXT 0x01000000UL
#define OPEN_RAW_MIME_PART 0x02000000UL
#define OPEN_RAW_MIME (OPEN_RAW_RFC822_TEXT | OPEN_RAW_MIME_PART)

// Update flags.  Without UPDATE_FORCE a note changed by someone else since it was opened gives
// ERR_CONFLICT; with it the note is written over the other change.  Every update is committed
// durably, UPDATE_NOCOMMIT included.
#define UPDATE_FORCE 0x0001
#define UPDATE_NAME_KEY_WARNING 0x0002
#define UPDATE_NOCOMMIT 0x0004
// The update deletes the note (a deletion stub replaces it).  NSFNoteDelete runs the hooks of
// NSFNoteUpdate with it set, on a handle of the note whose database and note id can be read.
#define UPDATE_DELETED 0x8000

// NSFNoteGetInfo / NSFNoteSetInfo selectors, with the type of the value.
#define _NOTE_DB 0             // DBHANDLE: the database the note is saved into
#define _NOTE_ID 1             // NOTEID: 0 for a note not saved yet
#define _NOTE_OID 2            // ORIGINATORID
#define _NOTE_CLASS 3          // WORD
#define _NOTE_MODIFIED 4       // TIMEDATE (read only)
#define _NOTE_FLAGS 7          // WORD
#define _NOTE_ADDED_TO_FILE 13 // TIMEDATE: when the note was created (read only)

STATUS NSFNoteOpen(DBHANDLE db, NOTEID noteID, WORD openFlags, NOTEHANDLE* retNote);
STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID noteID, DWORD openFlags, NOTEHANDLE* retNote);
STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, WORD openFlags, NOTEHANDLE* retNote);
// A new, empty document in memory; it gets its note id on its first update.
STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* retNote);
// Writes the note and its items in one transaction; afterwards the open note carries the new id,
// sequence and times.  A note id of 0 with the UNID of a note of the database saves over that note.
// A note given another database or note id (NSFNoteSetInfo) takes its attachments' bytes along under
// new object ids, and the note it was read from keeps its own; ERR_CONFLICT when that note changed
// meanwhile and an attachment to take along is gone.
STATUS NSFNoteUpdate(NOTEHANDLE note, WORD updateFlags);
// The same with the wider flags; hooked callbacks see it as its own notification.
STATUS NSFNoteUpdateExtended(NOTEHANDLE note, DWORD updateFlags);
STATUS NSFNoteClose(NOTEHANDLE note);
// A new open note in memory with the items and the attachments' bytes of the note, and its header
// (database, ids).  Given a database (_NOTE_DB), a new originator id and note id 0, it is saved there
// as a new note; its attachments get ids of that database when it is first saved.  A copy whose note
// is deleted before the copy is saved is stored again under the note's UNID with a new note id, in
// place of the deletion stub (an open note itself gives ERR_NOTE_DELETED then).
STATUS NSFNoteCopy(NOTEHANDLE note, NOTEHANDLE* retCopy);
// Replaces the note by a deletion stub.
STATUS NSFNoteDelete(DBHANDLE db, NOTEID noteID, WORD updateFlags);

void NSFNoteGetInfo(NOTEHANDLE note, WORD type, void* retValue);
void NSFNoteSetInfo(NOTEHANDLE note, WORD type, const void* value);

// Gives the note's items the data types of its form's fields (form NULLHANDLE: the form its "Form"
// item names in the note's database).  A field's type is the data-type word after its name in the
// form's field record; fields without one, and fields the note has no item for, change nothing.
// Conversions: a number to text ("%.15g") or a text list of one entry, texts to a number (the whole
// text a decimal number), a text list to text (entries joined with ";") and a text to a text list.
// A value that does not convert is a field error: the item stays as it was, the error routine (when
// given) hears of it, and the call returns ERR_CWF_FIELD_TYPE, unless CWF_CONTINUE_ON_ERROR passes
// over it.  The note is not saved.
#define CWF_CONTINUE_ON_ERROR 0x0004
#define CWF_COMPUTE_PHASE 2
#define ERR_CWF_FIELD_TYPE 0x026D // a field's value does not convert to the field's data type
typedef WORD (*CWF_ERROR_PROC)(const char* fieldName, WORD phase, STATUS error, void* context);
STATUS NSFNoteComputeWithForm(NOTEHANDLE note, NOTEHANDLE form, DWORD flags, CWF_ERROR_PROC errorRoutine,
                              void* context);

#ifdef __cplusplus
}
#endif
