// Helper program of the instance clock test: on the instance its argument names, answers each line
// of its input with the runtime's current time as whole Unix seconds.
#include "notesrt/init.h"
#include "notesrt/ostime.h"

#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || NotesInitExtended(2, argv) != NOERROR)
        return 2;
    for (std::string line; std::getline(std::cin, line);) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        const uint64_t v = uint64_t(now.Innards[1]) << 32 | now.Innards[0];
        std::cout << int64_t(v / 100) - 11644473600LL << std::endl;
    }
    NotesTerm();
    return 0;
}
