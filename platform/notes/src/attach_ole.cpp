// OLE objects of notes: an attachment for the storage and a "$OLEOBJINFO" item that describes it.
#include "notesrt/attach.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/osmem.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Name shared by the append and delete paths below, so that the item NSFNoteAttachOLE2Object
// writes is the one NSFNoteDeleteOLE2Object looks for.
constexpr char kInfoItem[] = "$OLEOBJINFO";

// The item of the attachment whose file name is the object's name.
STATUS FindStorage(NOTEHANDLE note, const char* objectName, BLOCKID* found) {
    // Walks the "$FILE" items in turn and stops at the first whose stored file name equals
    // objectName. Where two attachments share a name, the first one found is taken.
    BLOCKID item{}, value{};
    DWORD length = 0;
    for (STATUS s = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length); s == NOERROR;
         s = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &length)) {
        // Too short for a type word and a FILEOBJECT. Such a value is passed over rather than
        // reported, so one odd item does not hide a later match. The check also keeps the
        // subtraction for nameLength from wrapping.
        if (length < sizeof(WORD) + sizeof(FILEOBJECT)) {
            continue;
        }
        const char* p = OSLockBlock(const char, value);
        if (p == nullptr) {
            continue;
        }
        FILEOBJECT file{};
        void* cursor = const_cast<char*>(p) + sizeof(WORD);
        // Reads the fixed part after the type word and moves cursor past it, so that cursor then
        // points at the file name.
        ODSReadMemory(&cursor, _FILEOBJECT, &file, 1);
        // The stored name length is capped by the bytes that really follow the fixed part: a
        // length of 500 with 20 bytes left gives 20.
        size_t nameLength = std::min<size_t>(file.FileNameLength, length - sizeof(WORD) - sizeof(FILEOBJECT));
        // The name is copied while the block is locked, since p and cursor must not be used after
        // the unlock.
        std::string name(static_cast<const char*>(cursor), nameLength);
        OSUnlockBlock(value);
        if (name == objectName) {
            *found = item;
            return NOERROR;
        }
    }
    return ERR_ITEM_NOT_FOUND;
}

// The storage name of a "$OLEOBJINFO" value (type word first), or empty.
std::string StorageName(const char* value, DWORD length) {
    // Keeps both the copy of the fixed part and the subtraction below within the value.
    if (length < sizeof(WORD) + sizeof(CDOLEOBJ_INFO)) {
        return {};
    }
    CDOLEOBJ_INFO info{};
    std::memcpy(&info, value + sizeof(WORD), sizeof info);
    // The object name comes first after the fixed part, so the description and field name behind
    // it need no parsing here.
    size_t nameLength = std::min<size_t>(info.FileObjNameLength, length - sizeof(WORD) - sizeof info);
    return std::string(value + sizeof(WORD) + sizeof info, nameLength);
}

} // namespace

STATUS NSFNoteAttachOLE2Object(NOTEHANDLE note, const char* pathName, const char* objectName,
                               const char* description, const char* fieldName, const BYTE* classId,
                               WORD displayFormat, DWORD flags) {
    // The name is the only link between the attachment and its describing item, so it may not be
    // empty.
    if (objectName == nullptr || objectName[0] == '\0') {
        return ERR_BAD_PARAM;
    }
    std::string object = objectName;
    std::string text = description != nullptr ? description : "";
    std::string field = fieldName != nullptr ? fieldName : "";
    // The three texts together stay within 61440 bytes, which leaves 4095 for the fixed part
    // before the 16-bit Header.Length below would overflow.
    if (object.size() + text.size() + field.size() > 0xF000) {
        return ERR_BAD_PARAM;
    }
    // The storage is attached under objectName, the name FindStorage later compares. If this
    // fails, no describing item is added.
    if (STATUS status = NSFNoteAttachFile(note, "$FILE", 5, pathName, objectName, HOST_OLE);
        status != NOERROR) {
        return status;
    }
    CDOLEOBJ_INFO info{};
    info.Header.Signature = SIG_CD_OLEOBJ_INFO;
    info.Header.Length = static_cast<WORD>(sizeof info + object.size() + text.size() + field.size());
    info.FileObjNameLength = static_cast<WORD>(object.size());
    info.DescriptionNameLength = static_cast<WORD>(text.size());
    info.FieldNameLength = static_cast<WORD>(field.size());
    if (classId != nullptr) {
        std::memcpy(info.OleObjClass, classId, sizeof info.OleObjClass);
    }
    info.DisplayFormat = displayFormat;
    info.Flags = flags;
    std::string record(reinterpret_cast<const char*>(&info), sizeof info);
    record += object + text + field;
    // Records are aligned to even offsets. The pad byte is not counted in Header.Length: a record
    // of 101 bytes is stored as 102 and still says 101.
    if (record.size() % 2 != 0) {
        record += '\0';
    }
    // The type is passed as an argument and record has no type word in front, whereas the values
    // StorageName reads back begin with one.
    return NSFItemAppend(note, 0, kInfoItem, static_cast<WORD>(std::strlen(kInfoItem)), TYPE_COMPOSITE,
                         record.data(), record.size());
}

// Finds the attachment by the object's name and leaves decryption and writing to
// NSFNoteExtractFile. The last two parameters are not used.
STATUS NSFNoteExtractOLE2Object(NOTEHANDLE note, const char* objectName, const char* fileName,
                                ENCRYPTION_KEY* decryptionKey, WORD /*flags*/, DWORD /*reserved*/) {
    if (objectName == nullptr) {
        return ERR_BAD_PARAM;
    }
    BLOCKID item{};
    if (STATUS status = FindStorage(note, objectName, &item); status != NOERROR) {
        return status;
    }
    return NSFNoteExtractFile(note, item, fileName, decryptionKey);
}

STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE note, const char* objectName) {
    if (objectName == nullptr) {
        return ERR_BAD_PARAM;
    }
    BLOCKID item{};
    if (STATUS status = FindStorage(note, objectName, &item); status != NOERROR) {
        return status;
    }
    // The attachment goes first. If it cannot be detached, the describing item stays, so the two
    // still match.
    if (STATUS status = NSFNoteDetachFile(note, item); status != NOERROR) {
        return status;
    }
    BLOCKID info{}, value{};
    DWORD length = 0;
    for (STATUS s = NSFItemInfo(note, kInfoItem, 0, &info, nullptr, &value, &length); s == NOERROR;
         s = NSFItemInfoNext(note, info, kInfoItem, 0, &info, nullptr, &value, &length)) {
        const char* p = OSLockBlock(const char, value);
        // StorageName returns a copy, so the block can be unlocked before the comparison and
        // before the item is deleted.
        std::string name = p != nullptr ? StorageName(p, length) : std::string();
        if (p != nullptr) {
            OSUnlockBlock(value);
        }
        if (name == objectName) {
            // Returning at once also ends the walk, which must not continue from an item that has
            // just been deleted.
            return NSFItemDeleteByBLOCKID(note, info);
        }
    }
    // An attachment without a describing item still counts as deleted.
    return NOERROR;
}
