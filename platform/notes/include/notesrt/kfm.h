// IDs: a name with its private keys (Ed25519 to sign, X25519 to receive sealed notes) in an ID file
// that belongs to the process's user and no one else (mode 0600).  The ID in use is the file notes.ini
// "KeyFilename" names ("server.id" when unset); paths are absolute or relative to the data directory.
// A private key is never written anywhere but its ID file; an ID file that others could read or
// write is refused (ERR_ID_RIGHTS).
#pragma once
#include "global.h"

// A new ID file with fresh keys for the name (canonical or abbreviated); never over an existing file
// (ERR_ID_EXISTS).
STATUS SECKFMCreateIDFile(const char* idFile, const char* userName);
// The canonical name the ID file holds (MAXUSERNAME + 1 bytes).
STATUS SECKFMGetIDFileName(const char* idFile, char* retUserName);
// Writes the ID's public keys ("PublicSigningKey", "PublicEncryptionKey") into the Directory's Person
// documents ("($Users)", by FullName) and Server documents ("($Servers)", by ServerName) of its name;
// ERR_NOT_FOUND when the Directory has none.
STATUS SECKFMPublishPublicKeys(const char* idFile);
