// Objects the engine can read only in part: streams and archives that end before what they
// declare, and a bomb stopped by a time limit alone.  Each is reported as not scanned with its
// reason, never clean, and what could be read of it is still matched.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include "container_fixture.h"
#include "zip_builder.h"

using namespace enginetest;

namespace {

using Reports = std::vector<std::pair<std::string, uintptr_t>>;

// The signature early, then bytes that do not pack: a cut late in an archive leaves it readable.
const std::string kPayload = "MZ" + RandomBytes(4096, 1) + kArchived + RandomBytes(100000, 3);

std::string Head(const std::string& bytes, size_t keep) {
    return bytes.substr(0, keep);
}

TEST_F(ContainerTest, WhatEndsBeforeItsDeclaredEndIsNotScannedWithItsReason) {
    box.Write("payload.exe", kPayload);
    box.Write("list", "payload.exe\n");
    for (const std::vector<std::string>& tool : {std::vector<std::string>{"gzip", "-k", "payload.exe"},
                                                 {"bzip2", "-k", "payload.exe"},
                                                 {"xz", "-k", "payload.exe"},
                                                 {"tar", "cf", "o.tar", "payload.exe"},
                                                 {"zip", "-q", "-0", "o.zip", "payload.exe"}})
        ASSERT_EQ(box.Run(tool), 0) << tool[0];
    ASSERT_EQ(box.Run({"cpio", "-o", "-H", "newc"}, "o.cpio", "list"), 0);
    const std::string bz2 = box.Read("payload.exe.bz2");
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        Reports reports;
    };
    const Case cases[] = {
        {"gzip stream cut",
         Head(box.Read("payload.exe.gz"), 3000),
         false,
         {{"C:\\obj\\payload.exe", AV_SCANERR_TRUNCATED}}},
        {"bzip2 stream cut in its block", Head(bz2, 3000), false, {{"C:\\obj", AV_SCANERR_TRUNCATED}}},
        {"bzip2 stream cut before its end mark",
         Head(bz2, bz2.size() - 8),
         true,
         {{"C:\\obj", AV_SCANERR_TRUNCATED}}},
        {"xz stream cut", Head(box.Read("payload.exe.xz"), 3000), false, {{"C:\\obj", AV_SCANERR_TRUNCATED}}},
        {"tar member larger than what follows",
         Head(box.Read("o.tar"), 512 + 90000),
         true,
         {{"C:\\obj", AV_SCANERR_TRUNCATED}}},
        {"cpio member larger than what follows",
         Head(box.Read("o.cpio"), 200 + 90000),
         true,
         {{"C:\\obj", AV_SCANERR_TRUNCATED}}},
        {"zip member larger than what follows",
         Head(box.Read("o.zip"), 90000),
         true,
         {{"C:\\obj", AV_SCANERR_CORRUPT}, {"C:\\obj\\payload.exe", AV_SCANERR_TRUNCATED}}},
    };
    for (const Case& c : cases) {
        Scan scan = ScanBytes(c.bytes, "C:\\obj");
        EXPECT_EQ(scan.status, AVERR_OK) << c.what;
        EXPECT_EQ(scan.findings.size(), c.found ? 1u : 0u) << c.what;
        EXPECT_EQ(scan.notScanned, c.reports) << c.what;
        EXPECT_EQ(scan.result.dwNotScanned, c.reports.size()) << c.what;
    }
}

AV_PARAM Limit(uint16_t id, uintptr_t value) {
    return AV_PARAM{AV_PARAM_SIZE, id, 4, value};
}

// Ten GiB of zeros in a zip with every limit but time lifted: the time limit of the object, or of
// the member, ends it as not scanned (unlimited, it would be read to its end and called clean).
TEST_F(ContainerTest, ABombIsEndedByATimeLimitAlone) {
    const std::string zip = ziptest::Write({ziptest::ZerosMember("zeros.bin", 10240)});
    const uintptr_t kHuge = uintptr_t{1} << 40;
    const std::vector<AV_PARAM> lifted = {Limit(AVP_MAX_BYTES, kHuge), Limit(AVP_MAX_MEMBER_BYTES, kHuge),
                                          Limit(AVP_MAX_RATIO, kHuge), Limit(AVP_MAX_SECONDS, kHuge),
                                          Limit(AVP_MAX_MEMBER_SECONDS, kHuge)};
    for (uint16_t limit : {uint16_t{AVP_MAX_SECONDS}, uint16_t{AVP_MAX_MEMBER_SECONDS}}) {
        std::vector<AV_PARAM> params = lifted;
        params.push_back(Limit(limit, 1));
        OpenEngine timed(lib, ShippedEngineDir(), params);
        ASSERT_EQ(timed.status, AVERR_OK);
        Scan scan = ScanBytes(zip, "C:\\obj.zip", &timed);
        EXPECT_TRUE(scan.findings.empty()) << limit;
        EXPECT_EQ(scan.notScanned, (Reports{{"C:\\obj.zip\\zeros.bin", AV_SCANERR_LIMIT}})) << limit;
        EXPECT_EQ(+scan.result.dwNotScanned, 1u) << limit;
    }
}

} // namespace
