// Mappings and views.  A view keeps its mapping object alive, so a block stays while a view of it
// exists even after its handle was closed, as on the original platform.
#include "file_mapping.h"

#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include "keep_forever.h"
#include "winrt/winerror.h"

namespace winrt {
namespace {

// A MappingObject is a block of memory behind a descriptor: a memfd when unnamed, a shared segment
// when named, or a file reopened read-only. MapView maps a range of it and records the address in
// a process-wide table, where UnmapView finds it again. Each record holds a reference to its
// object, which is what lets a view outlive the handle. The table's mutex guards the records
// alone; mapping and unmapping happen outside it.
constexpr uint64_t kAllocationGranularity = 65536;

struct View {
    std::shared_ptr<MappingObject> mapping;
    // Declared after `mapping`, so it is destroyed first, while the object is still referenced.
    plshm::Mapping memory;
};

struct ViewTable {
    std::mutex lock;
    std::unordered_map<const void*, View> views;
};

ViewTable& Views() {
    static ViewTable* table = winrt::KeepForever(new ViewTable);
    return *table;
}

} // namespace

// A named segment begins with a header page, so its data starts at kHeaderPage; a memfd or file
// starts at 0. The offset is worked out from object_ because the parameter has been moved from, so
// object_ must stay declared ahead of dataOffset_ in the class.
MappingObject::MappingObject(NamedObject object, int memoryFd, uint64_t size, bool writable)
    : object_(std::move(object)), memoryFd_(memoryFd), size_(size),
      dataOffset_(object_.segment ? kHeaderPage : 0), writable_(writable) {}

MappingObject::~MappingObject() {
    if (memoryFd_ >= 0)
        ::close(memoryFd_);
}

std::shared_ptr<MappingObject> MappingObject::Create(const std::string& name, uint64_t size, bool writable,
                                                     bool& existed, DWORD& error) {
    existed = false;
    if (size == 0) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (name.empty()) {
        int fd = ::memfd_create("winrt-mapping", MFD_CLOEXEC);
        // A new memfd is empty; ftruncate gives it its length, filled with zeros.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0)
                ::close(fd);
            error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return std::make_shared<MappingObject>(NamedObject(), fd, size, writable);
    }
    NamedObject object = OpenNamedObject(
        name, ObjectKind::Mapping, kHeaderPage + size, true,
        [&](ObjectHeader* header) {
            header->size = size;
            return true;
        },
        error);
    if (!object.segment)
        return nullptr;
    existed = !object.created;
    // Read back from the header because an object that already existed may have another size than
    // the one asked for, and MapView's bounds must follow the real one.
    uint64_t actual = object.header.as<ObjectHeader>()->size;
    return std::make_shared<MappingObject>(std::move(object), -1, actual, writable);
}

std::shared_ptr<MappingObject> MappingObject::CreateForFile(int fd, uint64_t size, DWORD& error) {
    struct stat st;
    // F_GETFL both validates the descriptor and gives its access mode.
    int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || ::fstat(fd, &st) != 0) {
        error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if ((mode & O_ACCMODE) == O_WRONLY || !S_ISREG(st.st_mode)) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (size == 0 && fileSize == 0) {
        error = ERROR_FILE_INVALID;
        return nullptr;
    }
    if (size > fileSize) {
        // Only a writable mapping could grow the file.
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // A descriptor of our own, read-only whatever the handle's access, so no view can ever write.
    int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Size 0 takes the whole file: for 10000 bytes, 0 maps 10000, 4096 maps 4096, and 20000 was
    // refused above. The final false makes MapView reject FILE_MAP_WRITE.
    return std::make_shared<MappingObject>(NamedObject(), own, size != 0 ? size : fileSize, false);
}

std::shared_ptr<MappingObject> MappingObject::OpenExisting(const std::string& name, DWORD& error) {
    NamedObject object = OpenNamedObject(name, ObjectKind::Mapping, 0, false, nullptr, error);
    if (!object.segment)
        return nullptr;
    uint64_t size = object.header.as<ObjectHeader>()->size;
    return std::make_shared<MappingObject>(std::move(object), -1, size, true);
}

void* MappingObject::MapView(DWORD access, uint64_t offset, size_t bytes) {
    bool write = (access & FILE_MAP_WRITE) != 0;
    if (write && !writable_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Windows places views on 64 KiB boundaries, which is coarser than mmap's pages: offset 4096
    // is refused, 65536 accepted.
    if (offset % kAllocationGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // Testing the offset first keeps size_ - offset from wrapping, and subtracting avoids an
    // overflow in offset + bytes. With size 100000 and offset 65536, 34464 bytes remain: bytes 0
    // maps them all, 40000 is refused.
    if (offset >= size_ || (bytes != 0 && bytes > size_ - offset)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t length = bytes != 0 ? bytes : static_cast<size_t>(size_ - offset);
    int prot = PROT_READ | (write ? PROT_WRITE : 0);
    void* address = ::mmap(nullptr, length, prot, MAP_SHARED, fd(), static_cast<off_t>(dataOffset_ + offset));
    if (address == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ViewTable& t = Views();
    std::lock_guard guard(t.lock);
    // shared_from_this needs an object already owned by a shared_ptr, which the factories ensure
    // through make_shared.
    auto self = std::static_pointer_cast<MappingObject>(shared_from_this());
    t.views.emplace(address, View{std::move(self), plshm::Mapping(address, length)});
    return address;
}

bool UnmapView(const void* address) {
    View view;
    {
        ViewTable& t = Views();
        std::lock_guard guard(t.lock);
        // Only the exact address MapView returned is a key; a pointer into the middle of a view is
        // not found.
        auto it = t.views.find(address);
        if (it == t.views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return false;
        }
        view = std::move(it->second);
        t.views.erase(it);
    }
    return true; // the view and perhaps its mapping end here, outside the table's lock
}

} // namespace winrt
