// How the engine's callbacks reach the caller's context of a policy or scanner: our engine keeps it
// behind its own readers, which the last complete resolution of the engine library publishes here.
#pragma once
#include "libspamassassin.h"

namespace VHSpamContextReaders {
void Publish(sa_get_context_fn pfnPolicyGetContext, sa_get_context_fn pfnScannerGetContext);
// Null while nothing is published or the handle has no context.
void* Policy(sa_handle_t hPolicy);
void* Scanner(sa_handle_t hScanner);
} // namespace VHSpamContextReaders
