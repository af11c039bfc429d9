// Small archives written for tests: zip, tar and gzip-compressed tar, with the members given.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace txarc::testing {

enum class ArchiveFormat { Zip, Tar, TarGz };

struct ArchiveMember {
    enum class Type { File, Directory, Symlink, Hardlink };
    ArchiveMember(std::string n, std::string d = {}, Type t = Type::File, std::string l = {})
        : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)) {}
    std::string name;
    std::string data;
    Type type = Type::File;
    std::string link; // target of a symlink or hard link
};

// Throws std::runtime_error when the archive cannot be written.
void WriteArchive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveMember>& members);
std::string ArchiveBytes(ArchiveFormat format, const std::vector<ArchiveMember>& members);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

} // namespace txarc::testing
