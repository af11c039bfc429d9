// The bytes of an attachment object wherever they lie: in memory, in the file it was attached from
// (until the note is saved), or stored in its database.  Large ones are read a chunk at a time, so
// that storing or extracting them holds no more than a chunk in memory.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsferr.h"
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace notesrt::store {

class Database;

// The most bytes one read of a file or stored object hands on.
constexpr size_t kObjectChunk = 1u << 20;

using ChunkSink = std::function<STATUS(std::string_view)>;

class ObjectSource {
  public:
    virtual ~ObjectSource() = default;
    virtual size_t Size() const = 0;
    // Hands the bytes to sink in order, at most kObjectChunk at a time; the first failure ends it.
    virtual STATUS Read(const ChunkSink& sink) const = 0;
    // The bytes when they are in memory already, else null.
    virtual std::shared_ptr<const std::string> InMemory() const { return nullptr; }
};

using ObjectRef = std::shared_ptr<const ObjectSource>;

ObjectRef MemoryObject(std::shared_ptr<const std::string> bytes);
// The regular file open on fd (taken over), read when asked; ERR_ATTACH_CHANGED once its size or
// modification time is no longer what they were when it was opened.
ObjectRef FileObject(int fd);
// The stored object id of size bytes, read under the database's lock a chunk at a time; gone is the
// status of a read that finds it deleted or rewritten meanwhile.
ObjectRef StoredObject(std::shared_ptr<Database> database, DWORD id, size_t size,
                       STATUS gone = ERR_NO_OBJECT);
// All the bytes in memory.
STATUS ReadWhole(const ObjectSource& source, std::shared_ptr<const std::string>* bytes);

} // namespace notesrt::store
