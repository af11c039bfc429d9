// The Windows side and the alert event library double for the alert client's tests: a registry of
// the test's own, the library directory value pointing at a double, and the double's call log.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "alerting/mailalert/tests/doubles_kveventu/kveventu_double_log.h"
#include "testsupport/temp_dir.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"

namespace alvendtest {

inline constexpr const char16_t kTxPalKey[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\TxPAL\\CurrentVersion";
inline constexpr const char16_t kAlvendKey[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion";

inline std::u16string Utf16(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // the tests' texts are ASCII
}

// Writes a REG_SZ value (with terminator), creating the key.
inline void SetRegistryText(const char16_t* pwszKey, const char16_t* pwszName, const std::u16string& value) {
    HKEY hKey = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, pwszKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(hKey, pwszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
}

inline void CreateRegistryKey(const char16_t* pwszKey) {
    HKEY hKey = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, pwszKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(hKey);
}

// The UTF-16 text of a field at a byte offset of a block, up to its terminator or capacity.
inline std::u16string FieldText(const void* pBlock, size_t uOffset, size_t uCapacity) {
    std::u16string text;
    const auto* p = static_cast<const unsigned char*>(pBlock) + uOffset;
    for (size_t i = 0; i < uCapacity; ++i) {
        char16_t ch;
        std::memcpy(&ch, p + i * 2, 2);
        if (ch == 0)
            break;
        text += ch;
    }
    return text;
}

inline uint32_t FieldNumber(const void* pBlock, size_t uOffset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(pBlock) + uOffset, 4);
    return value;
}

// A registry and double log of the test's own; the library directory value names the whole double.
class AlvendEnvironment {
  public:
    AlvendEnvironment() {
        std::filesystem::create_directories(m_Dir.Path("win"));
        std::filesystem::create_directories(m_Dir.Path("log"));
        WinRtSetRoot(m_Dir.Path("win").c_str());
        setenv(KVEVENTU_DOUBLE_DIR_VAR, m_Dir.Path("log").c_str(), 1);
    }
    ~AlvendEnvironment() {
        unsetenv(KVEVENTU_DOUBLE_DIR_VAR);
        WinRtSetRoot(nullptr);
    }
    AlvendEnvironment(const AlvendEnvironment&) = delete;
    AlvendEnvironment& operator=(const AlvendEnvironment&) = delete;

    void UseLibraryDirectory(const std::string& strDir) {
        SetRegistryText(kTxPalKey, u"ALV4.7", Utf16(strDir));
    }
    void UseDouble() { UseLibraryDirectory(KVEVENTU_DOUBLE_BUILD_DIR); }
    void MarkAlvendInstalled() { SetRegistryText(kAlvendKey, u"szInstallDir", u"/opt/alvend"); }
    void SetSendResult(int iResult) { std::ofstream(m_Dir.Path("log/send_result")) << iResult; }
    std::vector<KVEventUDoubleCall> Calls() const { return ReadKVEventUDoubleCalls(m_Dir.Path("log")); }
    std::vector<KVEventUDoubleCall> Sends() const {
        std::vector<KVEventUDoubleCall> sends;
        for (const auto& call : Calls())
            if (call.dwFunction == KVEVENTU_DOUBLE_SEND)
                sends.push_back(call);
        return sends;
    }
    const testsupport::TempDir& Dir() const { return m_Dir; }

  private:
    testsupport::TempDir m_Dir;
};

} // namespace alvendtest
