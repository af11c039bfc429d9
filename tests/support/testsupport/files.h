// Test helper: a file's bytes, whole.
#pragma once
#include <string>

namespace testsupport {

// "" when the file cannot be read.
std::string ReadWholeFile(const std::string& path);
// Creates or replaces the file; false when it cannot be written.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

} // namespace testsupport
