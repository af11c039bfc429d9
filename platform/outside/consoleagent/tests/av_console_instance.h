// The console tests' instance: a temporary server instance with the anti-virus plug-in's small
// configuration database, the plug-in registered under the agent's key and the worker's program
// directory (registered unless told not to); the plug-in's waits are short.
#pragma once
#include "consoleagent/console_agent.h"
#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"
#include "tools/nsffixture/fixture_writer.h"
#include "winrt/registry.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

inline constexpr char kAvPluginId[] = "VHDOMINO5300";

class AvConsoleInstance {
  public:
    explicit AvConsoleInstance(bool registerPlugin = true) {
        setenv("TALVEX_STV_WAITS", "20000,0,50,0", 1);
        setenv("NOTES_INI", instance_.iniPath().c_str(), 1);
        std::string error;
        if (nsffixture::WriteFixtureFile(TALVEX_SOURCE_DIR "/consoleplugins/vhsvagnt/tests/svconfig.json",
                                         &error) != NOERROR)
            throw std::runtime_error(error);
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        const std::string dir = std::string(TALVEX_BIN_DIR) + "\\";
        RegSetValueExA(key, "Domino Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       static_cast<DWORD>(dir.size() + 1));
        RegCloseKey(key);
        if (registerPlugin &&
            !consoleagent::Agent::Register(kAvPluginId, std::string(TALVEX_BIN_DIR) + "/vhSVAgnt.dll"))
            throw std::runtime_error("cannot register the plug-in");
    }
    const testsupport::TempInstance& Instance() const { return instance_; }
    testsupport::WinInstance& Win() { return win_; }

  private:
    testsupport::WinInstance win_;
    testsupport::TempInstance instance_{
        testsupport::IniLines{{"TALVEX_DBDIRECTORY", "talvex"}, {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"}}};
};
