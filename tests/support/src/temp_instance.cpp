// A temporary server instance for unit tests.
#include "testsupport/temp_instance.h"

#include "notesrt/init.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <strings.h>

namespace testsupport {

// Starts from two default lines and lets the extra settings override them. Names compare without
// regard to case and the first spelling stays: servername=CN=X gives ServerName=CN=X. Appended
// settings are compared too, so of two equal new names the later value wins.
std::string InstanceIni(const std::string& dataDir, const IniSettings& extra) {
    IniSettings lines = {{"Directory", dataDir}, {"ServerName", "CN=Srv1/O=Org1"}};
    for (const auto& setting : extra) {
        bool replaced = false;
        for (auto& line : lines) {
            if (strcasecmp(line.first.c_str(), setting.first.c_str()) == 0) {
                line.second = setting.second;
                replaced = true;
            }
        }
        if (!replaced) {
            lines.push_back(setting);
        }
    }
    std::string text = "[Notes]\n";
    for (const auto& [name, value] : lines) {
        text += name + "=" + value + "\n";
    }
    return text;
}

std::string KvgShMemDir() {
    return std::string(TALVEX_BIN_DIR) + "/";
}

std::string OutbreakIni(const std::string& installDir) {
    return "[OUTBREAK]\nOBInstallPath=" + installDir + "\n";
}

std::string WriteOutbreakIni(const std::string& winRoot, const std::string& installDir) {
    std::string windows = winRoot + "/windows";
    std::error_code error;
    // A failure here is not thrown; it shows when the file below cannot be written.
    std::filesystem::create_directories(windows, error);
    std::string path = windows + "/OUTBREAK.INI";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << OutbreakIni(installDir);
    if (!out.flush()) {
        throw std::runtime_error("WriteOutbreakIni: cannot write " + path);
    }
    return path;
}

TempInstance::TempInstance(IniLines extraIni) {
    dataDir_ = dir_.Path();
    iniPath_ = dataDir_ + "/notes.ini";
    {
        // The inner scope closes the file before the runtime is started on it.
        std::ofstream out(iniPath_, std::ios::binary);
        out << MakeIni(dataDir_, extraIni);
        if (!out.flush()) {
            throw std::runtime_error("TempInstance: cannot write " + iniPath_);
        }
    }
    outbreakIniPath_ = WriteOutbreakIni(winRoot());
    std::string arg = iniArg();
    // The runtime takes its arguments as main does: writable strings, and a null after the two
    // entries.
    char program[] = "test";
    char* argv[] = {program, arg.data(), nullptr};
    // The destructor does not run when this throws, so NotesTerm is called just for an instance
    // that initialised.
    if (NotesInitExtended(2, argv) != 0) {
        throw std::runtime_error("TempInstance: the runtime does not initialise on " + iniPath_);
    }
}

TempInstance::~TempInstance() {
    NotesTerm();
}

} // namespace testsupport
