// The instance's named runtime objects (memory blocks and message queues) as a whole.
#pragma once
#include "global.h"

// Removes the objects that earlier runs left behind and no live process holds.  The server calls it
// at its start, before any task runs.  ERR_NOINIT before the runtime is initialised.
STATUS OSClearStaleObjects(void);
