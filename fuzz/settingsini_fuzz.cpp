// The settings INI reader of both builds on any file: load, walk every section, save again.
#include "CIniFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char dir[] = "/tmp/settingsini-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 0;
    }
    std::string path = std::string(dir) + "/in.ini";
    if (FILE* file = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, file);
        fclose(file);
        LoadAndSave<char>(path);
        LoadAndSave<char16_t>(path);
    }
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
