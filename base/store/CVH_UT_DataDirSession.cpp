/*
 * Starts the runtime on the notes.ini of a given data directory, choosing between that instance
 * and the default one by whether the file exists.
 */
#include "base/store/CVH_UT_DataDirSession.h"

#include "notesrt/init.h"

#include <sys/stat.h>

STATUS StartRuntimeOnDataDirectory(const std::string& directory, const char* program,
                                   bool fallBackToDefault) {
    std::string ini = "=" + directory + "/notes.ini";
    std::string name = program;
    char* argv[] = {name.data(), ini.data(), nullptr};
    struct stat st;
    // The path given to stat skips the leading "=", which is the runtime's argument syntax and no
    // part of the file name.
    const bool present = ::stat(ini.c_str() + 1, &st) == 0;
    return NotesInitExtended(present || !fallBackToDefault ? 2 : 1, argv);
}
