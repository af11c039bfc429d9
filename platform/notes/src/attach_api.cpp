// Attach, extract and detach calls: the $FILE item's FILEOBJECT and the object it names.
#include "attach_codec.h"
#include "attach_file.h"
#include "db_database.h"
#include "item_value.h"
#include "key_crypto.h"
#include "note_object.h"
#include "object_source.h"
#include "notesrt/attach.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include <cstring>

using namespace notesrt::store;

namespace {

// Moves attachments between host files, open notes and the objects of a database. An attachment is
// an item whose value holds a type word, a FILEOBJECT and the file name, and the FILEOBJECT's RRV
// is the id its bytes are found under. Attaching puts the bytes into the note's pendingObjects and
// adds the item. The extract calls go through AttachmentBytes, which takes the stored form from
// RawAttachmentSource and undoes sealing, then compression. The calls that take a DBHANDLE bypass
// notes and address objects by id.
constexpr size_t kChunk = 0x8000;
// What an open note keeps of the attachment bytes it read: objects up to 1 MiB, 8 MiB in all.
constexpr size_t kKeptObjectMax = 1u << 20;
constexpr size_t kKeptObjectsMax = 8u << 20;
// The type word, the FILEOBJECT and the name together must stay within 0xFFFF bytes.
constexpr size_t kMaxFileName = 0xFFFF - sizeof(FILEOBJECT) - sizeof(WORD);

// Builds the layout that ReadFileObject takes apart. The name goes last without a terminator, so
// its length has to be set in FileNameLength by the caller.
std::string FileObjectValue(const FILEOBJECT& file, std::string_view name) {
    std::string value(sizeof(WORD) + sizeof(FILEOBJECT), '\0');
    value[0] = static_cast<char>(TYPE_OBJECT & 0xFF);
    value[1] = static_cast<char>(TYPE_OBJECT >> 8);
    // The room is made before this pointer is taken, and the name is appended only after the
    // write, because growing the string may move its buffer.
    void* p = value.data() + sizeof(WORD);
    ODSWriteMemory(&p, _FILEOBJECT, &file, 1);
    value.append(name);
    return value;
}

// The file object of an item value, read with its bounds checked.
STATUS ReadFileObject(const std::string& value, FILEOBJECT* file) {
    // The size test comes before the read, so a truncated value is refused instead of being read
    // past its end.
    if (ValueType(value) != TYPE_OBJECT || value.size() < sizeof(WORD) + sizeof(FILEOBJECT)) {
        return ERR_ITEM_VALUE;
    }
    void* p = const_cast<char*>(value.data()) + sizeof(WORD);
    ODSReadMemory(&p, _FILEOBJECT, file, 1);
    // An item of TYPE_OBJECT may name other kinds of object, and only a file has the fields the
    // callers use.
    if (file->Header.ObjectType != OBJECT_FILE) {
        return ERR_ITEM_VALUE;
    }
    return NOERROR;
}

// The file's bytes of the attachment an item of an open note names, to be written out: plain ones
// where they lie, sealed ones opened with the note's key, then compressed ones decompressed.
STATUS AttachmentBytes(NOTEHANDLE handle, BLOCKID item, const ENCRYPTION_KEY* key, ObjectRef* bytes) {
    FILEOBJECT file{};
    ObjectRef raw;
    if (STATUS status = RawAttachmentSource(handle, item, &raw, &file); status != NOERROR) {
        return status;
    }
    const WORD kind = file.CompressionType & COMPRESS_MASK;
    // A plain object is handed on without being read, so a large file can go to its target in
    // chunks.
    if ((file.Flags & FILEFLAG_SEALED) == 0 && kind == COMPRESS_NONE) {
        *bytes = std::move(raw);
        return NOERROR;
    }
    std::shared_ptr<const std::string> stored;
    // Opening a seal and decompressing both work on the complete stored bytes, so these are held
    // in memory whatever their size.
    if (STATUS status = ReadWhole(*raw, &stored); status != NOERROR) {
        return status;
    }
    // Sealing lies outside compression: the decoder can only make sense of the bytes once the seal
    // is off.
    if ((file.Flags & FILEFLAG_SEALED) != 0) {
        if (key == nullptr) {
            return ERR_NOTE_NO_KEY;
        }
        auto plain = std::make_shared<std::string>();
        // Without compression no later step compares the length, so the opened bytes must match
        // FileSize here. For compressed ones FileSize is the decoded length, which Decompress
        // checks.
        if (!notesrt::keys::OpenBytes(key->Key, sizeof key->Key, *stored, plain.get()) ||
            (kind == COMPRESS_NONE && plain->size() != file.FileSize)) {
            return ERR_SEAL_DAMAGED;
        }
        stored = std::move(plain);
    }
    if (kind == COMPRESS_NONE) {
        *bytes = MemoryObject(std::move(stored));
        return NOERROR;
    }
    auto decoded = std::make_shared<std::string>();
    if (STATUS status = notesrt::attach::Decompress(kind, *stored, file.FileSize, decoded.get());
        status != NOERROR) {
        return status;
    }
    *bytes = MemoryObject(std::move(decoded));
    return NOERROR;
}

} // namespace

