/*
 * Builds the signature updates the tests use, either as a zip package or as a patch, with scan.dat
 * as the first member and the caller's files after it. The version number travels inside scan.dat
 * as four little-endian bytes: ScanDatBytes puts it there and ScanDatVersion takes it back from a
 * file, so both depend on the same offset. A package or patch is written to disk first and signed
 * there afterwards, if a private key is given. Failures to write or sign are thrown.
 */
#include "testsupport/signature_packages.h"

#include <fstream>
#include <stdexcept>

#include "archive_writer.h"
#include "patch_format.h"
#include "updatelibs/pkgsign/pkgsign.h"

namespace testsupport {

namespace {

constexpr size_t kScanDatSize = 128;
constexpr size_t kVersionOffset = 69;

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace

std::string SignatureFileOf(const std::string& signatures, uint32_t version, const std::string& more) {
    // The leading newline ties the match to the start of a line. Text without such a line comes
    // back as it was, without more.
    const size_t at = signatures.find("\ndat ");
    if (at == std::string::npos)
        return signatures;
    // Searching from at + 1 skips the newline just matched. The one that closes the line is kept,
    // so "\ndat 5\nx" with version 7 becomes "\ndat 7\nx".
    const size_t end = signatures.find('\n', at + 1);
    std::string text = signatures;
    text.replace(at, end == std::string::npos ? std::string::npos : end - at,
                 "\ndat " + std::to_string(version));
    return text + more;
}

std::string ScanDatBytes(uint32_t version) {
    std::string bytes = "TXSCAN signature set";
    bytes.resize(kScanDatSize, '\0');
    // Lowest byte first: version 0x01020304 puts 04 03 02 01 at offsets 69 to 72, inside the 128
    // bytes.
    for (size_t i = 0; i < 4; ++i)
        bytes[kVersionOffset + i] = static_cast<char>(version >> (8 * i) & 0xFF);
    return bytes;
}

uint32_t ScanDatVersion(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char bytes[4] = {};
    // A file that is missing or ends before the fourth byte gives 0, the same as a stored version
    // of 0.
    if (!in.seekg(static_cast<std::streamoff>(kVersionOffset)) || !in.read(reinterpret_cast<char*>(bytes), 4))
        return 0;
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

void SignTestFile(const std::filesystem::path& privateKey, const std::filesystem::path& file) {
    std::string error;
    if (!pkgsign::SignFile(privateKey, file, &error))
        throw std::runtime_error("cannot sign " + file.string() + ": " + error);
}

std::filesystem::path WriteSignaturePackage(const std::filesystem::path& directory, uint32_t version,
                                            const SignatureFiles& files,
                                            const std::filesystem::path& privateKey) {
    std::vector<txarc::testing::ArchiveMember> members = {{"scan.dat", ScanDatBytes(version)}};
    for (const auto& [name, contents] : files)
        members.emplace_back(name, contents);
    const std::filesystem::path package = directory / ("dat-" + std::to_string(version) + ".zip");
    WriteBytes(package, txarc::testing::ArchiveBytes(txarc::testing::ArchiveFormat::Zip, members));
    if (!privateKey.empty())
        SignTestFile(privateKey, package);
    return package;
}

void WriteSignaturePatch(const std::filesystem::path& file, uint32_t base, uint32_t target,
                         const SignatureFiles& files, const std::filesystem::path& privateKey) {
    patchwell::Patch patch;
    patch.baseVersion = base;
    patch.files.push_back({"scan.dat", ScanDatBytes(target)});
    for (const auto& [name, contents] : files)
        patch.files.push_back({name, contents});
    WriteBytes(file, patchwell::WritePatch(patch));
    if (!privateKey.empty())
        SignTestFile(privateKey, file);
}

} // namespace testsupport
