// QuarDesk's texts from its resource module.
#include "viewers/quarantine/quar_strings.h"
#include "viewers/listview/resource_text.h"

namespace quardesk {

namespace {
// Keeps one module for the whole program and reads each text from it on request, so changing it
// affects only later loads.
HMODULE resourceModule = nullptr;
}

void SetQuarResourceModule(HMODULE module) {
    resourceModule = module;
}

HMODULE QuarResourceModule() {
    return resourceModule;
}

std::string LoadQuarString(unsigned id) {
    return listview::LoadUtf8String(resourceModule, id);
}

} // namespace quardesk