// Checks the arguments, takes the file, reserves an object id and only then changes the note's
// items. The item is added last, so a call that fails adds none. The bytes wait in pendingObjects
// under the reserved id.
STATUS NSFNoteAttachFile(NOTEHANDLE handle, const char* itemName, WORD itemNameLength, const char* pathName,
                         const char* originalName, WORD encoding) {
    std::shared_ptr<Note> note;
    if (STATUS status = LookupNote(handle, &note); status != NOERROR) {
        return status;
    }
    if (itemName == nullptr || pathName == nullptr) {
        return ERR_BAD_PARAM;
    }
    // A length of 0 means the item name is zero-terminated; otherwise exactly that many characters
    // are used.
    std::string_view name =
        itemNameLength == 0 ? std::string_view(itemName) : std::string_view(itemName, itemNameLength);
    if (name.empty() || name.size() > MAXITEMNAME) {
        return ERR_ITEM_NAME;
    }
    const WORD compression = encoding & COMPRESS_MASK;
    // The kind is checked before the file is opened, so an unknown one costs no file access.
    if (compression > COMPRESS_HUFF_LZ1) {
        return ERR_OBJECT_ENCODING;
    }
    notesrt::attach::SourceFile source;
    int fd = -1;
    if (STATUS status = notesrt::attach::OpenSourceFile(notesrt::attach::NativePath(pathName), &source, &fd);
        status != NOERROR) {
        return status;
    }
    // A large plain file stays where it is until the note is saved and is then read into its object a
    // chunk at a time; small and compressed ones are read now.
    ObjectRef opened = FileObject(fd);
    std::shared_ptr<const std::string> bytes;
    if (compression != COMPRESS_NONE || source.size <= kKeptObjectMax) {
        if (STATUS status = ReadWhole(*opened, &bytes); status != NOERROR) {
            return status == ERR_ATTACH_CHANGED ? ERR_NOT_FOUND_FILE : status;
        }
        // From here on an empty opened means that the bytes were read into memory; the step that
        // fills the pending object goes by this.
        opened.reset();
    }
    // originalName changes only the name recorded in the item. The bytes and the file times still
    // come from pathName.
    std::string fileName = originalName != nullptr ? originalName : source.name;
    if (fileName.empty() || fileName.size() > kMaxFileName) {
        return ERR_BAD_PARAM;
    }
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(note->db, &database); status != NOERROR) {
        return status;
    }
    // Room is checked before the id is reserved, so a full note is turned away without a
    // reservation.
    if (!note->HasRoomFor(1)) {
        return ERR_NOTE_ITEMS_FULL;
    }
    DWORD objectId = 0;
    if (STATUS status = ReserveObjectFor(*note, *database, OBJECT_FILE, &objectId); status != NOERROR) {
        return status;
    }
    FILEOBJECT file{};
    file.Header.ObjectType = OBJECT_FILE;
    file.Header.RRV = objectId;
    file.FileNameLength = static_cast<WORD>(fileName.size());
    // The encoding argument carries the host type and the compression kind in one word, and each
    // mask takes its own part.
    file.HostType = static_cast<WORD>(encoding & HOST_MASK);
    file.CompressionType = compression;
    file.FileAttributes = source.readOnly ? ATTRIB_READONLY : 0;
    // This is the length before compression, which Decompress later uses both as a limit and as
    // the exact length to expect.
    file.FileSize = static_cast<DWORD>(source.size);
    file.FileCreated = source.created;
    file.FileModified = source.modified;
    // Plain bytes take this path too when the file is small: Compress then just copies them. Only
    // a large plain file arrives with opened still set.
    if (opened == nullptr) {
        auto stored = std::make_shared<std::string>();
        if (STATUS status = notesrt::attach::Compress(compression, *bytes, stored.get()); status != NOERROR) {
            return status;
        }
        opened = MemoryObject(std::move(stored));
    }
    // The key must be the same id as in the item's RRV, since RawAttachmentSource looks there
    // first. That is how an attachment can be extracted before the note was ever saved.
    note->pendingObjects[objectId] = PendingBytes{std::move(opened), ObjectHome{database, 0}};
    note->Add(Item(std::string(name), ITEM_SUMMARY, FileObjectValue(file, fileName)));
    return NOERROR;
}

STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* fileName,
                          ENCRYPTION_KEY* decryptionKey) {
    if (fileName == nullptr || fileName[0] == '\0') {
        return ERR_BAD_PARAM;
    }
    ObjectRef bytes;
    // A missing key or a damaged stream is reported here, before the target file is touched.
    if (STATUS status = AttachmentBytes(note, item, decryptionKey, &bytes); status != NOERROR) {
        return status;
    }
    return notesrt::attach::WriteTargetFile(notesrt::attach::NativePath(fileName), *bytes);
}

// Hands the decoded bytes to the callback in order, in pieces of at most kChunk. The first status
// other than NOERROR from the callback ends the current chunk and becomes the reader's result.
STATUS NSFNoteExtractWithCallback(NOTEHANDLE note, BLOCKID item, ENCRYPTION_KEY* decryptionKey,
                                  WORD /*flags*/, NOTEEXTRACTCALLBACK callback, void* context) {
    if (callback == nullptr) {
        return ERR_BAD_PARAM;
    }
    ObjectRef bytes;
    if (STATUS status = AttachmentBytes(note, item, decryptionKey, &bytes); status != NOERROR) {
        return status;
    }
    return bytes->Read([&](std::string_view chunk) -> STATUS {
        for (size_t offset = 0; offset < chunk.size(); offset += kChunk) {
            // A chunk of 70000 bytes gives calls of 32768, 32768 and 4464 bytes. An empty chunk
            // gives no call.
            size_t n = std::min(kChunk, chunk.size() - offset);
            if (STATUS status = callback(reinterpret_cast<const BYTE*>(chunk.data() + offset),
                                         static_cast<DWORD>(n), context);
                status != NOERROR) {
                return status;
            }
        }
        return NOERROR;
    });
}

// Removes the item from the open note only; the database is not touched here.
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
    // The file object is read just to make sure that the item is an attachment, so that other
    // items cannot be removed through this call.
    if (STATUS status = ReadFileObject(note->items[static_cast<size_t>(index)].Value(), &file);
        status != NOERROR) {
        return status;
    }
    // A pending object stays until the update, which drops its reservation with it.
    note->items.erase(note->items.begin() + index);
    return NOERROR;
}

// Class and privileges are optional and always come back as 0. The size is fetched before the type
// is compared, so callers must go by the status and not by retSize.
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
    // The database's mutex is held for as long as its connection is in use, as in the other calls
    // here that read objects.
    std::lock_guard lock(database->Mutex());
    if (STATUS status = ObjectSize(database->Conn(), objectId, &type, retSize); status != NOERROR) {
        return status;
    }
    return type == objectType ? NOERROR : ERR_NO_OBJECT;
}

