// File-mapping objects backed by memory, and the views this process has of them.
#pragma once
#include "handle_table.h"
#include "named_object.h"

#include <memory>
#include <string>

namespace winrt {

class MappingObject : public KernelObject {
  public:
    // An empty name makes an unnamed mapping.  existed: the named mapping was there already (it keeps
    // its own size).  nullptr on failure with error set.
    static std::shared_ptr<MappingObject> Create(const std::string& name, uint64_t size, bool writable,
                                                 bool& existed, DWORD& error);
    static std::shared_ptr<MappingObject> OpenExisting(const std::string& name, DWORD& error);
    // A read-only mapping of the open file fd (its own descriptor of it, so the file stays open while
    // the mapping does).  size 0: the file's size; an empty file ERROR_FILE_INVALID, a size beyond
    // the file's ERROR_NOT_ENOUGH_MEMORY, a descriptor not open for reading ERROR_ACCESS_DENIED.
    static std::shared_ptr<MappingObject> CreateForFile(int fd, uint64_t size, DWORD& error);
    ~MappingObject() override;

    // A view of bytes from offset (0 bytes: to the end); nullptr with the last error set.
    void* MapView(DWORD access, uint64_t offset, size_t bytes);
    uint64_t size() const { return size_; }
    bool writable() const { return writable_; }
    // The memory of an unnamed mapping (-1 for a named one), for handing it to another process.
    int memoryFd() const { return memoryFd_; }

    MappingObject(NamedObject object, int memoryFd, uint64_t size, bool writable);

  private:
    int fd() const { return object_.segment ? object_.segment->fd() : memoryFd_; }

    NamedObject object_;
    int memoryFd_; // unnamed mappings: a memfd, or the mapped file's descriptor
    uint64_t size_;
    uint64_t dataOffset_;
    bool writable_;
};

// Ends the view that starts at address; false (ERROR_INVALID_ADDRESS) when there is none.
bool UnmapView(const void* address);

} // namespace winrt
