/*
 * Builds the sample files in memory and writes them out; the writer walks the same list that
 * callers can ask for, so the names and bytes of both agree.
 */
#include "testfiles_core.h"
#include <filesystem>
#include <fstream>
#include "archive_writer.h"
#include "testsupport/test_objects.h"

namespace testfiles {

std::vector<std::pair<std::string, std::string>> Samples() {
    using txarc::testing::ArchiveBytes;
    using txarc::testing::ArchiveFormat;
    return {
        {"clean.txt", "A plain text with nothing in it.\n"},
        {"eicar.com", testsupport::TestFile()},
        {"eicar.zip", ArchiveBytes(ArchiveFormat::Zip, {{"eicar.com", testsupport::TestFile()}})},
        {"cleanable.txt", "before " + testsupport::CleanableVirus() + " after\n"},
        {"slow.txt", "held up by " + testsupport::SlowMarker() + "\n"},
    };
}

// Stops at the first file that fails and leaves those already written in place.
bool WriteSamples(const std::string& directory, std::string* error) {
    std::error_code ec;
    // An existing directory is no error here, and the function then returns false, so the error
    // code is what counts.
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        *error = directory + ": " + ec.message();
        return false;
    }
    for (const auto& [name, bytes] : Samples()) {
        const std::string path = directory + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // write may only fill the buffer; the flush brings out a fault such as a full disk while
        // it can still be reported.
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
            *error = path + ": cannot be written";
            return false;
        }
    }
    return true;
}

} // namespace testfiles
