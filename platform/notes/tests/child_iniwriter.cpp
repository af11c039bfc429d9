// Helper program of the notes.ini tests: runs on the instance its first argument names.
//   =<ini> set NAME VALUE      writes one variable
//   =<ini> expect NAME VALUE   exits 0 when the variable holds VALUE, 1 otherwise
//   =<ini> burst PREFIX COUNT  writes PREFIX0=0 ... PREFIX<COUNT-1>=<COUNT-1>, one write each
#include "notesrt/init.h"
#include "notesrt/osenv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5 || NotesInitExtended(2, argv) != NOERROR) {
        fprintf(stderr, "usage: %s =<notes.ini> set|expect|burst ARG ARG\n", argv[0]);
        return 2;
    }
    std::string command = argv[2];
    if (command == "set") {
        OSSetEnvironmentVariable(argv[3], argv[4]);
        return 0;
    }
    if (command == "expect") {
        char value[MAXENVVALUE + 1];
        return OSGetEnvironmentString(argv[3], value, sizeof value) && strcmp(value, argv[4]) == 0 ? 0 : 1;
    }
    if (command == "burst") {
        int count = atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            OSSetEnvironmentInt((std::string(argv[3]) + std::to_string(i)).c_str(), i);
        }
        return 0;
    }
    return 2;
}
