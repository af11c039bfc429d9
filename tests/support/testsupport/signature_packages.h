// Test helper: signature sets as the anti-virus engine's update site serves them, signed with a
// test key: scan.dat (the DAT version as the 32-bit number at its byte offset 69) with DAT files,
// as a dat-NNNN.zip package or as a patch of the patch library from one version to the next.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using SignatureFiles = std::vector<std::pair<std::string, std::string>>; // name, contents

// The bytes of a scan.dat of the version.
std::string ScanDatBytes(uint32_t version);
// The version a scan.dat file holds, 0 when it cannot be read.
uint32_t ScanDatVersion(const std::filesystem::path& file);
// A signature file of the engine stand-in (its "dat N" line naming its DAT version) moved to another
// version, with more lines at its end; unchanged when it has no such line.
std::string SignatureFileOf(const std::string& signatures, uint32_t version, const std::string& more = {});
// dat-<version>.zip in the directory, holding scan.dat of the version and the files; signed with
// the private key unless it is empty.  The package's path.  Throws std::runtime_error on failure.
std::filesystem::path WriteSignaturePackage(const std::filesystem::path& directory, uint32_t version,
                                            const SignatureFiles& files,
                                            const std::filesystem::path& privateKey);
// A patch from the base version to the target version (scan.dat of the target and the files),
// under the name given, signed unless the key is empty.  Throws std::runtime_error on failure.
void WriteSignaturePatch(const std::filesystem::path& file, uint32_t base, uint32_t target,
                         const SignatureFiles& files, const std::filesystem::path& privateKey);
// Writes "<file>.sig"; throws std::runtime_error on failure.
void SignTestFile(const std::filesystem::path& privateKey, const std::filesystem::path& file);

} // namespace testsupport
