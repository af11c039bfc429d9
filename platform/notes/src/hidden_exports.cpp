// The switch that hides the extended calls from lookups by name, as on an older release.
#include "notesrt/init.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> hidden{false};

} // namespace

void NotesHideExtendedCalls(BOOL hide) {
    hidden = hide != FALSE;
}

// Asked by GetProcAddress for every name it finds in this library.
extern "C" __attribute__((visibility("default"))) BOOL TalvexHidesExport(const char* name) {
    if (!hidden || name == nullptr) {
        return FALSE;
    }
    for (const char* extended : {"NAMELocateItem2", "NSFNoteOpenExt", "NSFNoteExtractWithCallback"}) {
        if (std::strcmp(name, extended) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}
