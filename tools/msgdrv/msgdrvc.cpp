// msgdrvc: builds messages.drv, or the header of the named numbers, from the message catalogue.
//   msgdrvc <catalogue> <output file>
//   msgdrvc --codes <catalogue> <header>
// The output is written beside its final name and renamed into place, so a failed run leaves any
// earlier file untouched; a header that would not change is left as it is, so that its includers
// are not rebuilt.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include "msgdrv_catalogue.h"
#include "msgdrv_codes.h"
#include "msgdrv_writer.h"

namespace {

bool SameContent(const std::filesystem::path& path, const std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return old == content;
}

int WriteInPlace(const std::filesystem::path& output, const std::string& content) {
    std::filesystem::path temp = output;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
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

} // namespace

int main(int argc, char** argv) {
    const bool codes = argc == 4 && std::string(argv[1]) == "--codes";
    if (argc != 3 && !codes) {
        std::cerr << "usage: msgdrvc <catalogue> <output file>\n"
                     "       msgdrvc --codes <catalogue> <header>\n";
        return 2;
    }
    const std::string source = argv[codes ? 2 : 1];
    const std::filesystem::path output = argv[codes ? 3 : 2];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "msgdrvc: cannot open " << source << "\n";
        return 1;
    }
    std::string content;
    try {
        msgdrv::Catalogue catalogue = msgdrv::ReadCatalogue(in, source);
        if (codes) {
            content = msgdrv::BuildCodesHeader(catalogue.codes);
        } else {
            std::vector<uint8_t> image = msgdrv::BuildMessageFile(catalogue.messages);
            content.assign(image.begin(), image.end());
        }
    } catch (const msgdrv::CatalogueError& e) {
        std::cerr << "msgdrvc: " << e.what() << "\n";
        return 1;
    }
    if (codes && SameContent(output, content)) {
        return 0;
    }
    return WriteInPlace(output, content);
}
