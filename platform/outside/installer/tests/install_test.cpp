// The installer stand-in run as a program: a package's files and values arrive and are recorded so
// that MSI.so answers for the product; removal takes them back; a failed copy leaves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "installer/msi_api.h"
#include "plutf/utf.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"

namespace {

namespace fs = std::filesystem;

// Runs the built msiexec as a child process on a small package in a temporary directory, then
// checks the files, the registry, the log and the answers of MSI.so. The fixture writes the
// package and loads the library before each test; tests rewrite the package to change its exit
// code or to name a missing source. Wide copies char by char, so it suits ASCII text only.
std::u16string Wide(const std::string& s) {
    std::u16string out(s.begin(), s.end());
    return out;
}

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "medium/payload");
        // The explicit length of 9 keeps the embedded null, which would otherwise end the text.
        // Null and CR LF together show that the copy is byte for byte.
        std::ofstream(dir_ / "medium/payload/tool.bin", std::ios::binary) << std::string("bin\0ary\r\n", 9);
        package_ = dir_ / "medium/Product.msi";
        WritePackage("payload/tool.bin", "0");
        library_ = LoadLibraryA(TALVEX_BIN_DIR "/MSI.so");
        ASSERT_NE(library_, nullptr);
        info_ = reinterpret_cast<MSIGETPRODUCTINFOWPROC>(GetProcAddress(library_, "MsiGetProductInfoW"));
        ASSERT_NE(info_, nullptr);
    }
    void TearDown() override { FreeLibrary(library_); }

    // Each call replaces the whole package. "../target" counts from the package's directory
    // "medium", so files arrive in "target" beside it.
    void WritePackage(const std::string& source, const std::string& exitCode) {
        std::ofstream(package_) << "[Package]\nProductCode={6F1C2A60-0B1D-4C35-9E57-7A3B5C0D1E01}\n"
                                   "ProductName=Test Product\nTargetDir=../target\nExitCode="
                                << exitCode << "\n[Files]\nbin/tool.bin=" << source
                                << "\n[Registry]\nSOFTWARE\\Talvex\\Test\\Path=[TARGETDIR]/bin\n";
    }

    DWORD Msiexec(const std::string& arguments) {
        std::u16string line = Wide("\"" TALVEX_BIN_DIR "/msiexec.exe\" " + arguments);
        STARTUPINFOW si{};
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // The exit code is final only once the process has ended, hence the wait before asking for
        // it.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        // Starts as something other than 0, so a failed query cannot pass for success.
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }

    // The product's "LocalPackage", or the error as text.
    std::string LocalPackage(const char16_t* code) {
        char16_t value[512];
        DWORD length = 512;
        UINT r = info_(code, u"LocalPackage", value, &length);
        // The returned length leaves out the terminator, so it is exactly the length of the text.
        return r == ERROR_SUCCESS ? plutf::Utf8FromUtf16(std::u16string(value, length))
                                  : "error " + std::to_string(r);
    }

    // The two failure texts differ because taking back a value leaves its key: "<no value>" means
    // the key was created at some time.
    std::string RegistryPath() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvex\\Test", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char value[512] = {};
        DWORD size = sizeof value, type = 0;
        LSTATUS r = RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return r == ERROR_SUCCESS ? std::string(value) : "<no value>";
    }

    testsupport::WinInstance win_;
    testsupport::TempDir dir_{"installer"};
    std::string package_;
    HMODULE library_ = nullptr;
    MSIGETPRODUCTINFOWPROC info_ = nullptr;
};

