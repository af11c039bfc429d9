// Records stored inside item values (objects, file attachments, MIME parts, RFC822 items and the
// composite records of rich text): their canonical byte layouts and the calls that read and write them.
// Canonical form is packed little-endian; every record below has exactly its canonical size.
#pragma once
#include "nsfdata.h"

// Record type numbers of ODSLength, ODSReadMemory and ODSWriteMemory.
#define _OBJECT_DESCRIPTOR 27
#define _FILEOBJECT 58
#define _CDOLEOBJ_INFO 379
#define _MIME_PART 639
#define _RFC822ITEMDESC 675
#define _CDPARAGRAPH 701
#define _CDPABDEFINITION 702
#define _CDPABREFERENCE 703
#define _CDTEXT 704
#define _CDLINK 705
#define _CDOLEBEGIN 218
#define _CDHOTSPOTBEGIN 230
#define _CDACTION 340
#define _CDACTIONFORMULA 332
#define _CDACTIONLOTUSSCRIPT 333
#define _CDFIELD 118

// Composite record headers.  The high byte of a stored signature word chooses the form: 0x00 a long
// header (DWORD length), 0xFF a word header (WORD length), anything else is the length of a record with
// a byte header, whose signature is then the low byte alone.  Lengths count the header; records begin
// at even offsets.
#pragma pack(push, 1)
struct BSIG {
    BYTE Signature;
    BYTE Length;
};
struct WSIG {
    WORD Signature;
    WORD Length;
};
struct LSIG {
    WORD Signature;
    DWORD Length;
};
#pragma pack(pop)
static_assert(sizeof(BSIG) == 2 && sizeof(WSIG) == 4 && sizeof(LSIG) == 6);

// Signatures as the enumeration reports them.
#define SIG_CD_PARAGRAPH 0x0081     // byte header: a new paragraph begins
#define SIG_CD_PABREFERENCE 0x0087  // byte header: the paragraph uses a defined style
#define SIG_CD_PABDEFINITION 0xFF86 // a paragraph style and its name
#define SIG_CD_TEXT 0xFF88          // a run of text in one font
#define SIG_CD_LINK 0xFF89          // a link to a note of a database
#define SIG_CD_OLEOBJ_INFO 0xFFC1   // the information record of an OLE object
#define SIG_CD_OLEBEGIN 0xFFA7
#define SIG_CD_OLEEND 0xFFA8
#define SIG_CD_HOTSPOTBEGIN 0xFFA9
#define SIG_CD_HOTSPOTEND 0x00AA
#define SIG_CD_V4HOTSPOTBEGIN 0xFFAD
#define SIG_CD_V4HOTSPOTEND 0x00AE
#define SIG_CD_ACTION 0xFFBE
#define SIG_CD_FIELD 0xFF8A // a field definition of a form's $Body
// Records inside a button's or an action's action buffer.
#define SIG_ACTION_FORMULA 0xFF84     // a formula action, its compiled formula after the record
#define SIG_ACTION_LOTUSSCRIPT 0xFF85 // a LotusScript action, its script text after the record
#define SIG_ACTION_FORMULAONLY 0xFF92 // a formula-only action, laid out as SIG_ACTION_FORMULA

#define MAXDWORD 0xFFFFFFFFUL

// The longest value of one rich-text item, its type word included.
#define MAXONESEGSIZE 0xFF7E

// A font: face, attributes, colour and point size, one byte each from the lowest.
typedef DWORD FONTID;
#define FONT_FACE(f) ((BYTE)((f)&0xFF))
#define FONT_ATTRIBS(f) ((BYTE)(((f) >> 8) & 0xFF))
#define FONT_COLOR(f) ((BYTE)(((f) >> 16) & 0xFF))
#define FONT_SIZE(f) ((BYTE)(((f) >> 24) & 0xFF))
#define MAKE_FONTID(face, attribs, color, size)                                                              \
    ((FONTID)((face) | ((DWORD)(attribs) << 8) | ((DWORD)(color) << 16) | ((DWORD)(size) << 24)))

#pragma pack(push, 1)
// The head of every object value.  Id is the object's number in its database.
struct OBJECT_DESCRIPTOR {
    WORD ObjectType;
    DWORD RRV;
};

