// The Extension Manager's side of the hooked calls: the callbacks of a notification run around them.
#pragma once
#include "notesrt/extmgr.h"

namespace notesrt::em {

// Before the call: ERR_EM_CONTINUE to carry it out, else the status the call returns at once.
STATUS RunBefore(EID notification, void* args);
// After the call: the status the call returns (its own unless a callback gives another).
STATUS RunAfter(EID notification, void* args, STATUS status);

// Drops every registration whose callback lies in the loaded library that holds the address.
void DropRegistrationsOf(const void* addressInLibrary);

} // namespace notesrt::em
