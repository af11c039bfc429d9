// Status numbers of the note store (databases, notes, items, ID tables, formulas and views).
#pragma once
#include "nstatus.h"

#define ERR_INVALID_NOTE 0x0221        // invalid or nonexistent note
#define ERR_CONFLICT 0x0223            // the note was changed by someone else since it was opened
#define ERR_NOTE_NOT_OPEN 0x0224       // the handle names no open note
#define ERR_SPECIAL_ID 0x0226          // the database has no default design note of that class
#define ERR_DB_EXISTS 0x0240           // database already exists
#define ERR_DB_PATH 0x0241             // invalid database path, or one leaving the data directory
#define ERR_DB_STORE 0x0242            // the database file cannot be read or written
#define ERR_DB_BUSY 0x0243             // the database stayed locked by another process
#define ERR_NOT_A_DATABASE 0x0244      // the file is not a database
#define ERR_IS_DIRECTORY 0x0245        // the handle is a directory, not a database
#define ERR_NOT_DIRECTORY 0x0246       // the handle is a database, not a directory
#define ERR_NO_REPLICA 0x0247          // no database with that replica id in the directory
#define ERR_ITEM_NAME 0x0248           // empty item name, or longer than MAXITEMNAME
#define ERR_ITEM_VALUE 0x0249          // malformed item value for its type
#define ERR_IDTABLE 0x024A             // invalid ID-table handle
#define ERR_NO_OBJECT 0x024B           // the object is not in the database (or not of that note)
#define ERR_OBJECT_ENCODING 0x024C     // the attachment's compression is not supported
#define ERR_EXTRACT_TARGET 0x024D      // the extraction target cannot be written
#define ERR_ATTACH_CHANGED 0x024E      // the attached file changed before the note was saved
#define ERR_NOTE_ITEMS_FULL 0x024F     // the note holds 65535 items, as many as item serials can name
#define ERR_NOTE_NOT_SEALED 0x0262     // the note is not encrypted (has no key to decrypt with)
#define ERR_NOTE_NO_KEY 0x0263         // the note is encrypted and the ID in use is none of its recipients
#define ERR_NOTE_NOT_SIGNED 0x0264     // the note carries no signature
#define ERR_SIG_UNVERIFIED 0x0265      // the signature does not hold under a key the Directory knows
#define ERR_ID_FILE 0x0266             // the ID file is missing or malformed
#define ERR_ID_RIGHTS 0x0267           // others than its owner may read or write the ID file
#define ERR_ID_EXISTS 0x0268           // an ID file of that name exists already
#define ERR_NO_PUBLIC_KEY 0x0269       // the Directory holds no (or no single) public key for the name
#define ERR_SEAL_DAMAGED 0x026A        // the sealed data is damaged and does not decrypt
#define ERR_NOTE_DECRYPTED 0x026B      // decrypted in memory: not saved, it would store sealed items in clear
#define ERR_NOTE_ALREADY_SEALED 0x026C // the note is sealed already
#define ERR_FORMULA_COMPILATION 0x0250 // formula cannot be compiled (detail in the compile error)
#define ERR_FORMULA_SYNTAX 0x0251      // compile error: unexpected text
#define ERR_FORMULA_STRING 0x0252      // compile error: unterminated text or bad escape
#define ERR_FORMULA_UNSUPPORTED 0x0253 // compile error: construct outside the supported selections
#define ERR_FORMULA_HANDLE 0x0254      // not a compiled formula
