// File attachments of notes: the file's bytes are an object of the note's database, stored with the
// note's next update and deleted with the note; a "$FILE" item holds the FILEOBJECT that names it.
#pragma once
#include "ods.h"

// C linkage: the calls are found by name in the library, as GetProcAddress looks them up.
#ifdef __cplusplus
extern "C" {
#endif

// A document encryption key.  Notes of this store are never encrypted, so a key is accepted and not used.
struct ENCRYPTION_KEY {
    BYTE Key[16];
};

// Whether the note is signed ("$Signature") or sealed ("$Seal", "$SealData"); either out-pointer may
// be NULL.  The result TRUE tells that the handle named a note.  This store itself never signs or seals.
BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE note, BOOL* retSigned, BOOL* retSealed);
// Decrypts a sealed note in memory and gives the key of its attachments.  A note that is not sealed
// has nothing to decrypt: ERR_NOTE_NOT_SEALED, and the key is left alone.  This store holds no key of a
// recipient: a sealed note gives ERR_NOTE_NO_KEY.
STATUS NSFNoteDecrypt(NOTEHANDLE note, WORD decryptFlags, ENCRYPTION_KEY* retKey);
// The canonical name of the note's signer (MAXUSERNAME + 1 bytes) when its signature holds under the
// Directory's key of that signer.  ERR_NOTE_NOT_SIGNED without a signature; a signature this store
// cannot verify (it keeps no keys) gives ERR_SIG_UNVERIFIED.  The outputs are empty on every failure.
STATUS NSFNoteVerifySignature(NOTEHANDLE note, void* reserved, TIMEDATE* retWhenSigned, char* retSigner,
                              char* retCertifier);

// Attaches the file at pathName (either separator) as itemName (usually "$FILE") under originalName
// (NULL: the file's own name).  encoding is a host type ORed with a compression; only COMPRESS_NONE is
// written (ERR_OBJECT_ENCODING otherwise).  Takes effect in the database with NSFNoteUpdate.
STATUS NSFNoteAttachFile(NOTEHANDLE note, const char* itemName, WORD itemNameLength, const char* pathName,
                         const char* originalName, WORD encoding);

// Writes the attachment of the item to fileName: the bytes go to a new file beside it that then
// replaces fileName in one step, so that a link at fileName is replaced, never followed.
STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* fileName, ENCRYPTION_KEY* decryptionKey);

// Hands the attachment's bytes to the callback in pieces; a non-zero result stops and is returned.
typedef STATUS (*NOTEEXTRACTCALLBACK)(const BYTE* bytes, DWORD length, void* context);
STATUS NSFNoteExtractWithCallback(NOTEHANDLE note, BLOCKID item, ENCRYPTION_KEY* decryptionKey, WORD flags,
                                  NOTEEXTRACTCALLBACK callback, void* context);

// Removes the attachment item; its object goes with the note's next update.
STATUS NSFNoteDetachFile(NOTEHANDLE note, BLOCKID item);

// Stored objects of a database (saved notes only).  retClass and retPrivileges may be NULL and get 0.
STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD objectId, WORD objectType, DWORD* retSize, WORD* retClass,
                          WORD* retPrivileges);
// length bytes from offset (MAXDWORD: to the end) as a new runtime memory block the caller frees.
STATUS NSFDbReadObject(DBHANDLE db, DWORD objectId, DWORD offset, DWORD length, MEMHANDLE* retBuffer);

#ifdef __cplusplus
}
#endif
