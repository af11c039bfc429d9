// Fuzzes the notes.ini text parser: parsing never fails, writing is stable, and a set value reads back
// while other variables stay as they were.
#include "../platform/notes/src/ini_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using notesrt::IniText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    IniText ini = IniText::Parse(input);
    std::string text = ini.Serialise();
    if (IniText::Parse(text).Serialise() != text) {
        abort();
    }
    // The value to set: the input's last line, which may itself be unstorable.
    std::string_view value = input.substr(input.rfind('\n') == input.npos ? 0 : input.rfind('\n') + 1);
    for (const char* name : {"Directory", "servername", "TALVEX_X"}) {
        std::optional<std::string> other = ini.Get("Other");
        bool stored = ini.Set(name, value);
        if (stored != IniText::ValidValue(value)) {
            abort();
        }
        std::optional<std::string> now = IniText::Parse(ini.Serialise()).Get(name);
        if (stored && (value.empty() ? now.has_value() : now != std::string(value))) {
            abort();
        }
        if (ini.Get("Other") != other) {
            abort();
        }
    }
    return 0;
}
