// Attach, extract and detach calls: the $FILE item's FILEOBJECT and the object it names.
#include "attach_codec.h"
#include "attach_file.h"
#include "db_database.h"
#include "item_value.h"
#include "key_crypto.h"
#include "note_object.h"
#include "notesrt/attach.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include <cstring>

using namespace notesrt::store;

namespace {

constexpr size_t kChunk = 0x8000;
// What an open note keeps of the attachment bytes it read: objects up to 1 MiB, 8 MiB in all.
constexpr size_t kKeptObjectMax = 1u << 20;
constexpr size_t kKeptObjectsMax = 8u << 20;
constexpr size_t kMaxFileName = 0xFFFF - sizeof(FILEOBJECT) - sizeof(WORD);

std::string FileObjectValue(const FILEOBJECT& file, std::string_view name) {
    std::string value(sizeof(WORD) + sizeof(FILEOBJECT), '\0');
    value[0] = static_cast<char>(TYPE_OBJECT & 0xFF);
    value[1] = static_cast<char>(TYPE_OBJECT >> 8);
    void* p = value.data() + sizeof(WORD);
    ODSWriteMemory(&p, _FILEOBJECT, &file, 1);
    value.append(name);
    return value;
}

// The file object of an item value, read with its bounds checked.
STATUS ReadFileObject(const std::string& value, FILEOBJECT* file) {
    if (ValueType(value) != TYPE_OBJECT || value.size() < sizeof(WORD) + sizeof(FILEOBJECT)) {
        return ERR_ITEM_VALUE;
    }
    void* p = const_cast<char*>(value.data()) + sizeof(WORD);
    ODSReadMemory(&p, _FILEOBJECT, file, 1);
    if (file->Header.ObjectType != OBJECT_FILE) {
        return ERR_ITEM_VALUE;
    }
    return NOERROR;
}

// The file's bytes of the attachment an item of an open note names, to be written out: sealed bytes
// are opened with the note's key, then compressed ones decompressed.
STATUS AttachmentBytes(NOTEHANDLE handle, BLOCKID item, const ENCRYPTION_KEY* key,
                       std::shared_ptr<const std::string>* bytes) {
    FILEOBJECT file{};
    std::shared_ptr<const std::string> stored;
    if (STATUS status = RawAttachmentBytes(handle, item, &stored, &file); status != NOERROR) {
        return status;
    }
    const WORD kind = file.CompressionType & COMPRESS_MASK;
    if ((file.Flags & FILEFLAG_SEALED) != 0) {
        if (key == nullptr) {
            return ERR_NOTE_NO_KEY;
        }
        auto plain = std::make_shared<std::string>();
        if (!notesrt::keys::OpenBytes(key->Key, sizeof key->Key, *stored, plain.get()) ||
            (kind == COMPRESS_NONE && plain->size() != file.FileSize)) {
            return ERR_SEAL_DAMAGED;
        }
        stored = std::move(plain);
    }
    if (kind == COMPRESS_NONE) {
        *bytes = std::move(stored);
        return NOERROR;
    }
    auto decoded = std::make_shared<std::string>();
    if (STATUS status = notesrt::attach::Decompress(kind, *stored, file.FileSize, decoded.get());
        status != NOERROR) {
        return status;
    }
    *bytes = std::move(decoded);
    return NOERROR;
}

} // namespace

STATUS NSFNoteAttachFile(NOTEHANDLE handle, const char* itemName, WORD itemNameLength, const char* pathName,
                         const char* originalName, WORD encoding) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    if (itemName == nullptr || pathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string_view name =
        itemNameLength == 0 ? std::string_view(itemName) : std::string_view(itemName, itemNameLength);
    if (name.empty() || name.size() > MAXITEMNAME) {
        return ERR_ITEM_NAME;
    }
    const WORD compression = encoding & COMPRESS_MASK;
    if (compression > COMPRESS_HUFF_LZ1) {
        return ERR_OBJECT_ENCODING;
    }
    notesrt::attach::SourceFile source;
    if (STATUS status = notesrt::attach::ReadSourceFile(notesrt::attach::NativePath(pathName), &source);
        status != NOERROR) {
        return status;
    }
    std::string fileName = originalName != nullptr ? originalName : source.name;
    if (fileName.empty() || fileName.size() > kMaxFileName) {
        return ERR_BAD_PARAM;
    }
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(note->db, &database); status != NOERROR) {
        return status;
    }
    DWORD objectId = 0;
    {
        std::lock_guard lock(database->Mutex());
        if (STATUS status = ReserveObject(database->Conn(), OBJECT_FILE, &objectId); status != NOERROR) {
            return status;
        }
    }
    FILEOBJECT file{};
    file.Header.ObjectType = OBJECT_FILE;
    file.Header.RRV = objectId;
    file.FileNameLength = static_cast<WORD>(fileName.size());
    file.HostType = static_cast<WORD>(encoding & HOST_MASK);
    file.CompressionType = compression;
    file.FileAttributes = source.readOnly ? ATTRIB_READONLY : 0;
    file.FileSize = static_cast<DWORD>(source.bytes.size());
    file.FileCreated = source.created;
    file.FileModified = source.modified;
    auto stored = std::make_shared<std::string>();
    if (STATUS status = notesrt::attach::Compress(compression, source.bytes, stored.get());
        status != NOERROR) {
        return status;
    }
    note->pendingObjects[objectId] = std::move(stored);
    note->Add(Item(std::string(name), ITEM_SUMMARY, FileObjectValue(file, fileName)));
    return NOERROR;
}

STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* fileName,
                          ENCRYPTION_KEY* decryptionKey) {
    if (fileName == nullptr || fileName[0] == '\0') {
        return ERR_BAD_PARAM;
    }
    std::shared_ptr<const std::string> bytes;
    if (STATUS status = AttachmentBytes(note, item, decryptionKey, &bytes); status != NOERROR) {
        return status;
    }
    return notesrt::attach::WriteTargetFile(notesrt::attach::NativePath(fileName), *bytes);
}

STATUS NSFNoteExtractWithCallback(NOTEHANDLE note, BLOCKID item, ENCRYPTION_KEY* decryptionKey,
                                  WORD /*flags*/, NOTEEXTRACTCALLBACK callback, void* context) {
    if (callback == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::shared_ptr<const std::string> bytes;
    if (STATUS status = AttachmentBytes(note, item, decryptionKey, &bytes); status != NOERROR) {
        return status;
    }
    for (size_t offset = 0; offset < bytes->size(); offset += kChunk) {
        size_t n = std::min(kChunk, bytes->size() - offset);
        if (STATUS status = callback(reinterpret_cast<const BYTE*>(bytes->data() + offset),
                                     static_cast<DWORD>(n), context);
            status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

STATUS NSFNoteDetachFile(NOTEHANDLE handle, BLOCKID item) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    long index = note->IndexOf(item);
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    FILEOBJECT file{};
    if (STATUS status = ReadFileObject(note->items[static_cast<size_t>(index)].Value(), &file);
        status != NOERROR) {
        return status;
    }
    // A pending object stays until the update, which drops its reservation with it.
    note->items.erase(note->items.begin() + index);
    return NOERROR;
}

STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD objectId, WORD objectType, DWORD* retSize, WORD* retClass,
                          WORD* retPrivileges) {
    if (retSize == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (retClass != nullptr) {
        *retClass = 0;
    }
    if (retPrivileges != nullptr) {
        *retPrivileges = 0;
    }
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    WORD type = 0;
    std::lock_guard lock(database->Mutex());
    if (STATUS status = ObjectSize(database->Conn(), objectId, &type, retSize); status != NOERROR) {
        return status;
    }
    return type == objectType ? NOERROR : ERR_NO_OBJECT;
}

STATUS NSFDbReadObject(DBHANDLE db, DWORD objectId, DWORD offset, DWORD length, MEMHANDLE* retBuffer) {
    if (retBuffer == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retBuffer = NULLHANDLE;
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    std::string bytes;
    {
        std::lock_guard lock(database->Mutex());
        if (STATUS status = ReadObject(database->Conn(), 0, objectId, &bytes); status != NOERROR) {
            return status;
        }
    }
    if (offset > bytes.size() || (length != MAXDWORD && length > bytes.size() - offset)) {
        return ERR_BAD_PARAM;
    }
    size_t n = length == MAXDWORD ? bytes.size() - offset : length;
    MEMHANDLE block = NULLHANDLE;
    if (STATUS status = OSMemAlloc(0, static_cast<DWORD>(n > 0 ? n : 1), &block); status != NOERROR) {
        return status;
    }
    char* p = OSLock(char, block);
    if (p == nullptr) {
        OSMemFree(block);
        return ERR_MEMORY;
    }
    std::memcpy(p, bytes.data() + offset, n);
    OSUnlock(block);
    *retBuffer = block;
    return NOERROR;
}

namespace notesrt::store {

std::string FileObjectItemValue(const FILEOBJECT& file, std::string_view name) {
    return FileObjectValue(file, name);
}

STATUS FileObjectOf(const std::string& value, FILEOBJECT* file) {
    return ReadFileObject(value, file);
}

STATUS RawAttachmentBytes(NOTEHANDLE handle, BLOCKID item, std::shared_ptr<const std::string>* bytes,
                          FILEOBJECT* file) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    long index = note->IndexOf(item);
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    if (STATUS status = ReadFileObject(note->items[static_cast<size_t>(index)].Value(), file);
        status != NOERROR) {
        return status;
    }
    const DWORD objectId = file->Header.RRV; // a copy: the packed field is not aligned
    if (auto pending = note->pendingObjects.find(objectId); pending != note->pendingObjects.end()) {
        *bytes = pending->second;
        return NOERROR;
    }
    if (note->row.id == 0) {
        return ERR_NO_OBJECT;
    }
    if (auto read = note->readObjects.find(objectId); read != note->readObjects.end()) {
        *bytes = read->second;
        return NOERROR;
    }
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(note->db, &database); status != NOERROR) {
        return status;
    }
    auto stored = std::make_shared<std::string>();
    {
        std::lock_guard lock(database->Mutex());
        if (STATUS status = ReadObject(database->Conn(), note->row.id, objectId, stored.get());
            status != NOERROR) {
            return status;
        }
    }
    if (stored->size() <= kKeptObjectMax && note->readObjectBytes + stored->size() <= kKeptObjectsMax) {
        note->readObjectBytes += stored->size();
        note->readObjects[objectId] = stored;
    }
    *bytes = std::move(stored);
    return NOERROR;
}

// Gives the attachments of a copied note ids of the database it is now saved into.
STATUS BindCopiedObjects(Note* note) {
    if (!note->unboundObjects) {
        return NOERROR;
    }
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(note->db, &database); status != NOERROR) {
        return status;
    }
    std::map<DWORD, ValueBytes> bound;
    for (Item& item : note->items) {
        FILEOBJECT file{};
        if (ReadFileObject(item.Value(), &file) != NOERROR) {
            continue;
        }
        const DWORD oldId = file.Header.RRV;
        auto pending = note->pendingObjects.find(oldId);
        if (pending == note->pendingObjects.end()) {
            return ERR_NO_OBJECT;
        }
        DWORD newId = 0;
        {
            std::lock_guard lock(database->Mutex());
            if (STATUS status = ReserveObject(database->Conn(), OBJECT_FILE, &newId); status != NOERROR) {
                return status;
            }
        }
        file.Header.RRV = newId;
        std::string value = item.Value();
        std::string name = value.substr(sizeof(WORD) + sizeof(FILEOBJECT));
        item.SetValue(FileObjectValue(file, name));
        bound[newId] = pending->second;
    }
    note->pendingObjects = std::move(bound);
    note->unboundObjects = false;
    return NOERROR;
}

} // namespace notesrt::store

STATUS NSFNoteCopy(NOTEHANDLE source, NOTEHANDLE* retCopy) {
    if (retCopy == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retCopy = NULLHANDLE;
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(source, &note); status != NOERROR) {
        return status;
    }
    auto copy = std::make_shared<Note>();
    copy->db = note->db;
    copy->row = note->row;
    copy->openedSequence = note->openedSequence;
    // The attachments' bytes travel with the copy; their ids are given where it is saved.
    for (const Item& item : note->items) {
        FILEOBJECT file{};
        if (ReadFileObject(item.Value(), &file) == NOERROR) {
            const DWORD objectId = file.Header.RRV;
            // Sealed bytes stay sealed in the copy.
            std::shared_ptr<const std::string> bytes;
            BLOCKID block = note->ItemBlock(item);
            if (STATUS status = RawAttachmentBytes(source, block, &bytes, &file); status != NOERROR) {
                return status;
            }
            copy->pendingObjects[objectId] = bytes;
        }
    }
    copy->unboundObjects = true;
    copy->restoreDeleted = true;
    copy->decrypted = note->decrypted;
    NOTEHANDLE handle = NoteHandles().Add(copy);
    if (handle == NULLHANDLE) {
        return ERR_MEMORY;
    }
    copy->SetHandle(handle);
    for (const Item& item : note->items) {
        copy->Add(Item(item.Name(), item.Flags(), item.Value()));
    }
    *retCopy = handle;
    return NOERROR;
}
