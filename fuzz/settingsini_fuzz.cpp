// The narrow INI reader (the settings file's) on any file.
#include "settingsini_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    settingsinifuzz::Run<char>(data, size);
    return 0;
}
