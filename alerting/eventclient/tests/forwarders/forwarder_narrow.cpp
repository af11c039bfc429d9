// A forwarding library with only the 8-bit entry point: appends "A <event> <text at 116> <number at
// 1396> <file name at 140>" of the blocks it gets to the file that FORWARDER_LOG names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) void
ForwardKVGMessage(int, int eventId, const char* message, const char* detail, const char*) {
    uint32_t severity = 0;
    std::memcpy(&severity, message + 1396, 4);
    if (FILE* f = std::fopen(std::getenv("FORWARDER_LOG"), "a")) {
        std::fprintf(f, "A %d %s|%u|%s\n", eventId, message + 116, severity, detail + 140);
        std::fclose(f);
    }
}
