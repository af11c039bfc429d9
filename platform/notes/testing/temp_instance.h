// A fresh server instance for unit tests: a temporary data directory with its notes.ini, on which
// the runtime of the test process is initialised.  One at a time per process.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

namespace notesrt::testing {

using IniLines = std::initializer_list<std::pair<std::string, std::string>>;

class TempInstance {
  public:
    // notes.ini holds Directory=<dir>, ServerName=CN=Srv1/O=Org1 and the extra lines; an extra line
    // of the same name replaces a default one.  Throws std::runtime_error when the directory cannot be
    // made or the runtime does not initialise on it.
    explicit TempInstance(IniLines extraIni = {});
    ~TempInstance();
    TempInstance(const TempInstance&) = delete;
    TempInstance& operator=(const TempInstance&) = delete;

    const std::string& dataDir() const { return dataDir_; }
    const std::string& iniPath() const { return iniPath_; }
    // "=<notes.ini>": the argument that puts a child program on this instance.
    std::string iniArg() const { return "=" + iniPath_; }

    // The text of a notes.ini for a data directory.
    static std::string MakeIni(const std::string& dataDir, IniLines extraIni = {});

  private:
    std::string dataDir_;
    std::string iniPath_;
};

} // namespace notesrt::testing
