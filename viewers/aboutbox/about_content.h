// What the about box shows for the caller's arguments: its title and the texts of its controls.
#pragma once
#include "winrt/libloader.h"
#include <string>

namespace aboutbox {

// Control ids of dialog 99.
enum AboutControl {
    kPicture = 8007,
    kProductName = 8003,
    kVersion = 8006,
    kCopyright = 8005,
    kFreeText = 8009,
    kSunken = 8004,
    kNotice = 8002,
    kSystemInfo = 8000,
    kTechSupport = 8001,
};
// The library's bitmap, shown when the caller gives none.
constexpr unsigned kDefaultBitmap = 8002;
constexpr unsigned kNoBrowserString = 7;

struct AboutArguments {
    std::string name, version, copyright, freeText, notice, address;
};

struct AboutContent {
    std::string title, name, version, copyright, freeText, notice;
    bool techSupport = false;
};

// Null texts count as empty.
AboutArguments Arguments(const char* name, const char* version, const char* copyright, const char* freeText,
                         const char* notice, const char* address);
// Strings 1, 2, 5 and 6 come from `resources` (the library).
AboutContent Content(HMODULE resources, const AboutArguments& args);

} // namespace aboutbox
