// How a window starts and ends the process's Notes session; tests that already run on an instance
// give their own.
#pragma once
#include "notesrt/global.h"
#include <functional>

namespace configwizard {

struct NotesSession {
    std::function<STATUS()> init;
    std::function<void()> term;
    // The instance of notes.ini in the current directory (or NOTES_INI).
    static NotesSession Process();
    // Already initialised: nothing to start or end.
    static NotesSession Running();
};

} // namespace configwizard
