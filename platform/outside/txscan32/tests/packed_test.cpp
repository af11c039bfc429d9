// Executables packed by a packer (upx, from Debian's upx-ucl) are unpacked by the decomposition
// library: a signature of the unpacked code is found in the packed file, whose bytes do not hold it.
// The executable is a small Windows one made here with the system's assembler and linker.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "container_fixture.h"

using namespace enginetest;

namespace {

// The signature in the data section between two stretches that pack well.
std::string Assembly() {
    return "    .text\n    .globl _start\n_start:\n    movl $0, %eax\n    ret\n    .data\n"
           "    .fill 20000, 1, 0x41\n    .ascii \"" +
           kArchived + "\"\n    .fill 20000, 1, 0x42\n";
}

TEST_F(ContainerTest, APackedExecutableIsUnpackedAndItsSignatureFound) {
    box.Write("payload.s", Assembly());
    ASSERT_EQ(box.Run({"as", "--32", "payload.s", "-o", "payload.o"}), 0);
    ASSERT_EQ(box.Run({"ld", "-m", "i386pe", "-e", "_start", "payload.o", "-o", "payload.exe"}), 0);
    const std::string plain = box.Read("payload.exe");
    ASSERT_EQ(plain.substr(0, 2), "MZ");
    EXPECT_EQ(ScanBytes(plain, "C:\\payload.exe").findings,
              (std::vector<Finding>{{"Talvex.Archived", "C:\\payload.exe"}}));
    if (box.Run({"sh", "-c", "command -v upx"}) != 0)
        GTEST_SKIP() << "no packer here: upx (Debian's upx-ucl) is not installed";
    ASSERT_EQ(box.Run({"upx", "-q", "-9", "-o", "packed.exe", "payload.exe"}), 0);
    const std::string packed = box.Read("packed.exe");
    ASSERT_EQ(packed.find(kArchived), std::string::npos) << "the packer left the signature readable";
    Scan scan = ScanBytes(packed, "C:\\packed.exe");
    EXPECT_EQ(scan.findings, (std::vector<Finding>{{"Talvex.Archived", "C:\\packed.exe"}}));
    EXPECT_TRUE(scan.notScanned.empty());
}

} // namespace
