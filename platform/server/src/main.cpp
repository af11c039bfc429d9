// nserver: the stand-in server.  "nserver <data directory>" or "nserver =<path>/notes.ini".
#include "server.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

void Usage() {
    std::fprintf(stderr, "Usage: nserver [<data directory> | =<path>/notes.ini]\n");
}

} // namespace

// The exit code is 2 for too many arguments and 1 when no notes.ini is found; otherwise RunServer
// decides it.
int main(int argc, char** argv) {
    if (argc > 2) {
        Usage();
        return 2;
    }
    std::optional<std::string> ini;
    if (argc == 2) {
        std::string arg = argv[1];
        if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        }
        // An argument that already starts with "=" is passed on as it stands, for the runtime to
        // open.
        if (arg.starts_with("=")) {
            ini = arg;
        } else {
            std::error_code ec;
            std::filesystem::path path = std::filesystem::absolute(arg, ec);
            // With an error_code these tests return false instead of throwing, so a missing path
            // ends at the message below. From /srv, "data" becomes "=/srv/data/notes.ini".
            if (std::filesystem::is_directory(path, ec))
                path /= "notes.ini";
            if (!std::filesystem::is_regular_file(path, ec)) {
                std::fprintf(stderr, "nserver: no notes.ini at %s\n", path.c_str());
                return 1;
            }
            ini = "=" + path.string();
        }
    }
    return nserver::RunServer(ini);
}
