// regimport <root> <file.json>...: writes registry files into the registry of a Windows-side root.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include "registry_json.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: regimport <windows-side root> <file.json>...\n");
        return 2;
    }
    // Must come before the first import, because ImportKeys writes into the root this process is
    // set to.
    setenv("TALVEX_WINROOT", argv[1], 1);
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "regimport: cannot read %s\n", argv[i]);
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::vector<regimport::Key> keys;
        std::string error;
        // A file is parsed completely before its first key is written, so a malformed one changes
        // nothing. Files imported before it stay imported, and the ones after it are not read.
        if (!regimport::ParseRegistryJson(text.str(), &keys, &error) ||
            !regimport::ImportKeys(keys, &error)) {
            std::fprintf(stderr, "regimport: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
    }
    return 0;
}
