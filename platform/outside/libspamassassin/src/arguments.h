// The engine's argument text: the rules and profile directories and the debug switch.
#pragma once

#include <string>
#include <string_view>

namespace spamengine {

struct EngineArguments {
    std::string rulesDir;
    std::string profileDir;
    bool debug = false;
};

// Reads -C "<dir>" --profile-path "<dir>" and -D or --nodebug; false with `error` set for anything else.
bool parseEngineArguments(std::string_view text, EngineArguments& out, std::string& error);
// A path with either separator, its names matched without regard to case where the exact one is absent.
std::string resolvePath(std::string_view path);

} // namespace spamengine
