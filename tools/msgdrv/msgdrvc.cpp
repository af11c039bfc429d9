// msgdrvc: builds messages.drv from the message catalogue.
//   msgdrvc <catalogue> <output file>
// The output is written beside its final name and renamed into place, so a failed run leaves any
// earlier file untouched.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include "msgdrv_catalogue.h"
#include "msgdrv_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: msgdrvc <catalogue> <output file>\n";
        return 2;
    }
    const std::string source = argv[1];
    const std::filesystem::path output = argv[2];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "msgdrvc: cannot open " << source << "\n";
        return 1;
    }
    std::vector<uint8_t> image;
    try {
        image = msgdrv::BuildMessageFile(msgdrv::ParseCatalogue(in, source));
    } catch (const msgdrv::CatalogueError& e) {
        std::cerr << "msgdrvc: " << e.what() << "\n";
        return 1;
    }
    std::filesystem::path temp = output;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        out.close();
        if (!out) {
            std::cerr << "msgdrvc: cannot write " << temp.string() << "\n";
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, output, ec);
    if (ec) {
        std::cerr << "msgdrvc: cannot rename " << temp.string() << " to " << output.string() << ": "
                  << ec.message() << "\n";
        std::filesystem::remove(temp, ec);
        return 1;
    }
    return 0;
}
