// Built into test copies of the platform libraries that lack one export, named by HIDDEN_EXPORT.
#include <cstring>

extern "C" __attribute__((visibility("default"))) int TalvexHidesExport(const char* name) {
    return name && std::strcmp(name, HIDDEN_EXPORT) == 0;
}
