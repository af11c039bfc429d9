// Compression bombs and members past their limits: each member is unpacked in a stream within a
// budget of its own (bytes, ratio, time), so a member past it is reported as not scanned on its own
// and the members after it are still read; a signature across two pieces of a stream is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include "container_fixture.h"
#include "zip_builder.h"

using namespace enginetest;

namespace {

using Reports = std::vector<std::pair<std::string, uintptr_t>>;

// Letters that pack a little, with the signature placed at `at`: deflated, the signature is not in
// the archive's own bytes.
std::string TextWithSignatureAt(size_t size, size_t at) {
    std::mt19937 rng(4);
    std::string text(size, ' ');
    for (char& c : text)
        c = static_cast<char>('a' + rng() % 26);
    text.replace(at, kArchived.size(), kArchived);
    return text;
}

std::string Payload() {
    return "MZ" + TextWithSignatureAt(8192, 4096);
}

AV_PARAM Limit(uint16_t id, uintptr_t value) {
    return AV_PARAM{AV_PARAM_SIZE, id, 4, value};
}

TEST_F(ContainerTest, TenGibibytesOfZerosInAZipEndAsNotScanned) {
    const std::string zip = ziptest::Write({ziptest::ZerosMember("zeros.bin", 10240)});
    ASSERT_LT(zip.size(), 12u << 20);
    Scan scan = ScanBytes(zip, "C:\\obj.zip");
    EXPECT_EQ(scan.status, AVERR_OK);
    EXPECT_TRUE(scan.findings.empty());
    EXPECT_EQ(scan.notScanned, (Reports{{"C:\\obj.zip\\zeros.bin", AV_SCANERR_LIMIT}}));
    EXPECT_EQ(+scan.result.dwNotScanned, 1u);
}

// A member past its own limit (a bomb by its ratio, or a member by its size) is reported as not
// scanned, and the test file after it is found.
TEST_F(ContainerTest, AMemberPastItsLimitHidesNothingAfterIt) {
    const std::string payload = Payload();
    box.Write("payload.exe", payload);
    box.Write("big.txt", TextWithSignatureAt(300000, 200000)); // its signature lies past the limit
    box.Write("zeros.bin", "");
    std::filesystem::resize_file(box.Path("zeros.bin"), uint64_t{256} << 20); // sparse
    ASSERT_EQ(box.Run({"7z", "a", "-bd", "-y", "-mx1", "bomb.7z", "zeros.bin", "payload.exe"}), 0);
    ASSERT_EQ(box.Run({"7z", "a", "-bd", "-y", "big.7z", "big.txt", "payload.exe"}), 0);
    ASSERT_EQ(box.Run({"zip", "-q", "big.zip", "big.txt", "payload.exe"}), 0);
    OpenEngine small(lib, ShippedEngineDir(), {Limit(AVP_MAX_MEMBER_BYTES, 100000)});
    ASSERT_EQ(small.status, AVERR_OK);
    struct Case {
        const char* what;
        std::string object;
        OpenEngine* engine;
        const char* over; // the member past its limit
    };
    const Case cases[] = {
        {"zip: ten GiB of zeros, then the file",
         ziptest::Write({ziptest::ZerosMember("zeros.bin", 10240), ziptest::Pack({"payload.exe", payload})}),
         engine.get(), "zeros.bin"},
        {"7z: a quarter GiB of zeros, then the file", box.Read("bomb.7z"), engine.get(), "zeros.bin"},
        {"zip: a member over the member limit, then the file", box.Read("big.zip"), &small, "big.txt"},
        {"7z: a member over the member limit, then the file", box.Read("big.7z"), &small, "big.txt"},
    };
    for (const Case& c : cases) {
        Scan scan = ScanBytes(c.object, "C:\\obj", c.engine);
        EXPECT_EQ(scan.findings, (std::vector<Finding>{{"Talvex.Archived", "C:\\obj\\payload.exe"}}))
            << c.what;
        EXPECT_EQ(scan.notScanned, (Reports{{std::string("C:\\obj\\") + c.over, AV_SCANERR_LIMIT}}))
            << c.what;
        EXPECT_EQ(+scan.result.dwNotScanned, 1u) << c.what;
    }
}

// Members are decoded and matched a piece at a time: a signature that the pieces cut in two is
// found all the same, in a stored and a deflated member and in a gzip stream.
TEST_F(ContainerTest, ASignatureAcrossTwoPiecesOfAStreamIsFound) {
    for (size_t at : {size_t{65536} - 10, size_t{262144} - 10}) {
        const std::string text = TextWithSignatureAt(600000, at);
        box.Write("text.txt", text);
        ASSERT_EQ(box.Run({"gzip", "-c", "text.txt"}, "text.gz"), 0);
        struct Case {
            const char* what;
            std::string object;
            std::string path;
        };
        const Case cases[] = {
            {"stored", ziptest::Build({{"text.txt", text, 0}}), "C:\\obj\\text.txt"},
            {"deflated", ziptest::Build({{"text.txt", text, 8}}), "C:\\obj\\text.txt"},
            {"gzip", box.Read("text.gz"), "C:\\obj\\text.txt"},
        };
        for (const Case& c : cases) {
            Scan scan = ScanBytes(c.object, "C:\\obj");
            EXPECT_EQ(scan.findings, (std::vector<Finding>{{"Talvex.Archived", c.path}}))
                << c.what << " at " << at;
            EXPECT_TRUE(scan.notScanned.empty()) << c.what << " at " << at;
        }
    }
}

// A member larger than what is kept in memory is kept in a temporary file for what it holds; where
// no temporary file can be made, the member is reported as not scanned, never as clean.
TEST_F(ContainerTest, AMemberLargerThanMemoryIsUnpackedFromATemporaryFile) {
    const std::string noise = RandomBytes(3 << 20, 5);
    const std::string inner = ziptest::Build({{"noise.bin", noise, 0}, {"payload.exe", Payload()}});
    const std::string outer = ziptest::Build({{"inner.zip", inner, 8}});
    Scan scan = ScanBytes(outer, "C:\\obj");
    EXPECT_EQ(scan.findings, (std::vector<Finding>{{"Talvex.Archived", "C:\\obj\\inner.zip\\payload.exe"}}));
    EXPECT_TRUE(scan.notScanned.empty());

    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    setenv("TMPDIR", box.Path("no such directory").c_str(), 1);
    Scan without = ScanBytes(outer, "C:\\obj");
    if (before != nullptr)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(without.findings.empty());
    // What was kept of it is unpacked still: the member it cut short is left unread by the limit too.
    EXPECT_EQ(without.notScanned, (Reports{{"C:\\obj\\inner.zip", AV_SCANERR_LIMIT},
                                           {"C:\\obj\\inner.zip\\noise.bin", AV_SCANERR_LIMIT}}));
}

} // namespace
