// Extension Manager: callbacks that hook libraries register to run before and after runtime calls,
// in the calling process and thread, and the loading of the libraries notes.ini EXTMGR_ADDINS names.
//
// At NotesInitExtended a process loads each EXTMGR_ADDINS entry E (comma separated) as n<E>.so, else
// <E>.so, from its program directory (TALVEX_PROGRAM_DIR, else the directory of its executable; when
// not there, the directory of the runtime library), names matched without regard to case, and calls
// the library's MainEntryPoint; NotesTerm calls its
// TerminateUsage where present, drops what it left registered and unloads it.
#pragma once
#include "nsfdata.h"

typedef WORD EID;                // notification number
typedef DHANDLE HEMREGISTRATION; // one registration
typedef WORD RECURSION_ID;

// Notifications (the hooked call and its argument record).
#define EM_NSFNOTEOPEN 5            // NSFNoteOpen: EMARGS_NSFNOTEOPEN
#define EM_NSFNOTEOPENBYUNID 10     // NSFNoteOpenByUNID: EMARGS_NSFNOTEOPENBYUNID
#define EM_NSFNOTEUPDATE 47         // NSFNoteUpdate: EMARGS_NSFNOTEUPDATE
#define EM_NSFNOTEOPENEXTENDED 64   // NSFNoteOpenExt: EMARGS_NSFNOTEOPENEXTENDED
#define EM_NSFNOTEUPDATEXTENDED 102 // NSFNoteUpdateExtended: EMARGS_NSFNOTEUPDATEXTENDED

// Registration flags: when the callback runs.
#define EM_REG_BEFORE 0x0001
#define EM_REG_AFTER 0x0002

// EMRECORD.NotificationType.
#define EM_BEFORE 0
#define EM_AFTER 1

// A callback's "go on": a before-callback that returns anything else ends the call with that status
// without carrying it out; an after-callback's other statuses become the call's result.
#define ERR_EM_CONTINUE 725
#define ERR_EM_BAD_EID 0x02D6   // notification number not known
#define ERR_EM_BAD_FLAGS 0x02D7 // neither before nor after
#define ERR_EM_NO_HANDLE 0x02D8 // the registration handle names no registration

// Argument records of the hooked calls; they stay in the process, so they hold plain addresses.
struct EMARGS_NSFNOTEOPEN {
    DBHANDLE hDB;
    NOTEID NoteID;
    WORD OpenFlags;
    NOTEHANDLE* rethNote; // filled after the open
};
struct EMARGS_NSFNOTEOPENBYUNID {
    DBHANDLE hDB;
    const UNID* pUNID;
    WORD OpenFlags;
    NOTEHANDLE* rethNote;
};
struct EMARGS_NSFNOTEOPENEXTENDED {
    DBHANDLE hDB;
    NOTEID NoteID;
    DWORD OpenFlags;
    NOTEHANDLE* rethNote;
};
struct EMARGS_NSFNOTEUPDATE {
    NOTEHANDLE hNote;
    WORD UpdateFlags;
};
struct EMARGS_NSFNOTEUPDATEXTENDED {
    NOTEHANDLE hNote;
    DWORD UpdateFlags;
};

struct EMRECORD {
    EID EId;
    WORD NotificationType; // EM_BEFORE or EM_AFTER
    STATUS Status;         // before: NOERROR; after: the status of the call
    void* Ap;              // the call's argument record (EMARGS_...)
};
#define EM_ARGS(record, type) (static_cast<type*>((record)->Ap))

typedef STATUS (*EMHANDLER)(EMRECORD* record);

// A new recursion id: while a callback registered with it runs on a thread, hooked calls made on that
// thread do not call the callbacks registered with the same id.
STATUS EMCreateRecursionID(RECURSION_ID* retRecursionID);
// Callbacks of one notification run in the order of registration.
STATUS EMRegister(EID notification, DWORD flags, EMHANDLER handler, RECURSION_ID recursionID,
                  HEMREGISTRATION* retRegistration);
STATUS EMDeregister(HEMREGISTRATION registration);

// The entry points of a hook library.
typedef STATUS (*EMMAINENTRYPOINT)(void);
typedef STATUS (*EMTERMINATEUSAGE)(void);
