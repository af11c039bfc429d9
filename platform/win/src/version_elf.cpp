// Finding a named section of an ELF file, reading only within the file's bounds.
#include "version_elf.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <unistd.h>
#include "winrt/winerror.h"

namespace winrt::version {
namespace {

// offset + count within size, without overflow.
bool Within(uint64_t offset, uint64_t count, uint64_t size) {
    // Adding the two could wrap round to a small number. The first test makes the subtraction
    // valid, so the second compares against what is really left.
    return offset <= size && count <= size - offset;
}

} // namespace

bool MemorySource::Read(uint64_t offset, size_t count, void* out) const {
    if (!Within(offset, count, size_))
        return false;
    // memcpy must not be given null pointers even for zero bytes, and an empty read may come with
    // one.
    if (count > 0)
        std::memcpy(out, data_ + offset, count);
    return true;
}

bool FileSource::Read(uint64_t offset, size_t count, void* out) const {
    if (!Within(offset, count, size_))
        return false;
    auto* dest = static_cast<uint8_t*>(out);
    while (count > 0) {
        // pread takes the offset as an argument and leaves the descriptor's own position alone. It
        // may return fewer bytes than asked for, hence the loop.
        ssize_t n = pread(fd_, dest, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size recorded earlier, so it has shrunk since and
        // the read fails like an error.
        if (n <= 0)
            return false;
        dest += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Reads the header, then the section holding the names, and then goes through the section table
// for the first section called name. A damaged file gives ERROR_BAD_FORMAT, and a sound one
// without the section gives ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD ReadElfSection(const ByteSource& source, const std::string& name, std::vector<uint8_t>* contents,
                     uint64_t maxSize) {
    Elf64_Ehdr header;
    // The fields are tested only once the read has succeeded. Only 64-bit little-endian files
    // pass, as the structures below are filled straight from the file's bytes.
    if (!source.Read(0, sizeof header, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return ERROR_BAD_FORMAT;
    if (header.e_shoff == 0)
        return ERROR_RESOURCE_TYPE_NOT_FOUND; // no section table at all
    // readSection steps by the size of Elf64_Shdr, so a table with another entry size would be
    // read out of step.
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        return ERROR_BAD_FORMAT;

    auto readSection = [&](uint64_t index, Elf64_Shdr* out) {
        return source.Read(header.e_shoff + index * sizeof(Elf64_Shdr), sizeof *out, out);
    };
    uint64_t count = header.e_shnum;
    uint64_t namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        // Large tables keep their real count and name-table index in section 0.
        Elf64_Shdr first;
        if (!readSection(0, &first))
            return ERROR_BAD_FORMAT;
        if (count == 0)
            count = first.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.sh_link;
    }
    // The count is held against the source's size before it is multiplied, so the product cannot
    // overflow in the Within test.
    if (count == 0 || count > source.Size() / sizeof(Elf64_Shdr) ||
        !Within(header.e_shoff, count * sizeof(Elf64_Shdr), source.Size()) || namesIndex >= count)
        return ERROR_BAD_FORMAT;

    Elf64_Shdr names;
    // A section of type SHT_NOBITS takes up no bytes in the file, so it cannot hold the names.
    if (!readSection(namesIndex, &names) || names.sh_type == SHT_NOBITS ||
        !Within(names.sh_offset, names.sh_size, source.Size()))
        return ERROR_BAD_FORMAT;

    // One byte longer than the name, so that the terminator is compared too. Otherwise ".note"
    // would also match ".notes".
    std::vector<char> wanted(name.size() + 1);
    for (uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr section;
        if (!readSection(i, &section))
            return ERROR_BAD_FORMAT;
        // The name must lie in the name table with its terminator.
        if (section.sh_name >= names.sh_size || names.sh_size - section.sh_name < wanted.size())
            continue;
        if (!source.Read(names.sh_offset + section.sh_name, wanted.size(), wanted.data()))
            return ERROR_BAD_FORMAT;
        if (std::memcmp(wanted.data(), name.c_str(), wanted.size()) != 0)
            continue;
        // The size limit and the bounds are checked before the resize below, so a false size in
        // the file cannot cause a huge allocation. A matching section that fails here ends the
        // search.
        if (section.sh_type == SHT_NOBITS || section.sh_size > maxSize ||
            !Within(section.sh_offset, section.sh_size, source.Size()))
            return ERROR_BAD_FORMAT;
        contents->resize(section.sh_size);
        if (!source.Read(section.sh_offset, contents->size(), contents->data()))
            return ERROR_BAD_FORMAT;
        return ERROR_SUCCESS;
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

} // namespace winrt::version