// A file attachment: the descriptor, these fields, then FileNameLength bytes of the file's name.
struct FILEOBJECT {
    OBJECT_DESCRIPTOR Header;
    WORD FileNameLength;
    WORD HostType;
    WORD CompressionType;
    WORD FileAttributes;
    WORD Flags;
    DWORD FileSize;
    TIMEDATE FileCreated;
    TIMEDATE FileModified;
};

// OLE object information: the fixed part, then the storage file name, the description, the field
// name and the text index object name, lengths as given.
struct CDOLEOBJ_INFO {
    WSIG Header;
    WORD FileObjNameLength;
    WORD DescriptionNameLength;
    WORD FieldNameLength;
    WORD TextIndexObjNameLength;
    BYTE OleObjClass[16];
    WORD StorageFormat;
    WORD DisplayFormat;
    DWORD Flags;
    BYTE Reserved[12];
};

// A MIME part: the record, then ByteCount bytes: the boundary, the headers and the body.
struct MIME_PART {
    WORD Version;
    DWORD Flags;
    BYTE PartType;
    BYTE Spare;
    WORD ByteCount;
    WORD BoundaryLength;
    WORD HeadersLength;
    WORD Spare2;
    DWORD Spare3;
};

// An RFC822 text item: the record, then the native part, the item name, the delimiter and the body.
struct RFC822ITEMDESC {
    WORD Version;
    DWORD Flags;
    WORD NotesNativeLength;
    WORD NameLength;
    WORD DelimiterLength;
    WORD BodyLength;
};

struct CDPARAGRAPH {
    BSIG Header;
};

// A paragraph style: its number within the item and its settings, then StyleNameLength bytes of name.
struct CDPABDEFINITION {
    WSIG Header;
    WORD PabId;
    WORD Justify;
    WORD LeftMargin;
    WORD RightMargin;
    WORD Flags;
    WORD StyleNameLength;
};

struct CDPABREFERENCE {
    BSIG Header;
    WORD PabId;
};

// A run of text: the record, then the text (Header.Length - sizeof(CDTEXT) bytes, LMBCS).
struct CDTEXT {
    WSIG Header;
    FONTID FontID;
    WORD Flags;
};

// A link to a note: the database's replica id, the view's and the note's UNID, then the comment.
struct CDLINK {
    WSIG Header;
    WORD Flags;
    WORD CommentLength;
    DBID ReplicaID;
    UNID ViewUNID;
    UNID NoteUNID;
};

// The start of an OLE object in rich text (its end is SIG_CD_OLEEND): the record, then the attachment's
// name, the class name and the template name, lengths as given.
struct CDOLEBEGIN {
    WSIG Header;
    WORD Version;
    DWORD Flags;
    WORD ClipFormat;
    WORD AttachNameLength;
    WORD ClassNameLength;
    WORD TemplateNameLength;
};

// The start of a hotspot (SIG_CD_HOTSPOTBEGIN or SIG_CD_V4HOTSPOTBEGIN): the record, then DataLength
// bytes of data.  A file hotspot's data is two NUL-terminated names: the attachment's stored name, then
// the name the reader sees.
struct CDHOTSPOTBEGIN {
    WSIG Header;
    WORD Type;
    DWORD Flags;
    WORD DataLength;
};

// An action of a form or view (SIG_CD_ACTION): the record, the title padded to an even length, then
// FormulaLength bytes of code (a compiled formula or LotusScript text by Type).
struct CDACTION {
    WSIG Header;
    WORD Spare;
    WORD Type;
    WORD IconIndex;
    DWORD Flags;
    WORD TitleLength;
    WORD FormulaLength;
    DWORD ShareId;
};

// Action-buffer records: SIG_ACTION_FORMULA and SIG_ACTION_FORMULAONLY, then FormulaLength bytes of
// compiled formula; SIG_ACTION_LOTUSSCRIPT, then ScriptLength bytes of script.
struct CDACTIONFORMULA {
    WSIG Header;
    DWORD Flags;
    WORD FormulaLength;
};

struct CDACTIONLOTUSSCRIPT {
    WSIG Header;
    DWORD Flags;
    DWORD ScriptLength;
};

