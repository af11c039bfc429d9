// Printers from a computer's registry: opened by name or share name here, by share name (shared
// ones only) or name on another computer of the computers map, their records, and the listings.
#include <gtest/gtest.h>

#include "testsupport/printers.h"
#include "testsupport/temp_dir.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"
#include "winrt/winspool.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// One unit for each byte, so the printer and server names used here must be ASCII.
std::u16string U(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Null gets a text of its own, so a record without a server can be told from one whose server name
// is empty.
std::string A(LPCWSTR text) {
    if (text == nullptr)
        return "<null>";
    std::string out;
    for (const char16_t* p = reinterpret_cast<const char16_t*>(text); *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

// Two temporary directories act as two computers. The tests run with here_ as the root and reach
// the other one through an entry in its computers directory.
class PrintersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(here_.Path("computers"));
        // The name of the link is the computer's name: \\SRV2 leads to the second directory. SRV9
        // has no link, so it is unknown.
        std::filesystem::create_directory_symlink(srv2_.Path(), here_.Path("computers/SRV2"));
        // Printers are added to the computer that is the current root, so the root is switched for
        // each. here_ must come last, as the tests use the root left by SetUp.
        WinRtSetRoot(srv2_.Path().c_str());
        ASSERT_TRUE(
            testsupport::AddPrinter({"HP LaserJet 4", "Laser", "LPT1:", "", PRINTER_ATTRIBUTE_SHARED}));
        // Has a share name but not the shared attribute. The cases that refuse \\SRV2\Plot and
        // leave it out of the shared listing depend on this.
        ASSERT_TRUE(testsupport::AddPrinter({"Plotter", "Plot", "COM2:", "", 0}));
        WinRtSetRoot(here_.Path().c_str());
        ASSERT_TRUE(
            testsupport::AddPrinter({"Office Printer", "Office", "USB001", "", PRINTER_ATTRIBUTE_SHARED}));
    }
    void TearDown() override { WinRtSetRoot(nullptr); }

    // "server|printer|share|port" of the printer, or the error.
    static std::string Describe(const std::string& name) {
        // A copy that can be written to, because OpenPrinterW takes a pointer to non-const text.
        std::u16string wide = U(name);
        HANDLE printer = nullptr;
        if (!OpenPrinterW(reinterpret_cast<LPWSTR>(wide.data()), &printer, nullptr))
            return "error " + std::to_string(GetLastError());
        DWORD needed = 0;
        // The first call has no buffer and is meant to fail; it only reports the size for the
        // second one.
        EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buffer(needed);
        EXPECT_TRUE(GetPrinterW(printer, 2, buffer.data(), needed, &needed));
        // The record's strings lie in the same buffer, so they are copied into text before it goes
        // away.
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        std::string text = A(info->pServerName) + "|" + A(info->pPrinterName) + "|" + A(info->pShareName) +
                           "|" + A(info->pPortName);
        EXPECT_TRUE(ClosePrinter(printer));
        // A closed handle must no longer be accepted.
        EXPECT_FALSE(ClosePrinter(printer));
        return text;
    }

    testsupport::TempDir here_{"printers-here"};
    testsupport::TempDir srv2_{"printers-srv2"};
};

TEST_F(PrintersTest, OpenedByNameOrShareHereAndOnAnotherComputer) {
    // Names match in any case. The printer's name comes from its record, but the server is
    // repeated as the caller wrote it, so \\srv2 stays in small letters. Local printers have no
    // server. 1801 is ERROR_INVALID_PRINTER_NAME.
    const std::pair<std::string, std::string> cases[] = {
        {"Office", "<null>|Office Printer|Office|USB001"},
        {"office printer", "<null>|Office Printer|Office|USB001"},
        {"\\\\SRV2\\laser", "\\\\SRV2|\\\\SRV2\\HP LaserJet 4|Laser|LPT1:"},
        {"\\\\srv2\\Plotter", "\\\\srv2|\\\\srv2\\Plotter|Plot|COM2:"},
        {"\\\\SRV2\\Plot", "error 1801"}, // not shared: not reached by its share name
        {"\\\\SRV9\\Laser", "error 1801"},
        {"\\\\SRV2\\", "error 1801"},
        {"Laser", "error 1801"}, // another computer's printer is no printer here
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Describe(name), expected) << name;
}

TEST_F(PrintersTest, ListingsOfThisAndAnotherComputer) {
    auto list = [](DWORD flags, const std::string& name) {
        std::u16string wide = U(name);
        LPWSTR server = name.empty() ? nullptr : reinterpret_cast<LPWSTR>(wide.data());
        DWORD needed = 0, count = 0;
        // The result is ignored because this call only fetches the size. For an unknown server the
        // second call fails as well, and its error is the one returned.
        EnumPrintersW(flags, server, 2, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed);
        std::vector<std::string> names;
        if (!EnumPrintersW(flags, server, 2, buffer.data(), needed, &needed, &count))
            return std::vector<std::string>{"error " + std::to_string(GetLastError())};
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            names.push_back(A(info[i].pPrinterName) + "=" + A(info[i].pShareName));
        return names;
    };
    EXPECT_EQ(list(PRINTER_ENUM_LOCAL, ""), std::vector<std::string>{"Office Printer=Office"});
    EXPECT_EQ(list(PRINTER_ENUM_NAME, "\\\\SRV2"),
              (std::vector<std::string>{"\\\\SRV2\\HP LaserJet 4=Laser", "\\\\SRV2\\Plotter=Plot"}));
    // With the added flag the listing drops Plotter, which the plain one above includes.
    EXPECT_EQ(list(PRINTER_ENUM_NAME | PRINTER_ENUM_SHARED, "\\\\SRV2"),
              std::vector<std::string>{"\\\\SRV2\\HP LaserJet 4=Laser"});
    // Listing an unknown server gives 123, ERROR_INVALID_NAME, while opening a printer on it gives
    // 1801.
    EXPECT_EQ(list(PRINTER_ENUM_NAME, "\\\\SRV9"), std::vector<std::string>{"error 123"});
    DWORD needed = 0, count = 0;
    // Level 1 is refused as a level, before any size is reported.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

} // namespace
