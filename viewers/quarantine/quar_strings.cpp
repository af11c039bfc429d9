// QuarDesk's texts from its resource module.
#include "viewers/quarantine/quar_strings.h"
#include "plutf/utf.h"
#include "winrt/resources.h"

namespace quardesk {

namespace {
HMODULE resourceModule = nullptr;
}

void SetQuarResourceModule(HMODULE module) {
    resourceModule = module;
}

HMODULE QuarResourceModule() {
    return resourceModule;
}

std::string LoadQuarString(unsigned id) {
    LPWSTR text = nullptr;
    int length = LoadStringW(resourceModule, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return plutf::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

} // namespace quardesk