// A field definition (SIG_CD_FIELD): the record, then the default-value, input-translation and
// input-validation formulas (compiled, lengths as given), then NameLength bytes of the field's name,
// padded to an even length; then, when Header.Length leaves room for it, the field's data type as a
// WORD (an item type; a record without it declares none).
struct CDFIELD {
    WSIG Header;
    WORD Flags;
    WORD DVLength;
    WORD ITLength;
    WORD IVLength;
    WORD NameLength;
};
#pragma pack(pop)
static_assert(sizeof(CDOLEBEGIN) == 18);
static_assert(sizeof(CDHOTSPOTBEGIN) == 12);
static_assert(sizeof(CDACTION) == 22);
static_assert(sizeof(CDACTIONFORMULA) == 10);
static_assert(sizeof(CDACTIONLOTUSSCRIPT) == 12);
static_assert(sizeof(CDFIELD) == 14);
static_assert(sizeof(OBJECT_DESCRIPTOR) == 6);
static_assert(sizeof(FILEOBJECT) == 36);
static_assert(sizeof(CDOLEOBJ_INFO) == 48);
static_assert(sizeof(MIME_PART) == 20);
static_assert(sizeof(RFC822ITEMDESC) == 14);
static_assert(sizeof(CDPARAGRAPH) == 2);
static_assert(sizeof(CDPABDEFINITION) == 16);
static_assert(sizeof(CDPABREFERENCE) == 4);
static_assert(sizeof(CDTEXT) == 10);
static_assert(sizeof(CDLINK) == 48);

// Object types.
#define OBJECT_FILE 0
#define OBJECT_FILTER_LEFTTODO 3
#define OBJECT_ASSIST_RUNDATA 8
#define OBJECT_UNKNOWN 0xFFFF

// FILEOBJECT CompressionType (low 4 bits) and HostType.
#define COMPRESS_NONE 0
#define COMPRESS_HUFF 1
#define COMPRESS_LZ1 2
#define COMPRESS_HUFF_LZ1 3
#define COMPRESS_MASK 0x000F
// FILEOBJECT Flags: the object holds the file sealed with its note's key (AES-GCM).
#define FILEFLAG_SEALED 0x4000
#define HOST_MSDOS 0x0000
#define HOST_OLE 0x0100
#define HOST_BYTEARRAY_EXT 0x0600
#define HOST_BYTEARRAY_PAGE 0x0700
#define HOST_STREAM 0x0C00
#define HOST_MASK 0x0F00
#define ATTRIB_READONLY 0x0001

// CDHOTSPOTBEGIN Type and Flags.
#define HOTSPOTREC_TYPE_BUTTON 3
#define HOTSPOTREC_TYPE_FILE 4
#define HOTSPOTREC_RUNFLAG_ACTION 0x00000010UL
#define HOTSPOTREC_RUNFLAG_ACTIONBUFFER 0x00000080UL // the data is a WORD, then action-buffer records
#define HOTSPOTREC_RUNFLAG_LOTUSSCRIPT 0x00000100UL

// CDFIELD Flags.
#define FSHARED 0x0800

// CDACTION Type.
#define ACTION_FORMULA 1
#define ACTION_LOTUSSCRIPT 2

// MIME_PART Flags and PartType.
#define MIME_PART_HAS_BOUNDARY 0x00000001UL
#define MIME_PART_HAS_HEADERS 0x00000002UL
#define MIME_PART_BODY_IN_DBOBJECT 0x00000004UL
#define MIME_PART_SHARED_DBOBJECT 0x00000008UL
#define MIME_PART_SKIP_FOR_CONVERSION 0x00000010UL
#define MIME_PART_VERSION 2
#define MIME_PART_PROLOG 1
#define MIME_PART_BODY 2
#define MIME_PART_EPILOG 3

// RFC822ITEMDESC Flags.
#define RFC822_ITEM_FORMAT_ADDR 0x0001
#define RFC822_ITEM_STORAGE_STRICT 0x0002 // the body holds the header's text
#define RFC822_ITEM_TEXT_LIST 0x0008
#define RFC822_ITEM_EXCLUDED 0x0010
#define RFC822ITEMDESC_VERSION 1

// The canonical size of a record type; 0 for an unknown type.
WORD ODSLength(WORD type);
// Converts iterations records of the type from canonical form at *ppSrc into host form at pDest and
// moves *ppSrc past them.  The caller makes sure the source holds them.  ERR_BAD_PARAM (nothing
// read) for an unknown type or a NULL argument.
STATUS ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations);
// The reverse: host records at pSrc into canonical form at *ppDest, which moves past them.
STATUS ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations);
