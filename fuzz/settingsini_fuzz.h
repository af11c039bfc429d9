// The INI reader on any file: load, walk every section, save again; one target per build.
#pragma once
#include "settingsxfer/Source/CIniFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace settingsinifuzz {

template <class Char> void LoadAndSave(const std::string& path) {
    TIniFile<Char> ini;
    std::basic_string<Char> name(path.begin(), path.end());
    if (!ini.Load(name)) {
        return;
    }
    for (auto* e = ini.First(); e != nullptr; e = e->next) {
        ini.FindNextInSection(e->section, e);
        ini.FindEntry(e->section, e->key);
    }
    std::string out = path + ".out";
    ini.SaveAs(std::basic_string<Char>(out.begin(), out.end()));
    unlink(out.c_str());
}

// Writes the input to a fresh file and runs the build's reader over it.
template <class Char> void Run(const uint8_t* data, size_t size) {
    char dir[] = "/tmp/settingsini-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    std::string path = std::string(dir) + "/in.ini";
    if (FILE* file = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, file);
        fclose(file);
        LoadAndSave<Char>(path);
    }
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace settingsinifuzz
