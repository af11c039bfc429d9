// Whole files for tests.
#include "testsupport/files.h"

#include <fstream>
#include <sstream>

namespace testsupport {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush comes before the check, so a failed open, write or flush gives false.
    return static_cast<bool>(out.flush());
}

} // namespace testsupport
