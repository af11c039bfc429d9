// A fresh server instance for unit tests: a temporary data directory with its notes.ini, on which
// the runtime of the test process is initialised.  One at a time per process.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/temp_dir.h"

namespace testsupport {

using IniLines = std::initializer_list<std::pair<std::string, std::string>>;
using IniSettings = std::vector<std::pair<std::string, std::string>>;

// The text of an instance's notes.ini: Directory=<dir>, ServerName=CN=Srv1/O=Org1 and the extra
// settings; an extra setting of the same name (in any case) replaces a default one.
std::string InstanceIni(const std::string& dataDir, const IniSettings& extra);

// The directory of the KVGShMem stand-in (the build's program directory), with its trailing separator.
std::string KvgShMemDir();
// The text of an OUTBREAK.INI whose OBInstallPath is installDir, taken as it is.
std::string OutbreakIni(const std::string& installDir);
// Writes that OUTBREAK.INI into the Windows directory of winRoot (<winRoot>/windows, made when
// missing) and gives its path; throws std::runtime_error when it cannot.
std::string WriteOutbreakIni(const std::string& winRoot, const std::string& installDir = KvgShMemDir());

class TempInstance {
  public:
    // Throws std::runtime_error when the directory cannot be made or the runtime does not initialise
    // on it.
    explicit TempInstance(IniLines extraIni = {});
    ~TempInstance();
    TempInstance(const TempInstance&) = delete;
    TempInstance& operator=(const TempInstance&) = delete;

    const std::string& dataDir() const { return dataDir_; }
    const std::string& iniPath() const { return iniPath_; }
    // "=<notes.ini>": the argument that puts a child program on this instance.
    std::string iniArg() const { return "=" + iniPath_; }
    // The instance's own Windows-side root (the runtime's default for it; TALVEX_WINROOT set to it
    // makes it the process's).  Its Windows directory holds an OUTBREAK.INI that points at the
    // KVGShMem stand-in, so a scanner task started on the instance binds the outbreak transport.
    std::string winRoot() const { return dataDir_ + "/.win"; }
    const std::string& outbreakIniPath() const { return outbreakIniPath_; }

    static std::string MakeIni(const std::string& dataDir, IniLines extraIni = {}) {
        return InstanceIni(dataDir, IniSettings(extraIni));
    }

  private:
    TempDir dir_{"notesrt"};
    std::string dataDir_;
    std::string iniPath_;
    std::string outbreakIniPath_;
};

} // namespace testsupport
