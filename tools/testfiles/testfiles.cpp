// testfiles: writes the sample files (the standard test file, it zipped, the stand-in engine's
// cleanable and slow signatures, a clean text) into a directory and prints their names.
//   testfiles <directory>
#include <cstdio>
#include <string>
#include "testfiles_core.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: testfiles <directory>\n");
        return 2;
    }
    std::string error;
    if (!testfiles::WriteSamples(argv[1], &error)) {
        std::fprintf(stderr, "testfiles: %s\n", error.c_str());
        return 1;
    }
    for (const auto& sample : testfiles::Samples())
        std::printf("%s/%s\n", argv[1], sample.first.c_str());
    return 0;
}
