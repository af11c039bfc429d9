/*
 * Loads numbered texts from one module shared by the whole process; changing it affects later
 * loads, not texts already cached.
 */
#include "viewers/log/log_strings.h"
#include "viewers/listview/resource_text.h"

namespace logdesk {

namespace {
HMODULE resourceModule = nullptr;
}

void SetLogResourceModule(HMODULE module) {
    resourceModule = module;
}

HMODULE LogResourceModule() {
    return resourceModule;
}

std::string LoadLogString(unsigned id) {
    return listview::LoadUtf8String(resourceModule, id);
}

} // namespace logdesk
