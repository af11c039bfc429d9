// The wide INI reader (setup.ini's: UTF-16 with its mark, or 8-bit text) on any file.
#include "settingsini_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    settingsinifuzz::Run<char16_t>(data, size);
    return 0;
}
