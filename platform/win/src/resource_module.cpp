// Data modules and the resource tables of loaded modules.
#include "resource_module.h"

#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include "keep_forever.h"
#include "version_elf.h"
#include "winrt/winerror.h"

namespace winrt::resources {

namespace {

// Pictures and dialogs make resource sections larger than the version and message records.
constexpr uint64_t kMaxResourceSection = 64ull * 1024 * 1024;

// A data module's handle is its table's address with the low bit set, as no library handle is.
constexpr uintptr_t kDataTag = 1;

// ERROR_SUCCESS with the table, or the reason the file is no module.
DWORD ReadTable(const std::string& path, Table* table) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<uint8_t> section;
    DWORD error = version::ReadElfSection(version::FileSource(fd, static_cast<uint64_t>(st.st_size)),
                                          TALVEX_RESOURCES_SECTION, &section, kMaxResourceSection);
    ::close(fd);
    table->path = path;
    if (error == ERROR_RESOURCE_TYPE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS || !Parse(section.data(), section.size(), &table->entries))
        return ERROR_BAD_EXE_FORMAT;
    table->hasSection = true;
    return ERROR_SUCCESS;
}

class Registry {
  public:
    HMODULE Add(std::unique_ptr<Table> table) {
        std::lock_guard lock(mutex_);
        auto handle = reinterpret_cast<uintptr_t>(table.get()) | kDataTag;
        data_.emplace(handle, std::move(table));
        return reinterpret_cast<HMODULE>(handle);
    }
    const Table* Data(HMODULE module) {
        std::lock_guard lock(mutex_);
        auto it = data_.find(reinterpret_cast<uintptr_t>(module));
        return it == data_.end() ? nullptr : it->second.get();
    }
    bool Remove(HMODULE module) {
        std::lock_guard lock(mutex_);
        return data_.erase(reinterpret_cast<uintptr_t>(module)) > 0;
    }
    // A loaded library's or the program's table, read on first use; nullptr when the file is no
    // module.  Kept for the process: the library may be loaded again under the same path.
    const Table* Code(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto it = code_.find(path);
        if (it != code_.end())
            return it->second.get();
        auto table = std::make_unique<Table>();
        if (ReadTable(path, table.get()) != ERROR_SUCCESS)
            return nullptr;
        return code_.emplace(path, std::move(table)).first->second.get();
    }

  private:
    std::mutex mutex_;
    std::map<uintptr_t, std::unique_ptr<Table>> data_;
    std::map<std::string, std::unique_ptr<Table>> code_;
};

Registry& Modules() {
    static Registry& registry = *KeepForever(new Registry);
    return registry;
}

} // namespace

HMODULE LoadDataModule(const std::string& path) {
    auto table = std::make_unique<Table>();
    DWORD error = ReadTable(path, table.get());
    if (error == ERROR_SUCCESS) {
        // The same test the loader makes: a file that is no ELF object is no module.
        char magic[4] = {};
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool elf = fd >= 0 && ::read(fd, magic, 4) == 4 && magic[0] == 0x7f && magic[1] == 'E' &&
                   magic[2] == 'L' && magic[3] == 'F';
        if (fd >= 0)
            ::close(fd);
        if (!elf)
            error = ERROR_BAD_EXE_FORMAT;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return Modules().Add(std::move(table));
}

bool IsDataModule(HMODULE module) {
    return module && (reinterpret_cast<uintptr_t>(module) & kDataTag) && Modules().Data(module);
}

bool FreeDataModule(HMODULE module) {
    return (reinterpret_cast<uintptr_t>(module) & kDataTag) && Modules().Remove(module);
}

std::string DataModulePath(HMODULE module) {
    const Table* table = (reinterpret_cast<uintptr_t>(module) & kDataTag) ? Modules().Data(module) : nullptr;
    return table ? table->path : std::string();
}

const Table* TableOf(HMODULE module) {
    if (module && (reinterpret_cast<uintptr_t>(module) & kDataTag)) {
        const Table* table = Modules().Data(module);
        if (!table)
            SetLastError(ERROR_INVALID_HANDLE);
        return table;
    }
    char path[4096];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0 || n >= sizeof path) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const Table* table = Modules().Code(path);
    if (!table)
        SetLastError(ERROR_INVALID_HANDLE);
    return table;
}

} // namespace winrt::resources
