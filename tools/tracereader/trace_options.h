// The command line of tracereader.
#pragma once
#include <cstdint>
#include <string>

namespace tracereader {

struct Options {
    std::string iniArgument; // "=<path of notes.ini>", handed to the runtime; empty: its default
    uint64_t count = 0;      // stop after this many records; 0: no limit
    uint32_t timeoutMs = 0;  // how long one read waits for a record; 0: not at all
    bool follow = false;     // keep reading when the queue is empty
};

// FALSE with a message in `error` for an argument it does not know or a bad number.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

extern const char kUsage[];

} // namespace tracereader
