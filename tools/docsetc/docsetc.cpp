// docsetc: compiles the document-set source into the binary file the configuration wizard reads.
// Usage: docsetc [--version 1|3] source.txt output.cfg
#include "docset_source.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    uint16_t version = 3;
    int arg = 1;
    if (argc > 2 && std::strcmp(argv[1], "--version") == 0) {
        version = static_cast<uint16_t>(std::atoi(argv[2]));
        arg = 3;
    }
    if (argc - arg != 2) {
        std::cerr << "usage: docsetc [--version 1|3] source.txt output.cfg\n";
        return 2;
    }
    std::ifstream in(argv[arg], std::ios::binary);
    if (!in) {
        std::cerr << "docsetc: cannot read " << argv[arg] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string bytes;
    try {
        bytes = docsetc::Encode(docsetc::ParseSource(text.str()), version);
    } catch (const std::exception& e) {
        std::cerr << "docsetc: " << argv[arg] << ": " << e.what() << "\n";
        return 1;
    }
    // Written beside the target and renamed, so a failed run leaves the old file whole.
    std::string temp = std::string(argv[arg + 1]) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::cerr << "docsetc: cannot write " << temp << "\n";
            std::remove(temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), argv[arg + 1]) != 0) {
        std::cerr << "docsetc: cannot write " << argv[arg + 1] << "\n";
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
