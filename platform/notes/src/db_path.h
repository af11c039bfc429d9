// Database paths: network-path parts, the local-server check, and the file a path names (relative
// to the data directory or absolute, either separator, names matched without regard to case).
#pragma once
#include "notesrt/global.h"
#include <string>
#include <string_view>

namespace notesrt::store {

struct NetPath {
    std::string port;
    std::string server;
    std::string file;
};
NetPath ParseNetPath(std::string_view path);
std::string ConstructNetPath(std::string_view port, std::string_view server, std::string_view file);

// True when the name is this instance's server (notes.ini ServerName, canonical or abbreviated).
bool IsLocalServer(std::string_view server);

// The absolute file-system path a database path names.  Existing components are found without regard
// to case; missing ones keep the given spelling.
STATUS ResolveDbPath(std::string_view path, std::string* retAbsolute);
// Relative to the data directory when inside it, else the absolute path itself.
std::string CanonicalDbPath(const std::string& absolute);
// Copies a text into a caller's buffer of size bytes, terminated; ERR_BAD_PARAM when it does not fit.
STATUS CopyOut(const std::string& text, char* buffer, size_t size);

} // namespace notesrt::store
