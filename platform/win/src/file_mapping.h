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
    int memoryFd_; // unnamed mappings: a memfd
    uint64_t size_;
    uint64_t dataOffset_;
    bool writable_;
};

// Ends the view that starts at address; false (ERROR_INVALID_ADDRESS) when there is none.
bool UnmapView(const void* address);

} // namespace winrt
