// The sample files written at run time: each as Samples() gives it, the zip a zip of the test file.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fstream>
#include <sstream>
#include "tools/testfiles/testfiles_core.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_objects.h"

namespace {

// A file that cannot be opened reads as empty, which then fails the comparison with the sample.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The members of a zip: name and bytes.
std::vector<std::pair<std::string, std::string>> Members(const std::string& zip) {
    std::vector<std::pair<std::string, std::string>> members;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // Bytes that are no zip leave the list empty, so the test fails on the count of members.
    if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            std::string data(static_cast<size_t>(archive_entry_size(entry)), '\0');
            archive_read_data(a, data.data(), data.size());
            // Name and data are copied, because the entry belongs to the reader and is reused for
            // the next header.
            members.emplace_back(archive_entry_pathname(entry), data);
        }
    }
    archive_read_free(a);
    return members;
}

TEST(TestFiles, EverySampleIsWrittenAndTheZipHoldsTheTestFile) {
    testsupport::TempDir dir;
    // This directory does not exist yet, so WriteSamples has to make it.
    const std::string out = dir.Path() + "/samples";
    std::string error;
    ASSERT_TRUE(testfiles::WriteSamples(out, &error)) << error;
    for (const auto& [name, bytes] : testfiles::Samples())
        EXPECT_EQ(Bytes(out + "/" + name), bytes) << name;
    // Compares with the test file itself, where the loop above compares only with what Samples()
    // gives.
    EXPECT_EQ(Bytes(out + "/eicar.com"), testsupport::TestFile());
    const auto members = Members(Bytes(out + "/eicar.zip"));
    // Must stop the test on a mismatch, since the next line reads the first member.
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0], std::make_pair(std::string("eicar.com"), testsupport::TestFile()));

    // The built program gets a fresh directory, so files from the direct call cannot stand in for
    // its own.
    const auto result = testsupport::RunProcess({TALVEX_BIN_DIR "/testfiles", dir.Path() + "/again"},
                                                std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("/again/eicar.zip\n"), std::string::npos) << result.output;
    // No directory can be made under /proc, not even by root, so the program has to report a
    // failure.
    EXPECT_NE(
        testsupport::RunProcess({TALVEX_BIN_DIR "/testfiles", "/proc/none/here"}, std::chrono::seconds(20))
            .exitCode,
        0);
}

} // namespace
