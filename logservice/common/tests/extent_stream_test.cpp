/*
 * Checks that a stream opened on a range of a file returns just that range.
 */
#include "logcommon/extent_stream.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtentDataStream, ReadsOnlyItsRangeInPieces) {
    testsupport::TempDir dir("extent");
    const std::string file = dir.Path() + "/qExt0001";
    ASSERT_TRUE(testsupport::WriteWholeFile(file, "headDATA-PARTtail"));
    logcommon::ExtentDataStream stream;
    // Offset 4 skips "head", and 9 bytes stop before "tail".
    ASSERT_TRUE(stream.Open(file, 4, 9));
    uint8_t buffer[16] = {};
    std::string got;
    for (size_t n; (n = stream.Read(buffer, 4)) > 0;) {
        EXPECT_LE(n, 4u);
        got.append(reinterpret_cast<char*>(buffer), n);
    }
    EXPECT_EQ(got, "DATA-PART");
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);

    // The file has 17 bytes, so from offset 13 only 4 of the 100 are there.
    ASSERT_TRUE(stream.Open(file, 13, 100)) << "a length beyond the file ends at its end";
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
    EXPECT_FALSE(stream.Open("", 0, 1));
    EXPECT_FALSE(stream.Open(dir.Path() + "/missing", 0, 1));
    // After failed opens the reused stream has nothing to read.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
}

} // namespace
