// The raw disk and drive functions of Txkrnl32 on disk images whose sectors say where they lie.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include "testsupport/files.h"
#include "txkrnl32_library.h"

namespace fs = std::filesystem;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;
using txkrnl::testing::ScopedWinRoot;
using txkrnl::testing::Txkrnl32Library;

namespace {

// Sector n of an image holds "sector n", a zero byte and then its number in every byte.
std::string Image(int sectors) {
    std::string image;
    for (int n = 0; n < sectors; ++n) {
        std::string sector(512, static_cast<char>(n));
        std::string label = "sector " + std::to_string(n);
        sector.replace(0, label.size() + 1, label + '\0');
        image += sector;
    }
    return image;
}

std::string Label(const std::string& bytes) {
    return std::string(bytes.c_str());
}

class Txkrnl32DiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_dir.Path("win/devices"));
        WriteWholeFile(Device("PHYSICALDRIVE0"), Image(300));
        WriteWholeFile(Device("C:"), Image(200));
        WriteWholeFile(Device("A:"), Image(2880)); // a 1.44 MB floppy: 80 cylinders, 2 heads, 18 sectors
    }
    std::string Device(const std::string& name) const { return m_dir.Path("win/devices/" + name); }

    testsupport::TempDir m_dir;
    ScopedWinRoot m_root{m_dir.Path("win")};
    Txkrnl32Library m_lib;
};

TEST_F(Txkrnl32DiskTest, ReadsAtTheOffsetsOfEachAddressing) {
    TX_BIND(m_lib, DiskRead);
    char buffer[2048] = {};
    // The physical disk of C: by its 1-based BIOS sector: sector 1 is the first.
    ASSERT_EQ(DiskRead(0x83, 0, buffer, 1024, 1, 0, 0, 2), 0);
    EXPECT_EQ(Label(buffer), "sector 0");
    EXPECT_EQ(Label(buffer + 512), "sector 1");
    // Head 1 of cylinder 0: 63 sectors on.
    ASSERT_EQ(DiskRead(0x83, 0, buffer, 512, 1, 0, 1, 1), 0);
    EXPECT_EQ(Label(buffer), "sector 63");
    // Logical sector 0 of C:.
    ASSERT_EQ(DiskRead(3, 1, buffer, 512, 0, 0, 0, 1), 0);
    EXPECT_EQ(Label(buffer), "sector 0");
    ASSERT_EQ(DiskRead(3, 1, buffer, 512, 5, 0, 0, 1), 0);
    EXPECT_EQ(Label(buffer), "sector 5");
    // The floppy by cylinder, head and 0-based sector: ((1 * 2 + 1) * 18 + 4) = 58.
    ASSERT_EQ(DiskRead(1, 0, buffer, 512, 4, 1, 1, 1), 0);
    EXPECT_EQ(Label(buffer), "sector 58");
    // Four sectors into a buffer of one fill only the one.
    char small[512 + 16];
    std::memset(small, 'z', sizeof small);
    ASSERT_EQ(DiskRead(3, 1, small, 512, 0, 0, 0, 4), 0);
    EXPECT_EQ(Label(small), "sector 0");
    EXPECT_EQ(std::string(small + 512, 16), std::string(16, 'z'));
    // No such disk; beyond the image's end.
    EXPECT_EQ(DiskRead(0x84, 0, buffer, 512, 1, 0, 0, 1), 2);
    EXPECT_EQ(DiskRead(3, 1, buffer, sizeof buffer, 199, 0, 0, 2), 2);
}

TEST_F(Txkrnl32DiskTest, WritesWhereItReads) {
    TX_BIND(m_lib, DiskWrite);
    std::string sector(512, 'W');
    ASSERT_EQ(DiskWrite(3, 1, sector.data(), 7, 0, 0, 1), 0);
    EXPECT_EQ(ReadWholeFile(Device("C:")).substr(7 * 512, 512), sector);
    EXPECT_EQ(Label(ReadWholeFile(Device("C:")).substr(8 * 512, 512)), "sector 8");
    ASSERT_EQ(DiskWrite(1, 0, sector.data(), 17, 79, 1, 1), 0);
    EXPECT_EQ(ReadWholeFile(Device("A:")).substr(2879 * 512, 512), sector);
    EXPECT_EQ(DiskWrite(0x85, 0, sector.data(), 1, 0, 0, 1), 1);
}

TEST_F(Txkrnl32DiskTest, DrivesAndGeometry) {
    TX_BIND(m_lib, DiskGetInfo);
    TX_BIND(m_lib, DiskGetType);
    TX_BIND(m_lib, DiskIsFloppy);
    TX_BIND(m_lib, DiskGetSpace);
    TX_BIND(m_lib, DiskIsDriveLocked);
    TX_BIND(m_lib, DiskGetFloppyType);
    TX_BIND(m_lib, DiskGetFloppyStatus);
    int tracks = 0, sectors = 0, bytes = 0;
    uint16_t zero = 7;
    ASSERT_TRUE(DiskGetInfo("\\\\.\\A:", &tracks, &zero, &sectors, &bytes));
    EXPECT_EQ(tracks, 2);
    EXPECT_EQ(sectors, 18);
    EXPECT_EQ(bytes, 512);
    EXPECT_EQ(zero, 0);
    ASSERT_TRUE(DiskGetInfo("\\\\.\\PHYSICALDRIVE0", &tracks, &zero, &sectors, &bytes));
    EXPECT_EQ(tracks, 255);
    EXPECT_EQ(sectors, 63);
    EXPECT_FALSE(DiskGetInfo("\\\\.\\PHYSICALDRIVE9", &tracks, &zero, &sectors, &bytes));

    EXPECT_EQ(DiskGetType("A:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
    EXPECT_EQ(DiskGetType("C:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(DiskGetType("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(DiskGetType(m_dir.Path().c_str()), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_TRUE(DiskIsFloppy("a:\\"));
    EXPECT_FALSE(DiskIsFloppy("C:\\"));

    DWORD spc = 0, bps = 0, free = 0, total = 0;
    ASSERT_TRUE(DiskGetSpace(m_dir.Path().c_str(), &spc, &bps, &free, &total));
    EXPECT_EQ(bps, 512u);
    EXPECT_GT(spc, 0u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    spc = bps = free = total = 9;
    EXPECT_FALSE(DiskGetSpace((m_dir.Path() + "/missing").c_str(), &spc, &bps, &free, &total));
    EXPECT_EQ(spc + bps + free + total, 0u);

    // The Windows 95 device calls fail on the NT family.
    EXPECT_TRUE(DiskIsDriveLocked(1));
    EXPECT_EQ(DiskGetFloppyType(0), 255);
    EXPECT_EQ(DiskGetFloppyType(2), 255);
    EXPECT_EQ(DiskGetFloppyStatus(0), 0xFFFF);
}

} // namespace