TEST_F(InstallTest, InstallRecordsTheProductAndRemoveTakesItBack) {
    const std::string log = dir_ / "inst.log";
    const std::string flag = dir_ / "resumed";
    // The package spells its code in upper case; asking in lower case shows that the lookup
    // ignores case.
    EXPECT_EQ(LocalPackage(u"{6f1c2a60-0b1d-4c35-9e57-7a3b5c0d1e01}"), "error 1605");
    // Inside a quoted argument a doubled quote stands for one, so NOTE arrives as: say "hi".
    EXPECT_EQ(Msiexec("/L* \"" + log + "\" /I  \"" + package_ +
                      "\" /q KVGPROP_SETUPRESUME=\"/usr/bin/touch " + flag + "\" NOTE=\"say \"\"hi\"\"\""),
              0u);
    // The written paths still contain "medium/..", so both sides are made canonical before
    // comparing. That needs existing paths and so must follow the install.
    const std::string target = fs::canonical(dir_ / "target").string();
    EXPECT_EQ(testsupport::ReadWholeFile(target + "/bin/tool.bin"), std::string("bin\0ary\r\n", 9));
    EXPECT_EQ(fs::canonical(RegistryPath()).string(), target + "/bin");
    EXPECT_EQ(LocalPackage(u"{6f1c2a60-0b1d-4c35-9e57-7a3b5c0d1e01}"), fs::absolute(package_).string());
    // The installer does not wait for the resume command, so the flag may appear after msiexec has
    // ended.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(flag); })) << "the resume command ran";
    EXPECT_NE(testsupport::ReadWholeFile(log).find("Property: NOTE = say \"hi\"\n"), std::string::npos)
        << testsupport::ReadWholeFile(log);

    EXPECT_EQ(Msiexec("/X \"" + package_ + "\" /q"), 0u);
    EXPECT_FALSE(fs::exists(target + "/bin/tool.bin"));
    EXPECT_EQ(RegistryPath(), "<no value>");
    EXPECT_EQ(LocalPackage(u"{6F1C2A60-0B1D-4C35-9E57-7A3B5C0D1E01}"), "error 1605");
    // The first removal deleted the record, so the same command now finds no product.
    EXPECT_EQ(Msiexec("/X \"" + package_ + "\" /q"), 1605u) << "not installed any more";
}

TEST_F(InstallTest, ExitCodesOfThePackageAndOfFailures) {
    WritePackage("payload/tool.bin", "1641");
    EXPECT_EQ(Msiexec("/I \"" + package_ + "\""), 1641u);
    WritePackage("payload/missing.bin", "0");
    // Removing by code does not read the package, which already names a missing file. It also
    // clears the first install, so the checks below show the failed run alone.
    ASSERT_EQ(Msiexec("/X {6F1C2A60-0B1D-4C35-9E57-7A3B5C0D1E01}"), 0u);
    EXPECT_EQ(Msiexec("/I \"" + package_ + "\""), 1603u);
    EXPECT_FALSE(fs::exists(dir_ / "target/bin/tool.bin"));
    // Files are copied before values are written, so the run fails before it reaches the registry.
    // The key itself remains from the first install.
    EXPECT_EQ(RegistryPath(), "<no value>") << "a failed run writes nothing";
    EXPECT_EQ(LocalPackage(u"{6F1C2A60-0B1D-4C35-9E57-7A3B5C0D1E01}"), "error 1605");
    // An unreadable package and an unknown word have codes of their own, distinct from the 1603 of
    // a failed copy.
    EXPECT_EQ(Msiexec("/I \"" + (dir_ / "medium/none.msi") + "\""), 1619u);
    EXPECT_EQ(Msiexec("/Z"), 1639u);
}

TEST_F(InstallTest, TheLibraryReportsItsVersion) {
    auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(GetProcAddress(library_, "DllGetVersion"));
    ASSERT_NE(getVersion, nullptr);
    DLLVERSIONINFO info{};
    // The zeroed record has a cbSize of 0, which must be refused; the same record passes once its
    // size is set.
    EXPECT_NE(getVersion(&info), 0) << "cbSize is checked";
    info.cbSize = sizeof info;
    ASSERT_EQ(getVersion(&info), 0);
    EXPECT_EQ(info.dwMajorVersion, 3u);
}

} // namespace
