// File attachments of notes: the file's bytes are an object of the note's database, stored with the
// note's next update and deleted with the note; a "$FILE" item holds the FILEOBJECT that names it.
#pragma once
#include "ods.h"

// C linkage: the calls are found by name in the library, as GetProcAddress looks them up.
#ifdef __cplusplus
extern "C" {
#endif

// The key of a sealed note's attachments (AES-128), given by NSFNoteDecrypt.
struct ENCRYPTION_KEY {
    BYTE Key[16];
};

// Whether the note is signed ("$Signature") or sealed ("$Seal", "$SealData"); either out-pointer may
// be NULL.  The result TRUE tells that the handle named a note.
BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE note, BOOL* retSigned, BOOL* retSealed);

// Signs the note with the ID in use (see kfm.h), or with the ID file idFile.  The signature
// ("$Signature") covers the UNID (given now to a note that has none yet), the time, the signer's name
// and every item the note carries at that moment, attachments with their bytes; items added later
// leave it holding, a change or removal of a signed item breaks it.  A sealed note is signed as sealed,
// so that its signature can be verified without its key.
STATUS NSFNoteSign(NOTEHANDLE note);
STATUS NSFNoteSignExt(NOTEHANDLE note, const char* idFile);
// The canonical name of the note's signer (MAXUSERNAME + 1 bytes) and its certifier ("O=Org1", may be
// NULL) when its signature holds under the signer's public key in the Directory.  ERR_NOTE_NOT_SIGNED
// without a signature; a signature that is malformed, of a signer the Directory has no single key of,
// or that does not hold, gives ERR_SIG_UNVERIFIED.  The outputs are empty on every failure.
STATUS NSFNoteVerifySignature(NOTEHANDLE note, void* reserved, TIMEDATE* retWhenSigned, char* retSigner,
                              char* retCertifier);

// Seals the note for the recipients (canonical or abbreviated names): every item but the envelope
// (From, Principal, SendTo, CopyTo, BlindCopyTo, Recipients, Subject, Form, PostedDate, DeliveredDate)
// and the attachment items goes into "$SealData", and the attachments' bytes are sealed in place
// (FILEFLAG_SEALED), all under a new key that each recipient's public encryption key in the Directory
// wraps.  A recipient without a key gives ERR_NO_PUBLIC_KEY and the note is left as it was;
// ERR_NOTE_ALREADY_SEALED for a sealed note.  Takes effect in the database with NSFNoteUpdate; a copy
// of a sealed note stays sealed.
STATUS NSFNoteSeal(NOTEHANDLE note, WORD recipientCount, const char* const* recipients);
// Decrypts a sealed note in memory with the ID in use and gives the key of its attachments.  A note
// that is not sealed has nothing to decrypt: ERR_NOTE_NOT_SEALED, and the key is left alone.  An ID in
// use that is none of the recipients (or no ID file) gives ERR_NOTE_NO_KEY; sealed data that does not
// decrypt, ERR_SEAL_DAMAGED.  A decrypted note cannot be saved (ERR_NOTE_DECRYPTED), nor can its copies.
STATUS NSFNoteDecrypt(NOTEHANDLE note, WORD decryptFlags, ENCRYPTION_KEY* retKey);

// Attaches the file at pathName (either separator) as itemName (usually "$FILE") under originalName
// (NULL: the file's own name).  encoding is a host type ORed with a compression (COMPRESS_NONE to
// COMPRESS_HUFF_LZ1; ERR_OBJECT_ENCODING otherwise): the object holds the compressed stream, extraction
// gives the file's bytes, and a stream that does not decode is ERR_OBJECT_ENCODING.  Takes effect in
// the database with NSFNoteUpdate.  A file of up to 1 MiB, and any compressed one, is read now; a larger
// uncompressed one is kept open and read into its object by the update a chunk at a time, so it may be
// removed or replaced meanwhile, but one changed in place fails the update with ERR_ATTACH_CHANGED.
STATUS NSFNoteAttachFile(NOTEHANDLE note, const char* itemName, WORD itemNameLength, const char* pathName,
                         const char* originalName, WORD encoding);

// Writes the attachment of the item to fileName: the bytes go to a new file beside it that then
// replaces fileName in one step, so that a link at fileName is replaced, never followed.  A sealed
// attachment needs the note's key (ERR_NOTE_NO_KEY without one, ERR_SEAL_DAMAGED with a wrong one).
STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* fileName, ENCRYPTION_KEY* decryptionKey);

// Hands the attachment's bytes to the callback in pieces of at most 32 KiB, in order; a non-zero result
// stops and is returned.  Uncompressed unsealed objects are read from the database a chunk at a time.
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

// OLE objects: the object's storage is an attachment named objectName (host type HOST_OLE), described
// by a "$OLEOBJINFO" rich-text item holding one CDOLEOBJ_INFO record (its fixed part, then the storage
// name, the description and the field name).  classId is 16 bytes (NULL: zero).
STATUS NSFNoteAttachOLE2Object(NOTEHANDLE note, const char* pathName, const char* objectName,
                               const char* description, const char* fieldName, const BYTE* classId,
                               WORD displayFormat, DWORD flags);
// Writes the storage of the object to fileName as NSFNoteExtractFile does; ERR_ITEM_NOT_FOUND when the
// note has no such object.  The flags are taken and not used.
STATUS NSFNoteExtractOLE2Object(NOTEHANDLE note, const char* objectName, const char* fileName,
                                ENCRYPTION_KEY* decryptionKey, WORD flags, DWORD reserved);
// Removes the object's attachment and its "$OLEOBJINFO" item.
STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE note, const char* objectName);

#ifdef __cplusplus
}
#endif
