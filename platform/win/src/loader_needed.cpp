// The names in a shared object's dynamic table, read through its program headers as the dynamic
// linker reads them, so that a file without section headers reads the same.
#include "loader_needed.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winrt::loader {
namespace {

// More than any real object has: bounds the work on a damaged file.
constexpr uint64_t kMaxHeaders = 4096;
// Counted in entries, not bytes: at 16 bytes each, the largest table accepted is 256 KiB.
constexpr uint64_t kMaxDynamic = 16384;
// A name of exactly 4096 characters still passes if its terminator follows; one more character
// makes String fail.
constexpr size_t kMaxName = 4096;

// A PT_LOAD segment. The size is the one in the file, not in memory, so addresses in a zero-filled
// tail have no file offset.
struct Load {
    uint64_t vaddr, offset, size;
};

// Good for one Read: the segments pile up in loads_ and are not reset. The source is held by
// reference and must outlive the reader.
class Reader {
  public:
    explicit Reader(const winrt::version::ByteSource& source) : source_(source) {}

    bool Read(DynamicNames* names) {
        if (!ReadHeaders())
            return false;
        uint64_t strtab = 0, strsz = 0, soname = 0;
        bool hasStrtab = false, hasSoname = false;
        // Only the string indexes are kept in this pass, because DT_STRTAB and DT_STRSZ may come
        // after the entries that depend on them. The names are fetched once the whole table has
        // been seen.
        std::vector<uint64_t> needed;
        for (uint64_t i = 0; i < dynamicCount_; ++i) {
            Elf64_Dyn entry;
            if (!source_.Read(dynamicOffset_ + i * sizeof entry, sizeof entry, &entry))
                return false;
            if (entry.d_tag == DT_NULL)
                break;
            switch (entry.d_tag) {
            case DT_NEEDED:
                needed.push_back(entry.d_un.d_val);
                break;
            case DT_SONAME:
                soname = entry.d_un.d_val;
                hasSoname = true;
                break;
            case DT_STRTAB:
                // The entry holds a memory address, while the source is read by file offset. An
                // address that no segment covers fails the whole read, even if no name would be
                // needed.
                hasStrtab = FileOffset(entry.d_un.d_ptr, &strtab);
                if (!hasStrtab)
                    return false;
                break;
            case DT_STRSZ:
                strsz = entry.d_un.d_val;
                break;
            default:
                break;
            }
        }
        // An object with neither a soname nor needed libraries passes without a string table and
        // gives empty names. Testing strtab against the size first keeps the subtraction from
        // wrapping.
        if ((!needed.empty() || hasSoname) &&
            (!hasStrtab || strtab > source_.Size() || strsz > source_.Size() - strtab))
            return false;
        // The result is built aside, so *names is left untouched by every failure.
        DynamicNames out;
        if (hasSoname && !String(strtab, strsz, soname, &out.soname))
            return false;
        for (uint64_t at : needed) {
            std::string name;
            if (!String(strtab, strsz, at, &name))
                return false;
            out.needed.push_back(std::move(name));
        }
        *names = std::move(out);
        return true;
    }

  private:
    bool ReadHeaders() {
        Elf64_Ehdr header;
        // The headers are read straight into Elf64_Phdr with its own size as the stride, so any
        // other entry size is refused.
        if (!source_.Read(0, sizeof header, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
            header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > kMaxHeaders)
            return false;
        bool hasDynamic = false;
        for (uint64_t i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr ph;
            if (!source_.Read(header.e_phoff + i * sizeof ph, sizeof ph, &ph))
                return false;
            if (ph.p_type == PT_LOAD) {
                loads_.push_back({ph.p_vaddr, ph.p_offset, ph.p_filesz});
            } else if (ph.p_type == PT_DYNAMIC) {
                hasDynamic = true;
                dynamicOffset_ = ph.p_offset;
                // The division drops an incomplete entry at the end. If there are several
                // PT_DYNAMIC headers, the last one counts.
                dynamicCount_ = ph.p_filesz / sizeof(Elf64_Dyn);
            }
        }
        return hasDynamic && dynamicCount_ <= kMaxDynamic;
    }

    // The file offset of a loaded address.
    bool FileOffset(uint64_t address, uint64_t* offset) const {
        for (const Load& load : loads_) {
            // Comparing the difference avoids adding vaddr and size, which could overflow. With
            // vaddr 0x1000, offset 0x400 and size 0x200, address 0x1080 maps to 0x480 and 0x1200
            // is already outside.
            if (address >= load.vaddr && address - load.vaddr < load.size) {
                *offset = load.offset + (address - load.vaddr);
                return true;
            }
        }
        return false;
    }

    // The terminated string at index `at` of the table, which must hold it whole.
    bool String(uint64_t table, uint64_t tableSize, uint64_t at, std::string* out) const {
        if (at >= tableSize)
            return false;
        out->clear();
        for (uint64_t i = at; i < tableSize && out->size() <= kMaxName; ++i) {
            char c;
            if (!source_.Read(table + i, 1, &c))
                return false;
            if (c == 0)
                return true;
            out->push_back(c);
        }
        return false;
    }

    const winrt::version::ByteSource& source_;
    std::vector<Load> loads_;
    uint64_t dynamicOffset_ = 0;
    uint64_t dynamicCount_ = 0;
};

} // namespace

bool ReadDynamicNames(const winrt::version::ByteSource& source, DynamicNames* names) {
    return Reader(source).Read(names);
}

bool ReadDynamicNamesOfFile(const std::string& path, DynamicNames* names) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The temporary FileSource lives until the end of this whole expression, so the reader's
    // reference to it holds. The descriptor is closed only after that.
    bool read = fstat(fd, &st) == 0 &&
                ReadDynamicNames(winrt::version::FileSource(fd, static_cast<uint64_t>(st.st_size)), names);
    close(fd);
    return read;
}

} // namespace winrt::loader
