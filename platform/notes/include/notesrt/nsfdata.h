// Identifiers and constants of the note store shared by databases, notes, items and searches.
// These records cross process boundaries (queue messages, shared memory), so their layouts are fixed.
#pragma once
#include "global.h"

typedef DHANDLE DBHANDLE;
typedef DHANDLE NOTEHANDLE;

// A database's replica or instance id: a time-stamp-shaped 8-byte value.
typedef TIMEDATE DBID;

// Universal note id: equal in every replica of a database.
struct UNIVERSALNOTEID {
    DBID File;
    TIMEDATE Note;
};
typedef UNIVERSALNOTEID UNID;
static_assert(sizeof(UNID) == 16);

// Originator id: the universal id plus the note's revision.  Its first 16 bytes are the UNID.
struct ORIGINATORID {
    DBID File;
    TIMEDATE Note;
    DWORD Sequence;
    TIMEDATE SequenceTime;
};
static_assert(sizeof(ORIGINATORID) == 28);

// Where an item or its value lies: a pool and an offset within it.  The values of an open note's
// items lie in pools of the process (handles 0xFE000000-0xFEFFFFFF), valid while the note is open and
// the item unchanged; other pools are runtime memory blocks.  Lock value BLOCKIDs with OSLockBlock,
// which serves both; item BLOCKIDs only name the item.
struct BLOCKID {
    MEMHANDLE pool;
    WORD block;
};
#define NULLBLOCKID                                                                                          \
    BLOCKID {                                                                                                \
        0, 0                                                                                                 \
    }
#define ISNULLBLOCKID(b) ((b).pool == NULLHANDLE)
// The address of the block (NULL for an unknown pool); every lock is matched by an unlock.
void* OSLockBlockObject(BLOCKID block);
void OSUnlockBlockObject(BLOCKID block);
#define OSLockBlock(type, b) ((type*)OSLockBlockObject(b))
#define OSUnlockBlock(b) OSUnlockBlockObject(b)

// Note classes (a mask where a call takes several).
#define NOTE_CLASS_DOCUMENT 0x0001
#define NOTE_CLASS_INFO 0x0002
#define NOTE_CLASS_FORM 0x0004
#define NOTE_CLASS_VIEW 0x0008
#define NOTE_CLASS_ICON 0x0010
#define NOTE_CLASS_DESIGN 0x0020
#define NOTE_CLASS_ACL 0x0040
#define NOTE_CLASS_HELP_INDEX 0x0080
#define NOTE_CLASS_HELP 0x0100
#define NOTE_CLASS_FILTER 0x0200
#define NOTE_CLASS_FIELD 0x0400
#define NOTE_CLASS_REPLFORMULA 0x0800
#define NOTE_CLASS_PRIVATE 0x1000
#define NOTE_CLASS_DEFAULT 0x8000 // the default design note of its class
#define NOTE_CLASS_ALL 0x7FFF

// Bit of a note id in modified-note tables that marks a deletion stub, and in view reads a category.
#define RRV_DELETED ((DWORD)0x80000000)
#define NOTEID_CATEGORY ((DWORD)0x80000000)

// Item value types: the first word of every value.
#define TYPE_ERROR 0x0000
#define TYPE_COMPOSITE 0x0001
#define TYPE_COLLATION 0x0002
#define TYPE_OBJECT 0x0003
#define TYPE_NOTEREF_LIST 0x0004
#define TYPE_VIEW_FORMAT 0x0005
#define TYPE_ICON 0x0006
#define TYPE_NOTELINK_LIST 0x0007
#define TYPE_SIGNATURE 0x0008
#define TYPE_SEAL 0x0009
#define TYPE_SEALDATA 0x000A
#define TYPE_SEAL_LIST 0x000B
#define TYPE_HIGHLIGHTS 0x000C
#define TYPE_WORKSHEET_DATA 0x000D
#define TYPE_USERDATA 0x000E
#define TYPE_QUERY 0x000F
#define TYPE_ACTION 0x0010
#define TYPE_ASSISTANT_INFO 0x0011
#define TYPE_VIEWMAP_DATASET 0x0012
#define TYPE_VIEWMAP_LAYOUT 0x0013
#define TYPE_LSOBJECT 0x0014
#define TYPE_HTML 0x0015
#define TYPE_SCHED_LIST 0x0016
#define TYPE_CALENDAR_FORMAT 0x0017
#define TYPE_MIME_PART 0x0019
#define TYPE_NUMBER 0x0300
#define TYPE_NUMBER_RANGE 0x0301
#define TYPE_TIME 0x0400
#define TYPE_TIME_RANGE 0x0401
#define TYPE_TEXT 0x0500
#define TYPE_TEXT_LIST 0x0501
#define TYPE_RFC822_TEXT 0x0502
#define TYPE_FORMULA 0x0600
#define TYPE_USERID 0x0700
#define TYPE_INVALID_OR_UNKNOWN 0xFFFF

// Item flags.
#define ITEM_SIGN 0x0001
#define ITEM_SEAL 0x0002
#define ITEM_SUMMARY 0x0004
#define ITEM_READWRITERS 0x0020
#define ITEM_NAMES 0x0040
#define ITEM_PLACEHOLDER 0x0100
#define ITEM_PROTECTED 0x0200
#define ITEM_READERS 0x0400
#define ITEM_UNCHANGED 0x1000

// Longest item name, in bytes.
#define MAXITEMNAME 255
// A text length that means "up to the terminator".
#define MAXWORD 0xFFFF

// Packed list headers of the value layouts (after the type word).
#pragma pack(push, 1)
struct LIST {
    WORD ListEntries;
};
struct RANGE {
    WORD ListEntries;
    WORD RangeEntries;
};
#pragma pack(pop)
static_assert(sizeof(LIST) == 2 && sizeof(RANGE) == 4);

// A table of named values (find-by-key keys): this header, Items ITEMs, then for each item its name
// and its value (type word first) one after another.  Length counts the whole table.
#pragma pack(push, 1)
struct ITEM_TABLE {
    WORD Length;
    WORD Items;
};
struct ITEM {
    WORD NameLength;
    WORD ValueLength;
};
#pragma pack(pop)
static_assert(sizeof(ITEM_TABLE) == 4 && sizeof(ITEM) == 4);
