// The records at the start of object values, as the item wrapper and the note wrapper read them
// (packed, little-endian, after the value's type word).
#pragma once
#include <cstring>
#include "notesrt/global.h"
#include "notesrt/ods.h"

#pragma pack(push, 1)
struct VH_OBJECT_DESCRIPTOR {
    WORD wObjectType;
    DWORD dwObjectID;
};
// A file attachment object: the descriptor, then these fields, then the file name.
struct VH_FILEOBJECT {
    VH_OBJECT_DESCRIPTOR Header;
    WORD wFileNameLength;
    WORD wHostType;
    WORD wCompressionType;
    WORD wFileAttributes;
    WORD wFlags;
    DWORD dwFileSize;
    TIMEDATE FileCreated;
    TIMEDATE FileModified;
};
#pragma pack(pop)
static_assert(sizeof(VH_OBJECT_DESCRIPTOR) == 6 && sizeof(VH_OBJECT_DESCRIPTOR) == sizeof(OBJECT_DESCRIPTOR));
static_assert(sizeof(VH_FILEOBJECT) == 36 && sizeof(VH_FILEOBJECT) == sizeof(FILEOBJECT));

#define VH_OBJECT_FILE 0 // object type of a file attachment
// Host types of file objects that are no attachments a user can see.
#define VH_HOST_TYPE_HIDDEN_1 0x0600
#define VH_HOST_TYPE_HIDDEN_2 0x0700

// Reads a record from the payload of a value (after its type word); FALSE when the payload is shorter.
template <typename Record> BOOL vhReadRecord(const BYTE* pPayload, DWORD dwPayloadLength, Record* pRecord) {
    if (pPayload == nullptr || dwPayloadLength < sizeof(Record))
        return FALSE;
    std::memcpy(pRecord, pPayload, sizeof(Record));
    return TRUE;
}

// The composite record of the OLE object information item ("$OLEOBJINFO") is the runtime's
// CDOLEOBJ_INFO: its fixed part, then the names, the storage file name first.
#define VH_SIG_CD_OLEOBJ_INFO SIG_CD_OLEOBJ_INFO
