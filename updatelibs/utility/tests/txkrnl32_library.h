// Txkrnl32 loaded as its callers load it, with its exports bound by name; the library's handles
// and memory are used only through its own functions.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include "updatelibs/utility/Txkrnl32.h"
#include "winrt/devices.h"
#include "winrt/fileapi.h"
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"

namespace txkrnl::testing {

class Txkrnl32Library {
  public:
    Txkrnl32Library() : m_module(LoadLibraryA(TALVEX_BIN_DIR "/Txkrnl32.dll")) {
        EXPECT_NE(m_module, nullptr);
    }
    ~Txkrnl32Library() {
        if (m_module)
            FreeLibrary(m_module);
    }
    Txkrnl32Library(const Txkrnl32Library&) = delete;
    Txkrnl32Library& operator=(const Txkrnl32Library&) = delete;

    HMODULE module() const { return m_module; }

    template <typename F> F Get(const char* name) const {
        auto f = reinterpret_cast<F>(GetProcAddress(m_module, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

  private:
    HMODULE m_module;
};

#define TX_BIND(lib, name) auto name = (lib).Get<decltype(&::name)>(#name)

// A Windows-side root of the test's own, where the raw device images live.
class ScopedWinRoot {
  public:
    explicit ScopedWinRoot(const std::string& root) {
        const char* old = std::getenv("TALVEX_WINROOT");
        m_had = old != nullptr;
        m_old = old ? old : "";
        setenv("TALVEX_WINROOT", root.c_str(), 1);
    }
    ~ScopedWinRoot() {
        if (m_had)
            setenv("TALVEX_WINROOT", m_old.c_str(), 1);
        else
            unsetenv("TALVEX_WINROOT");
    }

  private:
    bool m_had;
    std::string m_old;
};

} // namespace txkrnl::testing