// Returns part of an object in a new memory block, which the caller has to free. On failure
// retBuffer stays NULLHANDLE.
STATUS NSFDbReadObject(DBHANDLE db, DWORD objectId, DWORD offset, DWORD length, MEMHANDLE* retBuffer) {
    if (retBuffer == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retBuffer = NULLHANDLE;
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    // Only the part asked for is read.
    std::lock_guard lock(database->Mutex());
    ObjectBlob blob(database->Conn(), objectId, false);
    if (!blob.IsOpen()) {
        return ERR_NO_OBJECT;
    }
    const size_t size = blob.Size();
    // The offset is tested first, so size - offset cannot wrap. For an object of 100 bytes and
    // offset 40, length 60 passes and 61 fails, while MAXDWORD means the rest, here 60. An offset
    // equal to the size is allowed and gives zero bytes.
    if (offset > size || (length != MAXDWORD && length > size - offset)) {
        return ERR_BAD_PARAM;
    }
    size_t n = length == MAXDWORD ? size - offset : length;
    MEMHANDLE block = NULLHANDLE;
    // An empty range still gets a block of one byte, so the caller receives a real handle along
    // with NOERROR.
    if (STATUS status = OSMemAlloc(0, static_cast<DWORD>(n > 0 ? n : 1), &block); status != NOERROR) {
        return status;
    }
    char* p = OSLock(char, block);
    STATUS status = p != nullptr ? blob.Read(offset, p, n) : ERR_MEMORY;
    // The block has to be unlocked before it is freed below or handed to the caller, and there is
    // nothing to unlock if the lock failed.
    if (p != nullptr) {
        OSUnlock(block);
    }
    if (status != NOERROR) {
        OSMemFree(block);
        return status;
    }
    *retBuffer = block;
    return NOERROR;
}

namespace notesrt::store {

// Makes the layout used by NSFNoteAttachFile available outside this file, so that there is only
// one place that writes it.
std::string FileObjectItemValue(const FILEOBJECT& file, std::string_view name) {
    return FileObjectValue(file, name);
}

STATUS FileObjectOf(const std::string& value, FILEOBJECT* file) {
    return ReadFileObject(value, file);
}

// Gives the bytes as they are stored, still sealed or compressed as the file object says. Pending
// bytes win over those the note has read before, and the database comes last.
STATUS RawAttachmentSource(NOTEHANDLE handle, BLOCKID item, ObjectRef* bytes, FILEOBJECT* file) {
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
        *bytes = pending->second.bytes;
        return NOERROR;
    }
    // Stored where the note was read, whichever database it is to be saved into now.
    if (note->objectsNote == 0 || note->objectsDb == nullptr) {
        return ERR_NO_OBJECT;
    }
    if (auto read = note->readObjects.find(objectId); read != note->readObjects.end()) {
        *bytes = MemoryObject(read->second);
        return NOERROR;
    }
    std::shared_ptr<Database> database = note->objectsDb;
    // Held through the size query, the read and the update of the note's kept bytes.
    std::lock_guard lock(database->Mutex());
    size_t size = 0;
    if (STATUS status = StoredObjectSize(database->Conn(), note->objectsNote, objectId, &size);
        status != NOERROR) {
        return status;
    }
    // With 7.5 MiB already kept, an object of 1 MiB would make 8.5 MiB and is therefore read from
    // the database at each use. Nothing is dropped here to make room for it.
    if (size > kKeptObjectMax || note->readObjectBytes + size > kKeptObjectsMax) {
        *bytes = StoredObject(std::move(database), objectId, size);
        return NOERROR;
    }
    auto stored = std::make_shared<std::string>();
    if (STATUS status = ReadObject(database->Conn(), note->objectsNote, objectId, stored.get());
        status != NOERROR) {
        return status;
    }
    note->readObjectBytes += stored->size();
    // The map and the returned object share one string, so the pointer is copied here before it is
    // moved below.
    note->readObjects[objectId] = stored;
    *bytes = MemoryObject(std::move(stored));
    return NOERROR;
}

// For callers that need one contiguous block: even an object too large to be kept by the note is
// read completely.
STATUS RawAttachmentBytes(NOTEHANDLE handle, BLOCKID item, std::shared_ptr<const std::string>* bytes,
                          FILEOBJECT* file) {
    ObjectRef source;
    if (STATUS status = RawAttachmentSource(handle, item, &source, file); status != NOERROR) {
        return status;
    }
    return ReadWhole(*source, bytes);
}

} // namespace notesrt::store

// Copies an open note in two passes: first the bytes of its attachments, then, once the copy has a
// handle, its items.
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
    copy->objectsDb = note->objectsDb;
    copy->objectsNote = note->objectsNote;
    // The attachments' bytes travel with the copy; their ids are given where it is saved.
    for (const Item& item : note->items) {
        FILEOBJECT file{};
        // A failure here only means that the item is no attachment; the second pass copies it like
        // the others.
        if (ReadFileObject(item.Value(), &file) == NOERROR) {
            const DWORD objectId = file.Header.RRV;
            // Sealed bytes stay sealed in the copy.  Stored ones are read now, as the note they belong
            // to may be gone by the time the copy is saved; a file not saved yet is shared.
            ObjectRef bytes;
            BLOCKID block = note->ItemBlock(item);
            if (STATUS status = RawAttachmentSource(source, block, &bytes, &file); status != NOERROR) {
                return status;
            }
            // Bytes already in memory are shared between both notes. Only a stored object too
            // large to be kept reaches the full read.
            if (note->pendingObjects.count(objectId) == 0 && bytes->InMemory() == nullptr) {
                std::shared_ptr<const std::string> whole;
                if (STATUS status = ReadWhole(*bytes, &whole); status != NOERROR) {
                    return status;
                }
                bytes = MemoryObject(std::move(whole));
            }
            // The copy uses the source's object ids as keys, because its items are copied with
            // their FILEOBJECT unchanged. No database is named as the home, unlike for a newly
            // attached file.
            copy->pendingObjects[objectId] = PendingBytes{std::move(bytes), ObjectHome{}};
        }
    }
    copy->restoreDeleted = true;
    copy->decrypted = note->decrypted;
    // The attachments are complete by now, so a failed read never leaves a handle to a half-made
    // copy.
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
